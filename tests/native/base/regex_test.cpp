#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/utf8.h"

namespace zelkor::base {
namespace {

// The matches of a walk drawing from `allowance` as "begin-end" texts, with "!" appended when
// the walk failed.
std::string walk(std::string_view pattern, std::string_view subject, CallAllowance& allowance) {
    auto regex = Regex::compile(pattern);
    if (!regex) return "refused";
    RegexMatches matches(*regex, subject, allowance);
    std::string out;
    while (matches.next()) {
        const RegexSpan span = matches.match();
        out += std::to_string(span.begin) + "-" + std::to_string(span.end) + " ";
    }
    if (matches.failed()) out += "!";
    return out;
}

// The same with an allowance of its own, the fixed part of a call's.
std::string walk(std::string_view pattern, std::string_view subject) {
    CallAllowance allowance;
    return walk(pattern, subject, allowance);
}

// `count` copies of `unit`.
std::string repeated(std::string_view unit, size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The code points first, first + step, ... (`count` of them), as UTF-8.
std::string listed(char32_t first, char32_t step, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) append_utf8(out, first + step * static_cast<char32_t>(i));
    return out;
}

// `count` alternatives, each `unit` followed by a tag that the subjects do not hold.
std::string alternatives(std::string_view unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += '|';
        out.append(unit).append(i % 2 == 0 ? "x" : "y").append(std::to_string(i));
    }
    return out;
}

// The pattern compiled by the engine exactly as written: under (?i) it then folds every class
// itself, the meaning that the translation must keep.
pcre2_code* compile_in_engine(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
}

// A pattern, a subject and what walk() must give for them.
struct WalkCase {
    std::string pattern;
    std::string subject;
    std::string spans;
};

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
    const WalkCase cases[] = {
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
    for (const WalkCase& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
}

// Under (?i) a class means its items folded first, then negated when the class is. Wide classes
// are closed over case by the translation, narrow ones by the engine; the literals around them
// still fold, and a repetition still applies to the class.
TEST(Regex, CaseFoldingKeepsItsMeaning) {
    const WalkCase cases[] = {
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
    for (const WalkCase& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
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
        pcre2_code* engine = compile_in_engine(pattern);
        ASSERT_NE(engine, nullptr) << written;
        size_t differences = 0;
        for (char32_t c = 0; c <= 0x1FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            std::string subject;
            append_utf8(subject, c);
            CallAllowance matches_allowance;
            RegexMatches matches(*ours, subject, matches_allowance);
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

// Random patterns of the constructs that the template syntax and the engine read alike, under
// (?i) and (?-i) set and cleared in every place, with classes narrow and wide: the engine given
// the pattern as it is folds every class itself, while the translation closes the wide ones and
// switches the engine's folding off and on around them. The first match and its groups must be
// the same on every subject.
class CaselessPatternGenerator {
public:
    explicit CaselessPatternGenerator(uint32_t seed) : random_(seed) {}

    // A pattern and the subjects to try it on draw most of their characters from one family of
    // code points that fold together, so that literals meet their other cases often.
    std::string pattern() {
        family_ = pick(std::size(kFamilies));
        return sequence(0);
    }

    std::string subject() {
        std::string out;
        for (size_t i = pick(9); i > 0; --i) append_utf8(out, code_point());
        return out;
    }

private:
    // "k", "K" and U+212A KELVIN SIGN; "s", "S" and U+017F LONG S; the Greek omegas and U+2126
    // OHM SIGN; a title-case triple; Deseret; others with one other case.
    static constexpr char32_t kFamilies[][3] = {
        {'k', 'K', 0x212A},    {'s', 'S', 0x17F}, {0x3C9, 0x3A9, 0x2126}, {0x1C4, 0x1C5, 0x1C6},
        {0x10400, 0x10428, 0}, {0xE9, 0xC9, 0},   {0xDF, 0x1E9E, 0},      {'a', 'A', 0},
    };
    // Characters without another case, among them the two a pattern must escape.
    static constexpr char32_t kOthers[] = {'x', '1', '-', '.', 0x4E00};
    // Ranges wider than the span the engine folds itself, and narrow ones; the wide ones stay
    // some thousands of code points wide, since the engine's own folding of the reference visits
    // each of them.
    static constexpr const char* kRanges[] = {
        "\\x{0}-\\x{2000}",
        "\\x{100}-\\x{24FF}",
        "\\x{2000}-\\x{3000}",
        "\\x{3A0}-\\x{1100}",
        "\\x{10000}-\\x{10FFF}",
        "\\x{1E00}-\\x{2200}",
        "a-z",
        "\\x{3B1}-\\x{3C9}",
        "\\x{1C4}-\\x{1CC}",
        "\\x{10400}-\\x{1044F}",
    };
    static constexpr const char* kGroupOpenings[] = {"(", "(?:", "(?i:", "(?-i:"};
    static constexpr const char* kRepetitions[] = {"*", "+", "?", "{1,2}", "{2}", "*?", "+?"};

    size_t pick(size_t n) { return random_() % n; }

    char32_t code_point() {
        if (pick(5) == 0) return kOthers[pick(std::size(kOthers))];
        const char32_t* family = kFamilies[family_];
        const char32_t c = family[pick(3)];
        return c != 0 ? c : family[0];
    }

    // A character written raw, as \x{...}, or (for ASCII) as \xHH or an escaped punctuation.
    std::string character() {
        const char32_t c = code_point();
        std::string out;
        const bool punctuation = c == '-' || c == '.';
        const size_t form = pick(3);
        if (form == 0 && !punctuation) {
            append_utf8(out, c);
        } else if (form == 1 || c > 0xFF) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\x{%X}", static_cast<unsigned>(c));
            out += hex;
        } else if (punctuation) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        }
        return out;
    }

    std::string character_class() {
        std::string out = pick(3) == 0 ? "[^" : "[";
        for (size_t i = 1 + pick(3); i > 0; --i) {
            const size_t kind = pick(6);
            if (kind < 3) {
                out += kRanges[pick(std::size(kRanges))];
            } else if (kind == 3) {
                out += pick(2) == 0 ? "\\d" : "\\w";
            } else {
                out += character();
            }
        }
        return out + "]";
    }

    std::string item(int depth) {
        std::string out;
        switch (pick(depth < 3 ? 10 : 7)) {
            case 0:
            case 1:
            case 2:
                out = character();
                break;
            case 3:
            case 4:
                out = character_class();
                break;
            case 5:
                // A flag setting, which no repetition may follow.
                return pick(2) == 0 ? "(?i)" : "(?-i)";
            case 6:
                if (pick(2) == 0) {
                    out = ".";
                } else {
                    out = "\\Q";
                    append_utf8(out, code_point());
                    out += "\\E";
                }
                break;
            default:
                out = kGroupOpenings[pick(std::size(kGroupOpenings))] + sequence(depth + 1) + ")";
                break;
        }
        if (pick(3) == 0) out += kRepetitions[pick(std::size(kRepetitions))];
        return out;
    }

    std::string sequence(int depth) {
        std::string out;
        for (size_t i = 1 + pick(6); i > 0; --i) {
            out += item(depth);
            if (i > 1 && pick(5) == 0) out += '|';
        }
        return out;
    }

    std::mt19937 random_;
    size_t family_ = 0;
};

// Whether our first match in `subject` and its groups are the engine's, `data` being the
// engine's match data for its pattern.
bool first_matches_agree(const Regex& ours, pcre2_code* engine, pcre2_match_data* data,
                         const std::string& subject) {
    const int found = pcre2_match(engine, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                  subject.size(), 0, 0, data, nullptr);
    CallAllowance matches_allowance;
    RegexMatches matches(ours, subject, matches_allowance);
    if (matches.next() != (found > 0)) return false;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
    for (size_t group = 0; found > 0 && group <= ours.capture_count(); ++group) {
        const std::optional<RegexSpan> span = matches.group(group);
        const bool engine_set =
            static_cast<int>(group) < found && offsets[2 * group] != PCRE2_UNSET;
        if (span.has_value() != engine_set) return false;
        if (engine_set &&
            (span->begin != offsets[2 * group] || span->end != offsets[2 * group + 1])) {
            return false;
        }
    }
    return true;
}

TEST(Regex, CaselessPatternsMatchAsTheEngineFoldsThem) {
    CaselessPatternGenerator generator(20261217);
    size_t differences = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string pattern = (i % 2 == 0 ? "(?i)" : "") + generator.pattern();
        auto ours = Regex::compile(pattern);
        ASSERT_NE(ours, nullptr) << pattern;
        pcre2_code* engine = compile_in_engine(pattern);
        ASSERT_NE(engine, nullptr) << pattern;
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(engine, nullptr);
        ASSERT_NE(data, nullptr);
        for (int j = 0; j < 4; ++j) {
            const std::string subject = generator.subject();
            if (!first_matches_agree(*ours, engine, data, subject) && ++differences <= 5) {
                ADD_FAILURE() << "differs: " << pattern << " on \"" << subject << "\"";
            }
        }
        pcre2_match_data_free(data);
        pcre2_code_free(engine);
    }
    EXPECT_EQ(differences, 0u);
}

TEST(Regex, WalksMatchesWithTheEmptyMatchRule) {
    const WalkCase cases[] = {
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
    for (const WalkCase& c : cases) EXPECT_EQ(walk(c.pattern, c.subject), c.spans) << c.pattern;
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
    CallAllowance matches_allowance;
    RegexMatches matches(*regex, "b", matches_allowance);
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
        CallAllowance matches_allowance;
        RegexMatches matches(*regex, subject, matches_allowance);
        while (matches.next()) {
        }
        EXPECT_TRUE(matches.failed()) << pattern;
    }
    // Linear walks over the same subject are not cut short.
    EXPECT_EQ(walk("\\w+", subject), "0-1048576 ");
    size_t count = 0;
    auto single = Regex::compile("a");
    CallAllowance each_allowance;
    RegexMatches each(*single, subject, each_allowance);
    while (each.next()) ++count;
    EXPECT_FALSE(each.failed());
    EXPECT_EQ(count, subject.size());
}

// A pattern, a subject, the allowance of the call, and what the walk must give.
struct BoundedWalkCase {
    std::string name;
    std::string pattern;
    std::string subject;
    uint64_t units;
    std::string spans;
};

// Work the engine does inside one item, between two callouts, is charged where it happens. Each
// refused walk reaches few items (a count of those alone stays far within its allowance) but
// scans far inside them; each answered one is the same pattern where the engine scans little,
// however much it could: the charge follows what the engine does.
TEST(Regex, WorkInsideOneItemIsChargedAsTheEngineDoesIt) {
    const std::string char_runs = repeated(std::string(999, 'a') + "b", 8);
    const std::string line_runs = repeated(std::string(999, '-') + "\n", 8);
    const std::string cjk_runs = repeated(repeated("\u4e00", 999) + "\u4e01", 3);
    const std::string kana_runs = repeated(repeated("\u30a2", 999) + "a", 3);
    const std::string greek_runs = repeated(repeated("\u0391", 999) + "a", 4);
    const std::string cjk7 = listed(0x4E00, 3, 7);
    const std::string greek7 = listed(0x391, 2, 7);
    const std::string cjk200 = listed(0x4E00, 74, 200);
    const std::string groups = "(?:" + repeated("b|", 20) + "a)(?:x|y)|Q" + repeated("()", 600);
    const BoundedWalkCase cases[] = {
        // A counted repetition of a character fails inside after up to 999 tests, at every
        // start and in every alternative, and an open one of "." at every line break.
        {"character", alternatives("a{1000}", 10), char_runs, 2000000, "!"},
        {"character, short runs", alternatives("a{1000}", 10), repeated("ab", 4000), 2000000, ""},
        {"dot", alternatives(".{1000,}", 10), line_runs, 2000000, "!"},
        // A class tests each character against its list: charged in the scan even where the
        // list is too short to be charged elsewhere (between a scan and its class tests, the
        // allowance separates the walks that pay both from those that pay the scan alone).
        {"listed class", alternatives("[" + cjk7 + "]{1000}", 4), cjk_runs, 2000000, "!"},
        {"listed class, tests", alternatives("[" + greek7 + "]{1000}", 4), greek_runs, 16000000,
         "!"},
        {"properties", alternatives("[\\p{Han}\\p{Katakana}]{1000}", 4), kana_runs, 2000000, "!"},
        // Each backtracking frame copies the slots of all 600 groups.
        {"groups", groups, std::string(2000, 'a'), 1000000, "!"},
        {"groups, few", "(?:" + repeated("b|", 20) + "a)(?:x|y)|Q()", std::string(2000, 'a'),
         1000000, ""},
        // A class of 200 listed characters tested after a greedy run walks its list for each
        // character from U+0100 up, and not for one below.
        {"long class", "(.+)[" + cjk200 + "]", repeated("\u4e01", 400), 2000000, "!"},
        {"long class, ASCII", "(.+)[" + cjk200 + "]", std::string(400, 'a'), 2000000, ""},
    };
    for (const BoundedWalkCase& c : cases) {
        CallAllowance allowance(c.units);
        EXPECT_EQ(walk(c.pattern, c.subject, allowance), c.spans) << c.name;
    }
}

// The class tested after a greedy run, on text below U+0100: the engine tests each character
// against the class's bitmap, however long its list, so these walks are answered from a small
// allowance. Each has as many arrivals at the class as its text has pairs of characters.
TEST(Regex, ClassesAfterAGreedyRunOnNarrowTextAreAnswered) {
    const std::string cjk = listed(0x4E00, 74, 200);
    const std::string latin = listed(0x103, 11, 30);
    const std::string ascii(600, 'a');
    const std::string latin1 = repeated("\u00e9", 600);
    const BoundedWalkCase cases[] = {
        {"(.+)[L]", "(.+)[" + cjk + "]", ascii, 0, ""},
        {"(.+)[L] Latin-1", "(.+)[" + cjk + "]", latin1, 0, ""},
        {"[\\W\\w]*[L]{2}", "[\\W\\w]*[" + latin + "]{2}", std::string(900, 'a'), 0, ""},
        {"[\\W\\w]*[L]{2} Latin-1", "[\\W\\w]*[" + latin + "]{2}", repeated("\u00e9", 900), 0, ""},
        {"[^L]*[L]", "[^" + cjk + "]*[" + cjk + "]", ascii, 0, ""},
        {"\\S+[L]", "\\S+[" + cjk + "]", latin1, 0, ""},
        {"\\w+[L]", "\\w+[" + cjk + "]", latin1, 0, ""},
        {"([^L]+)[L]([^L]+)", "([^" + cjk + "]+)[" + cjk + "]([^" + cjk + "]+)", latin1, 0, ""},
        // The same shape finds its match.
        {"(.+)[L] found", "(.+)[" + cjk + "]", ascii + listed(0x4E00 + 74 * 9, 1, 1), 0, "0-603 "},
    };
    for (const BoundedWalkCase& c : cases) {
        CallAllowance allowance(10000000);
        EXPECT_EQ(walk(c.pattern, c.subject, allowance), c.spans) << c.name;
    }
}

// The walks of one call draw from its allowance past a free share of their own subject: a
// costly walk cannot take more than the walks' share of the call's allowance, later costly walks
// are refused once it is spent, and walks of ordinary work are still answered. The order the call runs them in
// decides, the same on every run.
TEST(Regex, WalksOfOneCallShareItsAllowance) {
    const std::string long_run(4000, 'a');
    const std::string short_run(200, 'a');
    for (int run = 0; run < 2; ++run) {
        CallAllowance allowance(5000000);
        EXPECT_EQ(walk("\\w+", long_run, allowance), "0-4000 ");
        EXPECT_EQ(allowance.spent(), 0u);  // within its free share
        EXPECT_EQ(walk("(?:a|b)*[cd]", short_run, allowance), "");
        EXPECT_GT(allowance.spent(), 0u);
        EXPECT_EQ(walk("(?:a|b)*[cd]", long_run, allowance), "!");
        // Walks leave the share kept for the call's other work.
        const uint64_t kept = allowance.granted() / kRegexAllowanceKeptDivisor;
        EXPECT_GE(allowance.left(), kept);
        EXPECT_LT(allowance.left(), kept + kRegexWalkDrawUnits);
        EXPECT_EQ(walk("(?:a|b)*[cd]", short_run, allowance), "!");
        EXPECT_EQ(walk("a", std::string(3, 'a'), allowance), "0-1 1-2 2-3 ");
        EXPECT_EQ(walk("\\w+", long_run, allowance), "0-4000 ");
        EXPECT_EQ(allowance.refusals(), 2u);
    }
}

// The engine tests a character against a class that lists thousands of characters item by
// item. These walks each took minutes when the budget paid only for the bytes scanned and the
// items reached: a failed search scanning from every start, the least count of a repetition
// tested anew at every start, a class naming properties over ASCII text. Each is refused now,
// while a long class is still answered where the work is small.
TEST(HangGuard, LongClassesAreAnsweredOrRefusedWithinTheWalkBudget) {
    const auto text = [](char32_t c, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) append_utf8(out, c);
        return out;
    };
    const std::string astral = listed(0x20000, 2, 1000) + text(0x30000, 1);
    const std::string many_astral = listed(0x20000, 2, 8000);
    const std::string cjk = listed(0x4E00, 2, 1000);
    std::string properties;
    for (int i = 0; i < 3000; ++i) properties += "\\p{Greek}";
    // Runs of 999 characters of the class, each cut short of the count by a character outside.
    std::string short_runs;
    for (int i = 0; i < 16; ++i) short_runs += text(0x20000 + 2 * 7999, 999) + "x";
    const WalkCase cases[] = {
        {"[" + astral + "]*[#%]", text(0x30000, 16384), "!"},
        {"[^" + cjk + "]*[#%]", text(0x4E01, 21845), "!"},
        {"[" + properties + "\\d]*[#%]", std::string(65536, '5'), "!"},
        {"[" + many_astral + "]{1000}", short_runs, "!"},
        // A few hundred listed characters on a few hundred characters of text, and a long class
        // matching a long text from its start.
        {"[" + listed(0x4E00, 2, 300) + "]*[#%]", text(0x4E00 + 598, 300), ""},
        {"[" + many_astral + "]+", text(0x20000 + 2 * 7999, 16384), "0-65536 "},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(walk(cases[i].pattern, cases[i].subject), cases[i].spans) << "case " << i;
    }
}

}  // namespace
}  // namespace zelkor::base
