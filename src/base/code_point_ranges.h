// Sets of Unicode code points as sorted ranges, with the two operations a regex class needs:
// the complement, and the closure over case that a case-insensitive match implies. Every
// operation costs in proportion to the ranges it is given (and, for the closure, the cased
// characters inside them), never to the number of code points a range spans.
#pragma once

#include <vector>

namespace zelkor::base {

// The last code point of Unicode.
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The code points first to last, both included.
struct CodePointRange {
    char32_t first = 0;
    char32_t last = 0;

    bool operator==(const CodePointRange&) const = default;
};

using CodePointRanges = std::vector<CodePointRange>;

// Sorts the ranges and merges those that overlap or touch, so that each code point of the set
// lies in exactly one range and no two ranges could be written as one.
void normalize_ranges(CodePointRanges& ranges);

// Every code point from U+0000 to U+10FFFF that the normalized set leaves out.
CodePointRanges complement_ranges(const CodePointRanges& normalized);

// The normalized set together with every code point that simple case folding makes equal to one
// of its members, normalized: what a case-insensitive match of the set accepts ("k" brings in
// "K" and U+212A KELVIN SIGN). A set closed this way closes to itself, and so does its
// complement.
CodePointRanges close_over_case(const CodePointRanges& normalized);

}  // namespace zelkor::base
