"""complete_properties and get_resource_schema: questions about one type of a schema store."""

import json

import pytest

from zelkor_yaml import _native


def prop(type_="String", required=False, secret=False, **extra):
    return {"type_": type_, "secret": secret, "required": required, **extra}


def resource(input_types=None, **fields):
    record = {
        "properties": [],
        "input_properties": [],
        "output_properties": [],
        "secret_properties": [],
        "secret_input_properties": [],
        "aliases": [],
        "property_types": {},
        "is_component": False,
        "required_inputs": [],
        "input_property_types": input_types or {},
    }
    record.update(fields)
    return record


def write_store(tmp_path, resources, package="gcp"):
    path = tmp_path / "store.json"
    path.write_text(
        json.dumps(
            {
                "packages": {
                    package: {
                        "name": package,
                        "version": "1.0",
                        "resources": resources,
                        "functions": {},
                    }
                }
            }
        )
    )
    return str(path)


@pytest.fixture
def store(tmp_path):
    return write_store(
        tmp_path,
        {
            "gcp:storage/bucket:Bucket": resource(
                {
                    "b": prop(required=True),
                    "a": prop("Integer"),
                    "c": prop({"Array": "String"}, required=True, secret=True),
                    "ab": prop("Boolean"),
                },
                properties=["a", "b", "c", "url"],
                output_properties=["url", "id"],
                secret_properties=["c"],
                required_inputs=["b", "c"],
                aliases=["gcp:legacy:Bucket", "gcp:old:Bucket"],
                property_types={"url": prop(), "c": prop({"Array": {"Array": "Number"}})},
            ),
            "gcp:index/network:Network": resource(is_component=True),
        },
    )


def test_completion_lists_required_first_then_by_name(store):
    assert _native.complete_properties("gcp:storage:Bucket", store) == [
        {"name": "b", "type": "string", "required": True, "secret": False},
        {"name": "c", "type": "array", "required": True, "secret": True},
        {"name": "a", "type": "integer", "required": False, "secret": False},
        {"name": "ab", "type": "boolean", "required": False, "secret": False},
    ]


@pytest.mark.parametrize(
    "token", ["gcp:storage/bucket:Bucket", "gcp:storage:Bucket", "gcp:legacy:Bucket"]
)
def test_type_is_found_by_every_form_a_template_may_write(store, token):
    assert [item["name"] for item in _native.complete_properties(token, schema_dir=store)] == [
        "b",
        "c",
        "a",
        "ab",
    ]


def test_two_part_token_finds_the_index_module(store):
    assert _native.get_resource_schema("gcp:Network", store)["is_component"] is True
    assert _native.complete_properties("gcp:Network", store) == []


def test_resource_schema_dict(store):
    schema = _native.get_resource_schema(resource_type="gcp:storage:Bucket", schema_dir=store)
    assert list(schema) == [
        "required",
        "secret",
        "aliases",
        "is_component",
        "properties",
        "input_properties",
        "output_properties",
    ]
    assert sorted(schema["required"]) == ["b", "c"]
    assert schema["secret"] == ["c"]
    assert schema["aliases"] == ["gcp:legacy:Bucket", "gcp:old:Bucket"]
    assert schema["is_component"] is False
    assert schema["properties"] == {
        "url": {"type": "string", "required": False, "secret": False},
        "c": {"type": "array", "required": False, "secret": False},
    }
    assert list(schema["input_properties"]["c"]) == ["type", "required", "secret"]
    assert set(schema["input_properties"]) == {"a", "ab", "b", "c"}
    assert sorted(schema["output_properties"]) == ["id", "url"]
    assert _native.get_resource_schema("gcp:index/network:Network", store)["aliases"] == []


@pytest.mark.parametrize("token", ["gcp:storage:Table", "aws:s3:Bucket", "", "a:b:c:d"])
def test_unknown_types_give_the_empty_answer(store, token):
    assert _native.complete_properties(token, store) == []
    assert _native.get_resource_schema(token, store) is None


def test_without_a_store_nothing_is_read(tmp_path):
    missing = str(tmp_path / "missing.json")
    assert _native.complete_properties("gcp:storage:Bucket") == []
    assert _native.complete_properties("gcp:storage:Bucket", None) == []
    assert _native.get_resource_schema("gcp:storage:Bucket", schema_dir=None) is None
    with pytest.raises(ValueError, match="^Failed to load schema: .*os error 2"):
        _native.complete_properties("gcp:storage:Bucket", missing)


@pytest.mark.parametrize(
    "text, error",
    [
        ("{not json", "key must be a string at line 1 column 2"),
        ('{"packages": {}} []', "trailing characters at line 1 column 18"),
        ('{"packages": []}', "invalid type: sequence, expected a map at line 1 column 14"),
        (b'{"packages": {"\xff": 1}}', "stream did not contain valid UTF-8"),
        ("[]", "invalid length 0, expected struct SchemaStore with 1 element"),
    ],
)
def test_store_errors_raise_with_the_reader_text(tmp_path, text, error):
    path = tmp_path / "store.json"
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text)
    for query in (_native.complete_properties, _native.get_resource_schema):
        with pytest.raises(ValueError) as raised:
            query("gcp:storage:Bucket", str(path))
        assert str(raised.value).startswith("Failed to load schema: ")
        assert error in str(raised.value)


def test_a_directory_is_not_a_store(tmp_path):
    with pytest.raises(ValueError, match="^Failed to load schema: .*os error 21"):
        _native.get_resource_schema("gcp:storage:Bucket", str(tmp_path))


def test_argument_types_are_checked(store):
    with pytest.raises(TypeError):
        _native.complete_properties(1, store)
    with pytest.raises(TypeError):
        _native.get_resource_schema("gcp:storage:Bucket", b"store.json")
    with pytest.raises(TypeError):
        _native.get_resource_schema()
