#include "base/regex_classes.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "base/limits.h"

namespace zelkor::base::regex_classes {

namespace {

bool is_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

// The code points of a POSIX class.
CodePointRanges posix_ranges(const PosixClass& posix) {
    CodePointRanges ranges;
    for (size_t i = 0; i + 1 < posix.ranges.size(); i += 2) {
        ranges.push_back({static_cast<unsigned char>(posix.ranges[i]),
                          static_cast<unsigned char>(posix.ranges[i + 1])});
    }
    normalize_ranges(ranges);
    return ranges;
}

namespace {

// The general categories of the template syntax. There is no Cn (unassigned) among them, so
// C is the union of the four categories below and not the engine's C.
constexpr std::string_view kCategories[] = {
    "C",  "Cc", "Cf", "Co", "Cs", "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",
    "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Pe", "Pf",
    "Pi", "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp", "Zs",
};

// The mask of ICU's general categories that a category of the template syntax names, or nothing.
std::optional<uint32_t> category_mask(std::string_view name) {
    if (std::find(std::begin(kCategories), std::end(kCategories), name) == std::end(kCategories)) {
        return std::nullopt;
    }
    if (name == "C") return U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CO_MASK | U_GC_CS_MASK;
    const std::string terminated(name);
    return static_cast<uint32_t>(
        u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, terminated.c_str()));
}

// A script by its long name exactly as the Unicode script list writes it ("Greek",
// "Old_Italic"), or nothing; the short codes and the loose spellings that the engine also accepts
// are not names here. "Unknown" stands for no script in that list.
std::optional<uint32_t> script_code(std::string_view name) {
    if (name.empty() || name.size() > kRegexMaxClassNameBytes || name == "Unknown") return {};
    if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
    const std::string terminated(name);
    const int32_t value = u_getPropertyValueEnum(UCHAR_SCRIPT, terminated.c_str());
    if (value == UCHAR_INVALID_CODE) return std::nullopt;
    const char* long_name = u_getPropertyValueName(UCHAR_SCRIPT, value, U_LONG_PROPERTY_NAME);
    if (long_name == nullptr || name != long_name) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace

// The Perl class of \d, \s or \w (upper case for the negation).
RegexNamedClass perl_class(char letter) {
    using Kind = RegexNamedClass::Kind;
    const char lower = static_cast<char>(letter | 0x20);
    const Kind kind = lower == 'd' ? Kind::kDigit : lower == 's' ? Kind::kSpace : Kind::kWord;
    return {kind, letter != lower, 0};
}

// The number of code points in normalized ranges.
size_t span(const CodePointRanges& ranges) {
    size_t count = 0;
    for (const CodePointRange& range : ranges) count += range.last - range.first + 1;
    return count;
}

// The list units of the ranges that the engine keeps in a class's list rather than its bitmap:
// the part of each range from U+0100 up, one unit for a single code point and two for a range,
// which has two bounds to read.
uint64_t listed_range_units(const CodePointRanges& ranges) {
    uint64_t units = 0;
    for (const CodePointRange& range : ranges) {
        if (range.last < 0x100) continue;
        units += std::max<char32_t>(range.first, 0x100) == range.last ? 1 : 2;
    }
    return units;
}

// Adds the items of a Unicode class; false when the name is no class.
bool add_unicode_items(ClassItems& items, std::string_view name, bool negated) {
    if (name == "Any") {
        if (!negated) items.ranges.push_back({0, kMaxCodePoint});
        return true;
    }
    std::string& out = items.named;
    const std::optional<uint32_t> categories = category_mask(name);
    const std::optional<uint32_t> script = categories ? std::nullopt : script_code(name);
    if (!categories && !script) return false;
    using Kind = RegexNamedClass::Kind;
    items.named_classes.push_back({categories ? Kind::kCategories : Kind::kScript, negated,
                                   categories ? *categories : *script});
    if (name == "C") {
        out += negated ? "\\P{C}\\p{Cn}" : "\\p{Cc}\\p{Cf}\\p{Co}\\p{Cs}";
        items.named_count += negated ? 2 : 4;
        return true;
    }
    const bool category = categories.has_value();
    ++items.named_count;
    out += negated ? "\\P{" : "\\p{";
    // A bare script name means the characters of that script and also those that are only
    // used with it; "sc:" asks for the script alone.
    if (!category) out += "sc:";
    out += name;
    out += '}';
    return true;
}

}  // namespace zelkor::base::regex_classes
