"""Conversion of Python values to evaluated values and back.

`secret` returns its argument converted in and out again, wrapped in the marker dict, and
`toJSON` shows what a value became inside (every number a float), so the two builtins expose
both directions.
"""

import decimal
import math

import pytest

from zelkor_yaml import evaluate_builtin, evaluate_str_invoke


def round_trip(value):
    result = evaluate_builtin("secret", value)
    assert list(result) == ["__secret", "value"]
    assert result["__secret"] is True
    return result["value"]


class FloatSub(float):
    pass


class IntSub(int):
    pass


class StrSub(str):
    pass


class FloatLike:
    def __float__(self):
        return 1.5

    def __str__(self):
        return "float-like"


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (1, 1),
        (2**53 + 1, 2**53),
        (-(2**62), -(2**62)),
        (3.0, 3),
        (3.5, 3.5),
        (-0.0, 0),
        (1e300, 1e300),
        (float("inf"), float("inf")),
        (FloatSub(2.5), 2.5),
        (IntSub(7), 7),
        (StrSub("s"), "s"),
        ("h\u00e9 \U0001f600", "h\u00e9 \U0001f600"),
        ((1, 2), "(1, 2)"),
        (b"a", "b'a'"),
        ({1}, "{1}"),
        (decimal.Decimal("1.50"), "1.50"),
        (FloatLike(), "float-like"),
        ([1, [True, None], {"k": "v"}], [1, [True, None], {"k": "v"}]),
        # The marker dict is an output form only: coming in, it is an ordinary object.
        ({"__secret": True, "value": 1}, {"__secret": True, "value": 1}),
    ],
)
def test_round_trip(value, expected):
    result = round_trip(value)
    assert result == expected
    assert type(result) is type(expected)


def test_numbers_at_the_edges_of_the_integer_range():
    # 2**63 - 1 becomes the float 2**63, which is no longer below 2**63 in magnitude.
    assert round_trip(2**63 - 1) == 2.0**63
    assert type(round_trip(2**63 - 1)) is float
    assert type(round_trip(-(2**63))) is float
    assert math.isnan(round_trip(float("nan")))
    for too_large in (2**63, -(2**63) - 1, 2**70):
        with pytest.raises(OverflowError) as raised:
            evaluate_builtin("secret", too_large)
        assert not getattr(raised.value, "__notes__", None)


def test_ints_become_floats_inside():
    assert evaluate_builtin("toJSON", [1, -0.0, 2**53 + 1]) == "[1.0,-0.0,9007199254740992.0]"


def test_dict_keys_keep_their_order_and_must_be_str():
    assert list(round_trip({"b": 1, "a": 2})) == ["b", "a"]
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$"):
        evaluate_builtin("secret", {"a": 1, 1: 2})


def test_interpreter_errors_pass_through_unchanged():
    class Unprintable:
        def __str__(self):
            raise KeyError("no text")

    with pytest.raises(UnicodeEncodeError):
        evaluate_builtin("secret", ["\ud800"])
    with pytest.raises(KeyError, match="no text"):
        evaluate_builtin("secret", {"a": [Unprintable()]})


def test_self_containing_values_raise_recursion_error():
    looped_list = []
    looped_list.append(looped_list)
    looped_dict = {}
    looped_dict["self"] = looped_dict
    for value in (looped_list, looped_dict):
        with pytest.raises(RecursionError):
            evaluate_builtin("secret", value)


def test_deep_but_bounded_nesting_converts():
    value = "leaf"
    for _ in range(200):
        value = [value]
    assert round_trip(value) == value


def test_list_changed_by_an_item_is_read_safely():
    shrinking = []

    class Clears:
        def __str__(self):
            shrinking.clear()
            return "cleared"

    shrinking.extend([Clears(), "never", "read"])
    assert round_trip(shrinking) == ["cleared"]

    growing = []

    class Appends:
        def __str__(self):
            growing.append(Appends())
            return "appended"

    growing.append(Appends())
    assert round_trip(growing) == ["appended"]


def test_dict_changed_during_conversion_is_an_internal_fault():
    changing = {}

    class Grows:
        def __str__(self):
            changing["new"] = 1
            return "grown"

    changing["a"] = Grows()
    changing["b"] = 2
    with pytest.raises(BaseException) as raised:
        evaluate_builtin("secret", changing)
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == "dictionary changed size during iteration"


def test_shared_objects_are_not_multiplied_past_the_budget():
    # Python shares one object between many places; each place costs a copy once converted.
    megabyte = "x" * (1 << 20)
    assert len(evaluate_builtin("join", ["", [megabyte] * 64])) == 64 << 20
    for too_large, message in [
        ([megabyte] * 65, "more than 67108864 bytes of text"),
        ({"k" * ((64 << 20) + 1): None}, "more than 67108864 bytes of text"),
        ([[None] * 1024] * 1024, "more than 1048576 values"),
    ]:
        with pytest.raises(MemoryError, match=r"^value too large to convert: " + message + "$"):
            evaluate_builtin("secret", too_large)
    # The str arguments share one budget: once it is spent, later entries are dropped.
    args = {f"junk{i}": megabyte for i in range(64)}
    args.update({"string": "a-b", "old": "-", "new": "+"})
    assert evaluate_str_invoke("str:replace", args) is None
