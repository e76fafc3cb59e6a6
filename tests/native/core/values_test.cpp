/*
 * Tests for Value covering four things: finding unknowns nested inside containers, the fixed order
 * of kinds and their type names, deep copies, and JSON output. Each test builds values through the
 * static constructors (unknown, secret, list, object, archive and others) and checks them with
 * free functions from the two included headers. The type-name test ties each kind's numeric index
 * to its place in the variant. The JSON test shows how secrets and the resource, asset and archive
 * kinds are written out.
 */
#include "core/eval/value.h"

#include <gtest/gtest.h>

#include "core/eval/value_json.h"

namespace zelkor::core {
namespace {

TEST(Values, ContainsUnknownLooksThroughListsObjectsAndSecretsOnly) {
    const Value unknown = Value::unknown();
    const Value secret_unknown = Value::secret(unknown);
    EXPECT_TRUE(value_contains_unknown(unknown));
    EXPECT_TRUE(value_contains_unknown(secret_unknown));
    EXPECT_TRUE(value_contains_unknown(Value::list({Value::number(1), secret_unknown})));
    EXPECT_TRUE(value_contains_unknown(Value::object({{"k", Value::list({unknown})}})));
    // An archive's entries are not searched, even when one of them holds an unknown. Only lists,
    // objects and secrets are looked into.
    EXPECT_FALSE(value_contains_unknown(Value::archive({{"k", unknown}})));
    EXPECT_FALSE(value_contains_unknown(Value::list({})));
    EXPECT_FALSE(value_contains_unknown(Value::object({})));
    EXPECT_FALSE(value_contains_unknown(Value::string("unknown")));
}

TEST(Values, TypeNamesFollowTheVariantOrder) {
    const Value values[] = {
        Value::null(),        Value::boolean(true),   Value::number(1),       Value::string("s"),
        Value::list({}),      Value::object({}),      Value::secret(Value()), Value::resource(),
        Value::asset(0, "a"), Value::archive(1, "a"), Value::unknown(),
    };
    const char* names[] = {"null",   "bool",     "number", "string",  "list",   "object",
                           "secret", "resource", "asset",  "archive", "unknown"};
    for (size_t i = 0; i < std::size(values); ++i) {
        // The kind's numeric value must equal the element's position, so values and names must
        // both be listed in variant order. A kind inserted in the middle would shift every later
        // index and name.
        EXPECT_EQ(static_cast<size_t>(values[i].kind()), i);
        EXPECT_EQ(value_type_name(values[i]), names[i]);
    }
}

TEST(Values, CopiesShareNothing) {
    Value original = Value::object({{"list", Value::list({Value::secret(Value::string("x"))})},
                                    {"archive", Value::archive({{"f", Value::number(2)}})}});
    const Value copy = original;
    EXPECT_EQ(copy, original);
    // Overwriting the original after copying must leave the copy's nested list, secret and archive
    // intact, so no nested storage is shared between them.
    original = Value::null();
    ASSERT_EQ(copy.as_entries().size(), 2u);
    EXPECT_EQ(copy.as_entries()[0].value.as_list()[0].secret_value().as_string(), "x");
    EXPECT_EQ(copy.as_entries()[1].value.as_entries()[0].value.as_number(), 2);
}

TEST(Values, JsonOfNestedSecretsIsTheInnermostValue) {
    // Secret wrappers are removed at every depth, and only the innermost string is written.
    EXPECT_EQ(value_to_json_text(Value::secret(Value::secret(Value::string("s")))), "\"s\"");
    // Resources, assets and archives, whatever their arguments, are each written as JSON null.
    EXPECT_EQ(value_to_json_text(Value::list({Value::resource(), Value::asset(1, "a"),
                                              Value::archive(0, "b"), Value::null()})),
              "[null,null,null,null]");
}

}  // namespace
}  // namespace zelkor::core
