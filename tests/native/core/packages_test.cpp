#include "core/packages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::core {
namespace {

TEST(Packages, CanonicalForms) {
    struct Case {
        std::string input;
        std::string type_form;
        std::string function_form;
    };
    const Case cases[] = {
        {"gcp:bigquery:Table", "gcp:bigquery/table:Table", "gcp:bigquery/table:Table"},
        {"str:replace", "str:index/replace:replace", "str:index:replace"},
        {"str:index:replace", "str:index/replace:replace", "str:index/replace:replace"},
        {"str:regexp/replace:replace", "str:regexp/replace:replace", "str:regexp/replace:replace"},
        // A slash anywhere in a three-part middle keeps the token, whatever its package.
        {"zelkor2:/:X", "zelkor2:/:X", "zelkor2:/:X"},
        // With two parts the slash test is not made.
        {"p:a/B", "p:index/a/B:a/B", "p:index:a/B"},
        {"zelkor:zelkor:Stack", "zelkor:zelkor:Stack", "zelkor:zelkor:Stack"},
        {"zelkor:providers:gcp", "zelkor:providers:gcp", "zelkor:providers:gcp"},
        {"zelkor:Thing", "zelkor:Thing", "zelkor:Thing"},
        {"Zelkor:Thing", "Zelkor:index/thing:Thing", "Zelkor:index:Thing"},
        {"a:b:c:d", "a:b:c:d", "a:b:c:d"},
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"P:", "P:index/:", "P:index:"},
        {":T", ":index/t:T", ":index:T"},
        // Full lower-casing of the first character only: U+0130 becomes "i" + U+0307, the
        // Kelvin sign becomes "k", and nothing after the first character changes.
        {"p:m:\xc4\xb0X", "p:m/i\xcc\x87X:\xc4\xb0X", "p:m/i\xcc\x87X:\xc4\xb0X"},
        {"p:\xe2\x84\xaa"
         "AY",
         "p:index/kAY:\xe2\x84\xaa"
         "AY",
         "p:index:\xe2\x84\xaa"
         "AY"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonicalize_type_token(c.input), c.type_form) << c.input;
        EXPECT_EQ(canonicalize_function_token(c.input), c.function_form) << c.input;
    }
}

TEST(Packages, CanonicalisingIsStableExceptForTheTwoPartFunctionForm) {
    for (const char* token : {"gcp:bigquery:Table", "str:replace", "a:b"}) {
        const std::string once = canonicalize_type_token(token);
        EXPECT_EQ(canonicalize_type_token(once), once) << token;
    }
    // The function form of a two-part token has no slash, so a second pass rewrites it again.
    const std::string once = canonicalize_function_token("str:replace");
    EXPECT_EQ(canonicalize_function_token(once), "str:index/replace:replace");
}

TEST(Packages, SplitOnCharKeepsEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split_on_char("", ':'), Pieces{""});
    EXPECT_EQ(split_on_char("a::b:", ':'), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(split_on_char("a.b", '.'), (Pieces{"a", "b"}));
}

}  // namespace
}  // namespace zelkor::core
