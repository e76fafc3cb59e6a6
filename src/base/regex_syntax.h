// The pattern syntax that templates are written in, and its translation into the syntax of the
// engine that runs it (PCRE2).
//
// Templates use RE2's syntax: literals, ".", classes with ranges, negation and the POSIX names
// ([[:alpha:]], ASCII only), the Perl classes \d \s \w and their negations, Unicode classes \pN,
// \p{Name} and \p{^Name} (general categories, scripts and Any), the anchors ^ $ \A \z \b \B,
// greedy and lazy repetition (counts up to 1000), alternation, groups (capturing, named with
// (?P<name>) or (?<name>), non-capturing), the flags i, m, s, U and x, \Q...\E quoting, octal
// (\0, \123) and hex (\x7F, \x{10FFFF}) codes, the C escapes \a \f \t \n \r \v and an escaped
// punctuation character. Anything else (backreferences, look-around, atomic groups, possessive
// repetition, \Z, \h, \R, \K, \G, \X, \N, \e, \cX, \o{...}, (?#...), (?|...), inline flags of
// other letters...) is refused.
//
// The translation writes every construct so that the engine reads it as RE2 does, where the two
// differ: \v is the vertical tab and no class, an octal code is never a backreference, a brace
// that does not start a valid count is a literal, POSIX classes are ASCII sets, a script name
// means the script alone (not the characters that merely share its use), \p{C} leaves out
// unassigned code points, and anchors may be repeated. The Perl classes and \b stay
// Unicode-aware, as the template format asks. Where the engine cannot keep RE2's meaning (it
// does not case-fold Unicode classes, so (?i) with \p{...} differs), the pattern is refused.
// Under (?i) the engine folds a class one code point at a time, milliseconds for a wide one, so
// a class wider than kRegexEngineFoldSpan is closed over case here and the engine reads it with
// folding off. The translation also reports what each class costs the engine to test, so that a
// walk can pay for classes that list thousands of characters (regex.cpp).
//
// The pattern text is untrusted: the translation reads it once, left to right, in time and
// output linear in its length, and bounds group nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::base {

// What the engine pays to test one character against a class of the translated pattern. It
// tests a character below U+0100 against a bitmap, but for any other character it walks the
// class's list item by item: the code points and ranges from U+0100 up and the properties the
// class names (a class that names one walks its list for the characters below U+0100 that the
// bitmap leaves out too). A class without such a list costs nothing and is not reported.
struct RegexClassCost {
    size_t offset = 0;            // where the class's "[" is in the translated pattern
    uint64_t list_units = 0;      // one for each code point or property listed, two for a range
    bool names_property = false;  // the list is walked for characters below U+0100 as well
    uint32_t min_count = 0;       // the least count of a repetition applied to the class
};

struct TranslatedRegex {
    std::string pattern;                  // in the engine's syntax
    std::vector<RegexClassCost> classes;  // in the order of their offsets
};

// The pattern in the engine's syntax with the same meaning, or nothing when it is refused.
std::optional<TranslatedRegex> translate_regex_pattern(std::string_view pattern);

}  // namespace zelkor::base
