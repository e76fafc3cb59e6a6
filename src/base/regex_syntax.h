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
// folding off. The translation also reports the items that the engine runs over many characters
// without a callout, and what each class costs it to test, so that a walk can pay for that work
// (regex_walk.h).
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

#include "base/code_point_ranges.h"

namespace zelkor::base {

// A class that the engine tests a character against by name: a Perl class (\d, \s or \w, which
// are Unicode-aware) or a Unicode property (general categories, or a script alone).
struct RegexNamedClass {
    enum class Kind : uint8_t { kDigit, kSpace, kWord, kCategories, kScript };
    Kind kind = Kind::kDigit;
    bool negated = false;
    uint32_t value = 0;  // kCategories: a mask of ICU's U_GC_*_MASK; kScript: ICU's UScriptCode
};

// The characters that one single-character item of the translated pattern matches, as the
// engine reads it: the code points of `ranges` (already closed over case where the engine folds
// them) and of the named classes, or every other code point when `negated`.
struct RegexCharacterSet {
    CodePointRanges ranges;
    std::vector<RegexNamedClass> named;
    bool negated = false;
};

// No upper bound on a repetition's count.
inline constexpr uint32_t kRegexUnboundedCount = UINT32_MAX;

// An item of the translated pattern that matches one character at a time (a character, ".", a
// Perl or Unicode class, a bracketed class) with the repetition written after it, reported when
// it is repeated or is a class with a list. The engine runs such an item without a callout
// between its characters: it tests up to its count of characters, and can fail inside the item
// after testing all but one of its least count.
//
// A class's list cost: the engine tests a character below U+0100 against a bitmap, but for any
// other character it walks the class's list item by item: the code points and ranges from U+0100
// up and the properties the class names (a class that names one walks its list for the
// characters below U+0100 that the bitmap leaves out too).
struct RegexCharacterItem {
    size_t offset = 0;            // where the item starts in the translated pattern
    uint32_t set = 0;             // its characters, an index into TranslatedRegex::sets
    uint32_t min_count = 1;       // of the repetition (1 and 1 when there is none)
    uint32_t max_count = 1;       // or kRegexUnboundedCount
    bool lazy = false;            // tests past the least count one character per continuation tried
    uint64_t list_units = 0;      // one for each code point or property listed, two for a range
    bool names_property = false;  // the list is walked for characters below U+0100 as well
};

struct TranslatedRegex {
    std::string pattern;                    // in the engine's syntax
    std::vector<RegexCharacterSet> sets;    // each written once, however often items repeat it
    std::vector<RegexCharacterItem> items;  // in the order of their offsets
};

// The pattern in the engine's syntax with the same meaning, or nothing when it is refused.
std::optional<TranslatedRegex> translate_regex_pattern(std::string_view pattern);

}  // namespace zelkor::base
