#include "base/unicode.h"

#include <gtest/gtest.h>

namespace zelkor::base {
namespace {

TEST(Unicode, FullLowerCasing) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"Resources", "resources"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130 -> i + U+0307, in any locale
        {"starlar\xE2\x84\xAA", "starlark"},      // Kelvin sign
        {"\xC3\x84PFEL", "\xC3\xA4pfel"},
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},  // a word-final sigma takes its final form
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
    }
}

TEST(Unicode, KeywordMatchingUsesTheFullMapping) {
    EXPECT_TRUE(keyword_equals("DependsOn", "dependson"));
    EXPECT_TRUE(keyword_equals("starlar\xE2\x84\xAA", "starlark"));
    EXPECT_FALSE(keyword_equals("dependsOnX", "dependson"));
    EXPECT_FALSE(keyword_equals("depends_on", "dependson"));
    std::string lower;
    append_lower_full(U'\u0130', lower);
    EXPECT_EQ(lower, "i\xCC\x87");
}

TEST(Unicode, Properties) {
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_TRUE(is_white_space(U'\u2029'));
    EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not White_Space
    EXPECT_TRUE(is_alphabetic(U'\u00E9'));
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic digit three
    EXPECT_TRUE(is_numeric(U'\u00BD'));  // vulgar fraction one half (No)
    EXPECT_FALSE(is_numeric(U'a'));
}

}  // namespace
}  // namespace zelkor::base
