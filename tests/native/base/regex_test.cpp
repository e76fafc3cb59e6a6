#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <vector>

#include "base/utf8.h"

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
        // Backtracking constructs: backreferences, look-around, atomic and possessive forms,
        // recursion, conditionals, callouts, verbs.
        "(a)\\1",
        "(?P<x>a)(?P=x)",
        "\\k<x>",
        "\\g1",
        "\\g{1}",
        "a(?=b)",
        "a(?!b)",
        "(?<=a)b",
        "(?<!a)b",
        "(?>a+)",
        "a++",
        "a*+",
        "a?+",
        "a{2}+",
        "a+?+",
        "(?R)",
        "(a)(?1)",
        "(?-1)",
        "(?&x)",
        "(?P>x)",
        "(?(1)a|b)",
        "(?C1)a",
        "(*SKIP)a",
        "(*pla:a)b",
        "(?*a)",
        // Escapes the syntax does not have, among them some the engine would read.
        "a\\Z",
        "\\h",
        "\\H",
        "\\R",
        "a\\Kb",
        "\\G",
        "\\X",
        "\\N",
        "\\e",
        "\\cA",
        "\\o{101}",
        "\\C",
        "\\E",
        "\\8",
        "\\18",
        "\\y",
        "\\\xc3\xa9",
        "a\\",
        "[\\1]",
        "[\\b]",
        "[\\Qa\\E]",
        "\\x{}",
        "\\x{110000}",
        "\\x{D800}",
        "\\xG0",
        "\\x4",
        // Group openings and flags.
        "(?#note)a",
        "(?|a|b)",
        "(?'n'a)",
        "(?J)a",
        "(?n)(a)",
        "(?^)a",
        "(?i-)a",
        "(?-)a",
        "(?-:a)",
        "(?<>a)",
        "(?P<n",
        "(a",
        "a)",
        // Repetition: of nothing, of a repetition, or beyond its limits.
        "*a",
        "a|*b",
        "(*a)",
        "(?i)*",
        "a**",
        "a{2}{3}",
        "a*??",
        "a{1001}",
        "a{2,1}",
        "a{0,1001}",
        "\\Q\\E*",
        // Classes: unknown names and ranges out of order; \p under case folding.
        "\\p{Foo}",
        "\\p{greek}",
        "\\p{Grek}",
        "\\p{L&}",
        "\\p{Xan}",
        "\\p{Cn}",
        "\\pX",
        "\\p{Unknown}",
        "\\p{Greek",
        "[[:foo:]]",
        "[[:alpha:]",
        "[z-a]",
        "[a-\\d]",
        "[]",
        "(?i)\\p{Lu}",
        "(?i)[\\P{Greek}]",
        // Not UTF-8.
        "\xff",
    };
    for (const char* pattern : refused) EXPECT_FALSE(Regex::compile(pattern)) << pattern;
    EXPECT_EQ(Regex::compile(std::string(70000, 'a')), nullptr);
    // Nesting past the limit is refused before the engine recurses.
    EXPECT_EQ(Regex::compile(std::string(300, '(') + std::string(300, ')')), nullptr);
    EXPECT_NE(Regex::compile(std::string(200, '(') + std::string(200, ')')), nullptr);
}

// Each pattern in the template syntax with the matches it must give, chosen where the engine
// would read the same text otherwise.
TEST(Regex, ReadsPatternsAsTheTemplateSyntaxDoes) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* spans;
    };
    const Case cases[] = {
        // Look-alikes of refused syntax.
        {"[(?=]+", "(?=", "0-3 "},
        {"\\(?=", "(=", "0-2 "},
        {"\\Q(?=\\E", "a(?=", "1-4 "},
        {"\\Q.*", "a.*", "1-3 "},
        {"x{,2}+", "x{,2}}", "0-6 "},
        {"(?-i:a)+", "aa", "0-2 "},
        // \v is the vertical tab alone; octal codes are never backreferences.
        {"\\v", "\n\x0b", "1-2 "},
        {"\\12", "a\n", "1-2 "},
        {"\\141\\0", "ab", ""},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12", "abcdefghijkl\n", "0-13 "},
        {"\\x41\\x{42}\\x{000043}", "ABC", "0-3 "},
        {"\\_\\#\\ ", "_# ", "0-3 "},
        // A brace that starts no valid count is a literal.
        {"a{01}", "a{01}", "0-5 "},
        {"a{,2}", "a{,2}", "0-5 "},
        {"a{1000000000}", "a{1000000000}", "0-13 "},
        {"a{2}", "aaa", "0-2 "},
        {"a{1,2}?", "aa", "0-1 1-2 "},
        // Anchors may be repeated; a multi-line "^" matches after a final line break.
        {"^*a", "a", "0-1 "},
        {"\\b+a", "a", "0-1 "},
        {"(?m)^", "a\n", "0-0 2-2 "},
        // POSIX classes are ASCII; under (?i) a negated one is folded first, then negated.
        {"[[:alpha:]]+",
         "\xc3\xa9"
         "ab",
         "2-4 "},
        {"(?i)[[:upper:]]", "a\xc5\xbf", "0-1 1-3 "},
        {"(?i)[[:^upper:]]", "aB1\xc5\xbf", "2-3 "},
        {"(?i)[x[:^upper:]]", "aBx1", "2-3 3-4 "},
        {"[^[:^digit:]]", "a1", "1-2 "},
        {"[[:alpha]:]", "", "refused"},
        {"[[=a=]]", "=]", "0-2 "},
        // Unicode classes: a script alone, without the characters that only share its use;
        // C without the unassigned code points.
        {"\\p{Greek}", "\xcd\x82\xce\xb1", "2-4 "},
        {"\\pL\\p{^L}\\P{^L}", "a1b", "0-3 "},
        {"\\p{C}", "\xcd\xb8\x01", "2-3 "},
        {"\\P{C}", "\xcd\xb8\x01", "0-2 "},
        {"[^\\P{Any}]", "\xc3\xa9", "0-2 "},
        {"[\\P{Any}]", "a", ""},
        {"(?i)\\p{Any}", "a", "0-1 "},
        // Class items beside a hyphen, and a leading "]".
        {"[\\d-z]+", "-z5", "0-3 "},
        {"[a-]+[-b]+", "a--b", "0-4 "},
        {"[]a]+", "]a", "0-2 "},
        // Flags: (?x) ignores white space and comments outside classes and inside its group
        // only; (?U) swaps greedy and lazy; "." takes a line break only under (?s), while a
        // negated class always does.
        {"(?x) a b # comment", "ab", "0-2 "},
        {"(?x)[ ]\\ ", "  ", "0-2 "},
        {"(?x:a b)c d", "abc d", "0-5 "},
        {"(?U)a+", "aa", "0-1 1-2 "},
        {".", "\n", ""},
        {"(?s).", "\n", "0-1 "},
        {"[^a]", "\n", "0-1 "},
        {"(?i)k", "\xe2\x84\xaa", "0-3 "},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
}

// Under (?i) a class means its items folded first, then negated when the class is. Wide classes
// are closed over case by the translation, narrow ones by the engine; the literals around them
// still fold, and a repetition still applies to the class.
TEST(Regex, CaseFoldingKeepsItsMeaning) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* spans;
    };
    const Case cases[] = {
        // "k" folds with U+212A KELVIN SIGN, "s" with U+017F LONG S.
        {"(?i)[\\x{80}-\\x{10FFFF}]", "akKs", "1-2 2-3 3-4 "},
        {"(?i)[^\\x{80}-\\x{10FFFF}]", "ak\xe2\x84\xaa", "0-1 "},
        {"(?i)[[:^lower:]]", "aA1", "2-3 "},
        {"(?i)[^k]", "kK\xe2\x84\xaax", "5-6 "},
        {"(?i)[a-z]+", "\xc5\xbfK", "0-3 "},
        {"(?i)\\p{Any}+", "aK\xc3\xa9", "0-4 "},
        {"(?i)\\P{Any}", "a", ""},
        {"(?i)[^\\P{Any}]", "\xc3\xa9", "0-2 "},
        {"(?i)[\\x{400}-\\x{10FFFF}]", "\xd0\x96\xd0\xb6", "0-2 2-4 "},
        {"(?i)[\\x{100}-\\x{10FFFF}]", "Ss", "0-1 1-2 "},
        {"(?i)[\\x{2126}-\\x{10FFFF}]", "\xcf\x89\xc3\xa5k", "0-2 2-4 4-5 "},
        // Literals fold after a wide class, inside and after groups, and in other branches.
        {"(?i)[\\x{0}-\\x{10FFFF}]k", "xK", "0-2 "},
        {"(?i)[\\x{2000}-\\x{10FFFF}]*k", "\xe2\x84\xaaK", "0-4 "},
        {"(?i:[\\x{2000}-\\x{10FFFF}])k", "\xe2\x84\xaaK\xe2\x84\xaak", "4-8 "},
        {"(?i)(?:[\\x{2000}-\\x{10FFFF}]|k)", "K", "0-1 "},
        {"(?i)([\\x{2000}-\\x{10FFFF}])k(?-i)k", "\xe2\x84\xaaKK\xe2\x84\xaaKk", "5-10 "},
        // Without (?i) nothing folds.
        {"[\\x{80}-\\x{10FFFF}]", "k", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
}

// The classes of (?i) match the code points that the engine's own folding matches, wide or
// narrow, negated or not: each class is compared over every code point up to U+1FFFF (beyond,
// no code point has another case) with the engine given the class as the pattern writes it.
TEST(Regex, CaselessClassesMatchAsTheEngineFoldsThem) {
    const char* classes[] = {
        "[\\x{80}-\\x{10FFFF}]",  "[\\x{0}-\\x{2000}]",       "[^\\x{100}-\\x{24F}\\d]",
        "[\\x{1000}-\\x{1E943}]", "[\\x{13A0}-\\x{13F5}k]",   "[^\\x{3C2}\\x{2126}-\\x{2C7F}]",
        "[a-z\\x{400}-\\x{800}]", "[\\w\\x{212A}-\\x{A7FF}]",
    };
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ASSERT_NE(data, nullptr);
    for (const char* written : classes) {
        const std::string pattern = std::string("(?i)^") + written + "$";
        auto ours = Regex::compile(pattern);
        ASSERT_NE(ours, nullptr) << written;
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* engine =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        ASSERT_NE(engine, nullptr) << written;
        size_t differences = 0;
        for (char32_t c = 0; c <= 0x1FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            std::string subject;
            append_utf8(subject, c);
            RegexMatches matches(*ours, subject);
            const bool engine_matches =
                pcre2_match(engine, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                            0, data, nullptr) > 0;
            if (matches.next() != engine_matches && ++differences <= 3) {
                ADD_FAILURE() << written << " differs at U+" << std::hex << uint32_t{c};
            }
        }
        EXPECT_EQ(differences, 0u) << written;
        pcre2_code_free(engine);
    }
    pcre2_match_data_free(data);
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
