/*
 * Checks `parse_schema_store`, which reads a JSON schema store of packages, resource records and
 * function records into a `SchemaStore`. Each record may be written as an object or as a
 * positional array. The tests cover the records read, how constants are detected, the exact error
 * texts, the nesting limit and file errors. They then cover `resolve_resource_type` and
 * `resolve_function_token`, which map a token as a template writes it to the key under which the
 * store holds it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/store.h"

namespace zelkor::core {
namespace {

// A resource record in object form with the given pieces; every other field is empty.
std::string resource_json(const std::string& inputs, const std::string& aliases = "[]",
                          const std::string& property_types = "{}") {
    // The ten fields appear in positional order. The array form of "gcp:x/b:B" uses that same
    // order: input ["zone"], is_component true, required inputs ["zone"].
    return R"({"properties": [], "input_properties": )" + inputs +
           R"(, "output_properties": [], "secret_properties": [], "secret_input_properties": [],
              "aliases": )" +
           aliases + R"(, "property_types": )" + property_types +
           R"(, "is_component": false, "required_inputs": [], "input_property_types": {}})";
}

// A store of one package `name` whose resources are the given `"token": record` members.
std::string store_json(const std::string& package, const std::string& resources,
                       const std::string& functions = "{}") {
    // The package's `name` field is set to its key, and the version is fixed at "1.0".
    return R"({"packages": {")" + package + R"(": {"name": ")" + package +
           R"(", "version": "1.0", "resources": {)" + resources + R"(}, "functions": )" +
           functions + "}}}";
}

SchemaStore parse_ok(const std::string& text) {
    SchemaStoreResult result = parse_schema_store(text);
    EXPECT_TRUE(result.ok) << result.error;
    // The store is returned even after a failed parse, so the test goes on past the recorded
    // failure.
    return std::move(result.store);
}

std::string parse_error(const std::string& text) {
    SchemaStoreResult result = parse_schema_store(text);
    EXPECT_FALSE(result.ok);
    return result.error;
}

std::string nested_arrays(size_t depth) {
    // For example, depth 3 gives "[[[]]]", three nested containers.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(SchemaStoreLoad, ObjectAndPositionalFormsReadTheSameRecords) {
    const std::string property = R"({"type_": {"Array": {"Array": "String"}}, "secret": true,
                                     "required": false, "description": "ignored"})";
    // Repeated input names collapse into the set, while repeated aliases are all kept. The nested
    // `Array` wrappers give String at depth 2. The extra `description` field is read without
    // error, and the positional property's constant 0 counts as a constant.
    SchemaStore store = parse_ok(
        store_json("gcp", R"("gcp:x/a:A": )" +
                              resource_json(R"(["name", "name", "size"])", R"(["old:A", "old:A"])",
                                            R"({"tags": )" + property + "}") +
                              R"(, "gcp:x/b:B": [[], ["zone"], [], [], [], [], {}, true, ["zone"],
                                      {"zone": ["Integer", false, 0, true]}])"));
    const ResourceTypeInfo* a = lookup_resource_type(store, "gcp:x/a:A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->input_properties, (SchemaNameSet{"name", "size"}));
    EXPECT_EQ(a->aliases, (std::vector<std::string>{"old:A", "old:A"}));
    const PropertyInfo& tags = a->property_types.at("tags");
    EXPECT_EQ(tags.type_, (PropertyType{PropertyKind::String, 2}));
    EXPECT_TRUE(tags.secret);
    EXPECT_FALSE(tags.has_const_value);

    const ResourceTypeInfo* b = lookup_resource_type(store, "gcp:x/b:B");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->is_component);
    const PropertyInfo& zone = b->input_property_types.at("zone");
    EXPECT_EQ(zone.type_, (PropertyType{PropertyKind::Integer, 0}));
    EXPECT_TRUE(zone.has_const_value);
    EXPECT_TRUE(zone.required);
}

TEST(SchemaStoreLoad, ConstantsTypesAndRepeatedKeys) {
    // null is no constant; 0, false and "" are constants.
    const std::vector<std::pair<std::string, bool>> constants = {
        {"null", false}, {"0", true}, {"false", true}, {R"("")", true}, {R"({"a": [1]})", true}};
    // Each constant text is placed as `const_value` of the same String property, written in the
    // `{"String": null}` variant form.
    for (const auto& [json, expected] : constants) {
        SchemaStore store = parse_ok(store_json(
            "p",
            R"("p:m/t:T": )" + resource_json("[]", "[]",
                                             R"({"x": {"type_": {"String": null}, "secret": false,
                                       "required": false, "const_value": )" +
                                                 json + "}}")));
        const PropertyInfo& x = lookup_resource_type(store, "p:m/t:T")->property_types.at("x");
        EXPECT_EQ(x.has_const_value, expected) << json;
        EXPECT_EQ(x.type_, (PropertyType{PropertyKind::String, 0}));
    }
    // The later of two equal keys wins, for packages as for any name map.
    SchemaStore store = parse_ok(R"({"packages": {
        "p": {"name": "first", "version": "1", "resources": {}, "functions": {}},
        "p": {"name": "second", "version": "2", "resources": {}, "functions": {}}}})");
    EXPECT_EQ(store.packages.at("p").name, "second");
    EXPECT_TRUE(parse_ok(R"({"packages": {}})").packages.empty());
}

TEST(SchemaStoreLoad, ErrorTexts) {
    const std::string property_prefix = store_json(
        "p", R"("p:m/t:T": )" + resource_json("[]", "[]", R"({"x": {"type_": TYPE, "secret":
        false, "required": false}})"));
    // Swaps the first "TYPE" placeholder for the given property type text.
    auto with_type = [&](const std::string& type) {
        std::string text = property_prefix;
        text.replace(text.find("TYPE"), 4, type);
        return text;
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // Type variant names are case-sensitive. An object with no key or two keys, a bare "Array"
    // without its element type, and a String with a non-null payload are all refused.
    const std::vector<Case> cases = {
        {"{}", "missing field `packages` at line 1 column"},
        {R"({"packages": {}, "packages": {}})", "duplicate field `packages` at line 1 column 18"},
        {R"({"packages": {"p": ["p", "1", {}]}})",
         "invalid length 3, expected struct PackageSchema with 4 elements"},
        {R"({"packages": {"p": ["p", "1", {}, {}, 5]}})", "trailing characters"},
        {R"({"packages": {"p": 5}})", "invalid type: integer `5`, expected struct PackageSchema"},
        {R"([])", "invalid length 0, expected struct SchemaStore with 1 element"},
        {R"({"packages": {}} x)", "trailing characters"},
        {store_json("p", R"("p:m/t:T": [[], [], [], [], [], [], {}, false, []])"),
         "invalid length 9, expected struct ResourceTypeInfo with 10 elements"},
        {store_json("p", "", R"({"f": {"inputs": {}, "outputs": {}}})"),
         "missing field `required_inputs`"},
        {with_type(R"("Text")"),
         "unknown variant `Text`, expected one of `String`, `Number`, `Integer`, `Boolean`, "
         "`Array`, `Object`, `Asset`, `Archive`, `Unknown`"},
        {with_type(R"({"string": null})"), "unknown variant `string`"},
        {with_type("5"), "expected value"},
        {with_type("{}"), "expected value"},
        {with_type(R"({"String": null, "Number": null})"), "expected value"},
        {with_type(R"("Array")"), "invalid type: unit variant, expected newtype variant"},
        {with_type(R"({"String": 1})"), "invalid type: integer `1`, expected unit"},
        {with_type(R"(["String", false, null])"), "expected value"},
    };
    for (const Case& c : cases) {
        const std::string error = parse_error(c.text);
        // Position 0 means the error must begin with the expected text. It must also carry a
        // position.
        EXPECT_EQ(error.find(c.error), 0u) << c.text << "\n -> " << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
}

TEST(SchemaStoreLoad, NestingLimitCountsEveryContainer) {
    // The constant sits inside seven containers (store, packages, package, resources, type,
    // property map, property), so it may add 121 levels of its own and no more.
    auto with_constant = [](size_t depth) {
        return store_json(
            "p", R"("p:m/t:T": )" + resource_json("[]", "[]",
                                                  R"({"x": {"type_": "String", "secret": false,
                                       "required": false, "const_value": )" +
                                                      nested_arrays(depth) + "}}"));
    };
    // 7 outer containers plus 121 levels make 128 levels, which pass; one more fails.
    EXPECT_TRUE(parse_schema_store(with_constant(121)).ok);
    EXPECT_EQ(parse_error(with_constant(122)).find("recursion limit exceeded"), 0u);
    // Unknown keys are skipped under the same limit, and a deep text is no crash.
    EXPECT_EQ(parse_error(R"({"packages": {}, "extra": )" + nested_arrays(100000) + "}")
                  .find("recursion limit exceeded"),
              0u);
}

TEST(SchemaStoreLoad, FileErrors) {
    SchemaStoreResult missing = load_schema_store("/nonexistent/dir/store.json");
    EXPECT_FALSE(missing.ok);
    // On Linux, code 2 is the missing-file error and 21 is the error for reading a directory.
    EXPECT_NE(missing.error.find("(os error 2)"), std::string::npos) << missing.error;
    EXPECT_TRUE(load_schema_store("/").error.find("(os error 21)") != std::string::npos);
}

TEST(SchemaStoreResolve, ResourceTokensByStepAndAlias) {
    SchemaStore store = parse_ok(
        R"({"packages": {
          "gcp": {"name": "gcp", "version": "1", "functions": {}, "resources": {
             "gcp:bigquery/table:Table": )" +
        resource_json("[]") + R"(, "gcp:storage:Bucket": )" + resource_json("[]") +
        R"(, "gcp:sql/instance:Instance": )" + resource_json("[]", R"(["gcp:legacy:DbInstance"])") +
        R"(, "gcp:index/old:Old": )" + resource_json("[]", R"(["gcp:Older"])") + R"(}},
          "zelkor": {"name": "zelkor", "version": "1", "functions": {}, "resources": {
             "zelkor:index/stack:Stack": )" +
        resource_json("[]") + R"(}},
          "aws": {"name": "aws", "version": "1", "functions": {}, "resources": {
             "aws:s3/b:B": )" +
        resource_json("[]", R"(["gcp:foreign:Thing"])") + "}}}}");
    struct Case {
        const char* written;
        std::optional<std::string> key;
    };
    // Tokens are found as written, by their canonical "pkg:module/type:Type" form, or through an
    // alias matched either way. "pkg:Type" expands into the `index` module. An alias counts only
    // inside the package it names. An unknown token, or one with four parts, gives nothing.
    const std::vector<Case> cases = {
        {"gcp:bigquery/table:Table", "gcp:bigquery/table:Table"},           // exact
        {"gcp:bigquery:Table", "gcp:bigquery/table:Table"},                 // canonical form
        {"gcp:storage:Bucket", "gcp:storage:Bucket"},                       // keyed as written
        {"zelkor:Stack", "zelkor:index/stack:Stack"},                       // unguarded expansion
        {"gcp:legacy:DbInstance", "gcp:sql/instance:Instance"},             // alias as written
        {"gcp:legacy/dbInstance:DbInstance", "gcp:sql/instance:Instance"},  // alias canonical
        {"gcp:index:Older", "gcp:index/old:Old"},  // alias by canonical form
        {"gcp:foreign:Thing", std::nullopt},       // the alias belongs to another package
        {"gcp:bigquery:Dataset", std::nullopt},
        {"nope:x:Y", std::nullopt},
        {"a:b:c:d", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_resource_type(store, c.written), c.key) << c.written;
}

TEST(SchemaStoreResolve, FunctionTokensTryEveryForm) {
    const std::string function = R"({"inputs": {}, "required_inputs": [], "outputs": {}})";
    SchemaStore store = parse_ok(R"({"packages": {"str": {"name": "str", "version": "1",
        "resources": {}, "functions": {"str:index:replace": )" +
                                 function + R"(, "str:regexp/split:split": )" + function +
                                 R"(, "str:index/upper:upper": )" + function + "}}}}");
    // A result always comes back. When no form is stored, it is the "pkg:index:name" form, even
    // for an unknown package, and looking that up finds no function.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"str:replace", "str:index:replace"},            // canonical function form
        {"str:index:replace", "str:index:replace"},      // exact
        {"str:regexp:split", "str:regexp/split:split"},  // canonical
        {"str:upper", "str:index/upper:upper"},          // canonical type form
        {"str:lower", "str:index:lower"},                // nothing: the function form
        {"other:thing", "other:index:thing"},
    };
    for (const auto& [written, key] : cases)
        EXPECT_EQ(resolve_function_token(store, written), key) << written;
    EXPECT_NE(lookup_function_type(store, "str:index:replace"), nullptr);
    EXPECT_EQ(lookup_function_type(store, "str:index:lower"), nullptr);
}

}  // namespace
}  // namespace zelkor::core
