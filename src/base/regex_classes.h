// The classes a pattern names, for the translation (regex_syntax.cpp): the POSIX classes, the
// Perl classes and the Unicode general categories and scripts, and the items of one bracketed
// class as the translation gathers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_point_ranges.h"
#include "base/regex_syntax.h"

namespace zelkor::base::regex_classes {

// The POSIX classes, each as pairs of (first, last) ASCII characters. They are ASCII sets in
// the template syntax, while the engine would read them as Unicode classes.
struct PosixClass {
    std::string_view name;
    std::string_view ranges;
};
inline constexpr PosixClass kPosixClasses[] = {
    {"alnum", "09AZaz"},
    {"alpha", "AZaz"},
    {"ascii", std::string_view("\x00\x7F", 2)},
    {"blank", "\t\t  "},
    {"cntrl", std::string_view("\x00\x1F\x7F\x7F", 4)},
    {"digit", "09"},
    {"graph", "!~"},
    {"lower", "az"},
    {"print", " ~"},
    {"punct", "!/:@[`{~"},
    {"space", "\t\r  "},
    {"upper", "AZ"},
    {"word", "09AZaz__"},
    {"xdigit", "09AFaf"},
};

// The items of one class: the code points it names, as ranges, and the Perl and Unicode classes
// it names, as the engine's text, as classes and by their count in the engine's list. Case
// folding changes only the ranges: the engine does not fold a named class, and under (?i) the
// syntax allows only the named classes that folding keeps.
struct ClassItems {
    CodePointRanges ranges;
    std::string named;
    std::vector<RegexNamedClass> named_classes;
    size_t named_count = 0;
};

// The code points of a POSIX class.
CodePointRanges posix_ranges(const PosixClass& posix);

// The Perl class of \d, \s or \w (upper case for the negation).
RegexNamedClass perl_class(char letter);

// The number of code points in normalized ranges.
size_t span(const CodePointRanges& ranges);

// The list units of the ranges that the engine keeps in a class's list rather than its bitmap:
// the part of each range from U+0100 up, one unit for a single code point and two for a range,
// which has two bounds to read.
uint64_t listed_range_units(const CodePointRanges& ranges);

// Adds the items of a Unicode class; false when the name is no class.
bool add_unicode_items(ClassItems& items, std::string_view name, bool negated);

}  // namespace zelkor::base::regex_classes
