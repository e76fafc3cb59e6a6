#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zelkor::base {
namespace {

TEST(Utf8Test, LossyDecodingReplacesEachMaximalSubpart) {
    // One U+FFFD per maximal ill-formed subpart, the same count Python's own decoding gives.
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string_view bytes;
        std::string expected;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\xED\xA0\x80" "b", "a" + replacement + replacement + replacement + "b"},  // surrogate
        {"\xE2\x82", replacement},                                  // truncated
        {"\xC0\x80", replacement + replacement},                    // overlong lead
        {"\xF0\x9F\x98x", replacement + "x"},                       // cut before the last byte
        {"\xFF", replacement},
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
        {"\xE0\x80\x80", replacement + replacement + replacement},  // overlong three bytes
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.bytes;
}

TEST(Utf8Test, ValidationAndCounting) {
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_EQ(count_scalars("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(count_scalars(std::string_view("a\0b", 3)), 3u);
}

}  // namespace
}  // namespace zelkor::base
