/*
 * Checks the JsonValue tree built through its factory functions. Object members come back from
 * members() sorted by key bytes, with one entry per key. find() gives a pointer to the value or
 * nullptr. Numbers keep the kind they were made with, and arrays keep push order.
 */
#include "base/json_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::base {
namespace {

// Collects member keys in the order members() yields them, so a test can compare that order as one
// vector.
std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.members()) keys.push_back(member.first);
    return keys;
}

TEST(JsonTreeTest, ObjectMembersIterateInByteOrderWhateverTheSetOrder) {
    JsonValue object = JsonValue::object();
    // The empty key sits at the low end of byte order and the two-byte key at the high end; each
    // value repeats its key.
    for (const char* key : {"b", "a", "B", "\xc3\xa9", "aa", ""})
        object.set(key, JsonValue::string(key));
    // Byte order: uppercase before lowercase, multi-byte UTF-8 after ASCII.
    EXPECT_EQ(keys_of(object), (std::vector<std::string>{"", "B", "a", "aa", "b", "\xc3\xa9"}));
}

TEST(JsonTreeTest, SettingAKeyAgainReplacesItsValueInPlace) {
    JsonValue object = JsonValue::object();
    object.set("b", JsonValue::signed_number(1));
    object.set("a", JsonValue::boolean(true));
    // Setting b and a again must leave two members, not four; a is overwritten with a
    // default-constructed JsonValue, which the test expects to read as Null.
    object.set("b", JsonValue::signed_number(-2));
    object.set("a", JsonValue());
    ASSERT_EQ(object.members().size(), 2u);
    EXPECT_TRUE(object.find("a")->is(JsonValue::Kind::Null));
    EXPECT_EQ(object.find("b")->as_signed(), -2);
    EXPECT_EQ(object.find("c"), nullptr);
}

TEST(JsonTreeTest, NumbersKeepTheRepresentationTheyWereBuiltWith) {
    // These are the extremes of both 64-bit ranges, and neither fits the other signedness, so a
    // single shared integer kind would lose one of them.
    const JsonValue big = JsonValue::unsigned_number(UINT64_MAX);
    const JsonValue low = JsonValue::signed_number(INT64_MIN);
    const JsonValue real = JsonValue::float_number(0.5);
    EXPECT_EQ(big.kind(), JsonValue::Kind::Unsigned);
    EXPECT_EQ(big.as_unsigned(), UINT64_MAX);
    EXPECT_EQ(low.kind(), JsonValue::Kind::Signed);
    EXPECT_EQ(low.as_signed(), INT64_MIN);
    EXPECT_EQ(real.kind(), JsonValue::Kind::Float);
    EXPECT_EQ(real.as_float(), 0.5);
}

TEST(JsonTreeTest, ArraysKeepInsertionOrder) {
    JsonValue array = JsonValue::array();
    array.push(JsonValue::string("z"));
    array.push(JsonValue::string("a"));
    ASSERT_EQ(array.items().size(), 2u);
    EXPECT_EQ(array.items()[0].as_string(), "z");
    EXPECT_EQ(array.items()[1].as_string(), "a");
}

}  // namespace
}  // namespace zelkor::base
