/*
 * Tests strip_jinja_block_lines, which removes lines whose trimmed text begins with "{%" and ends
 * with "%}" and turns CRLF into LF. It also tests leading_identifier, which reads the identifier
 * at the start of an expression body and reports whether a call follows it.
 */
#include "core/jinja/block_lines.h"

#include <gtest/gtest.h>

namespace zelkor::core {
namespace {

struct StripCase {
    std::string_view input;
    std::string_view expected;
};

TEST(StripJinjaBlockLines, DropsWholeLineBlockTagsOnly) {
    // Other text on the line, as in "a: {% if x %}...", keeps the tag; a lone "{%" without a
    // closing "%}" is kept; and text after the last newline is kept.
    const StripCase cases[] = {
        {"{% if x %}\n", "\n"},
        {"", ""},
        {"a: 1\r\nb: 2\r\n", "a: 1\nb: 2\n"},
        {"a: 1\r\nb: 2", "a: 1\nb: 2"},
        {"{% if x %}a: 1{% endif %}\nb: 2\n", "b: 2\n"},
        {"  {%- for x in y -%}  \nv: {{ x }}\n\n  {% endfor %}\n", "v: {{ x }}\n\n"},
        {"a: {% if x %}1{% endif %}\n", "a: {% if x %}1{% endif %}\n"},
        // Unicode whitespace around the tag still makes it a block line.
        {"\u3000{% set a = 1 %}\u00a0\nk: v", "k: v"},
        {"{%\n", "{%\n"},
        // The two delimiters may share the "%": the rule looks at the ends only.
        {"{%}\n", "\n"},
    };
    for (const StripCase& c : cases) {
        EXPECT_EQ(strip_jinja_block_lines(c.input), c.expected) << c.input;
    }
}

TEST(LeadingIdentifier, ReadsNameAndCall) {
    struct Case {
        std::string_view body;
        std::optional<std::string_view> name;
        bool call;
    };
    // Leading spaces are skipped, and a space before "(" still counts as a call. Quoted text and a
    // parenthesis give no identifier. A digit may start one, and non-ASCII letters are allowed.
    const Case cases[] = {
        {" ref('orders') ", "ref", true},
        {"this", "this", false},
        {"config (materialized='table')", "config", true},
        {"x.y", "x", false},
        {"'quoted'", std::nullopt, false},
        {"\"quoted\"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"(x)", std::nullopt, false},
        {"9lives(", "9lives", true},
        {"\u00e9t\u00e9_2 (", "\u00e9t\u00e9_2", true},
    };
    for (const Case& c : cases) {
        const auto result = leading_identifier(c.body);
        ASSERT_EQ(result.has_value(), c.name.has_value()) << c.body;
        if (!result) continue;
        EXPECT_EQ(result->name, *c.name) << c.body;
        EXPECT_EQ(result->followed_by_call, c.call) << c.body;
    }
}

}  // namespace
}  // namespace zelkor::core
