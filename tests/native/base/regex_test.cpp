#include "base/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::base {
namespace {

// The matches of a walk as "begin-end" texts, with "!" appended when the walk failed.
std::string walk(std::string_view pattern, std::string_view subject) {
    auto regex = Regex::compile(pattern);
    if (!regex) return "refused";
    RegexMatches matches(*regex, subject);
    std::string out;
    while (matches.next()) {
        const RegexSpan span = matches.match();
        out += std::to_string(span.begin) + "-" + std::to_string(span.end) + " ";
    }
    if (matches.failed()) out += "!";
    return out;
}

TEST(Regex, RefusesWhatTheTemplateSyntaxLacks) {
    const char* refused[] = {
        "(a)\\1",  "(?P<x>a)(?P=x)", "\\k<x>",    "\\g1",  "a(?=b)", "a(?!b)",    "(?<=a)b",
        "(?<!a)b", "(?>a+)",         "a++",       "a*+",   "a?+",    "a{2}+",     "a+?+",
        "(?R)",    "(a)(?1)",        "(?-1)",     "(?&x)", "(?P>x)", "(?(1)a|b)", "(?C1)a",
        "a\\Kb",   "(*SKIP)a",       "(*pla:a)b", "\\C",   "(?*a)",
    };
    for (const char* pattern : refused) {
        EXPECT_TRUE(uses_unsupported_regex_syntax(pattern)) << pattern;
        EXPECT_EQ(Regex::compile(pattern), nullptr) << pattern;
    }
}

TEST(Regex, AcceptsLookalikesOfRefusedSyntax) {
    const char* accepted[] = {
        "a+b",          "a+?",   "(?i)a+",   "(?-i:a)+", "[(?=]+",    "\\(?=",
        "\\Q(?=\\E",    "[\\1]", "\\x{41}+", "\\p{L}+",  "(?P<x>a)+", "(?<x>a)+",
        "[[:alpha:]]+", "a{2}",  "(?:a)+",   "x{,2}+",   "\\0",       "[]a]+",
    };
    for (const char* pattern : accepted) {
        EXPECT_FALSE(uses_unsupported_regex_syntax(pattern)) << pattern;
        EXPECT_NE(Regex::compile(pattern), nullptr) << pattern;
    }
    EXPECT_EQ(Regex::compile("("), nullptr);
    EXPECT_EQ(Regex::compile(std::string(70000, 'a')), nullptr);
}

TEST(Regex, WalksMatchesWithTheEmptyMatchRule) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* spans;
    };
    const Case cases[] = {
        {",", "a,b,", "1-2 3-4 "},
        {"", "abc", "0-0 1-1 2-2 3-3 "},
        {"", "", "0-0 "},
        // The empty match at 4, right after "aaa", is skipped.
        {"a*", "baaac", "0-0 1-4 5-5 "},
        {"x*", "abc", "0-0 1-1 2-2 3-3 "},
        // Empty matches step over whole characters, never into a UTF-8 sequence.
        {"", "\xc3\xa9\xe2\x82\xac", "0-0 2-2 5-5 "},
        {"b|ab", "ab", "0-2 "},
        {"$", "a\n", "2-2 "},
        {"(?m)$", "a\n", "1-1 2-2 "},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
}

TEST(Regex, ClassesAreUnicodeAware) {
    EXPECT_EQ(walk("\\w+", "héllo wörld"), "0-6 7-13 ");
    EXPECT_EQ(walk("\\d", "\xd9\xa3"), "0-2 ");  // ARABIC-INDIC DIGIT THREE
    EXPECT_EQ(walk("^.$", "\xe2\x82\xac"), "0-3 ");
    EXPECT_EQ(walk("\\bé", "é"), "0-2 ");
    EXPECT_EQ(walk("(?x) a b # comment", "ab"), "0-2 ");
}

TEST(Regex, GroupsByNumberAndName) {
    auto regex = Regex::compile("(?P<first>a)|(?<second>b)");
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->capture_count(), 2u);
    EXPECT_EQ(regex->group_number("first"), 1u);
    EXPECT_EQ(regex->group_number("second"), 2u);
    EXPECT_EQ(regex->group_number("third"), std::nullopt);
    // A name is compared whole: a NUL byte does not end it early.
    EXPECT_EQ(regex->group_number(std::string_view("first\0x", 7)), std::nullopt);
    RegexMatches matches(*regex, "b");
    ASSERT_TRUE(matches.next());
    EXPECT_FALSE(matches.group(1).has_value());
    ASSERT_TRUE(matches.group(2).has_value());
    EXPECT_EQ(matches.group(2)->begin, 0u);
    EXPECT_FALSE(matches.group(3).has_value());
}

TEST(Regex, InvalidUtf8SubjectFailsTheWalk) {
    EXPECT_EQ(walk("a", "a\xff"), "!");
}

TEST(Regex, PathologicalPatternStopsAtTheMatchLimit) {
    // Exponential backtracking: without the limit these searches would not end in practice.
    const std::string subject = std::string(5000, 'a') + "!";
    EXPECT_EQ(walk("(a+)+$", subject), "!");
    EXPECT_EQ(walk("(a|aa)*(b|c)", subject), "!");
}

// Each search scans to the end of the subject before failing at that start position, and the
// per-search limit starts afresh at every position: only the budget of the whole walk stops
// these, which otherwise take time quadratic in the subject (minutes at a megabyte).
TEST(Regex, QuadraticWalksStopAtTheWalkBudget) {
    const std::string subject(1 << 20, 'a');
    for (const char* pattern : {"a*(b|c)", "a(?:a*b)?", "(?:a|b)*[cd]"}) {
        auto regex = Regex::compile(pattern);
        ASSERT_TRUE(regex) << pattern;
        RegexMatches matches(*regex, subject);
        while (matches.next()) {
        }
        EXPECT_TRUE(matches.failed()) << pattern;
    }
    // Linear walks over the same subject are not cut short.
    EXPECT_EQ(walk("\\w+", subject), "0-1048576 ");
    size_t count = 0;
    auto single = Regex::compile("a");
    RegexMatches each(*single, subject);
    while (each.next()) ++count;
    EXPECT_FALSE(each.failed());
    EXPECT_EQ(count, subject.size());
}

}  // namespace
}  // namespace zelkor::base
