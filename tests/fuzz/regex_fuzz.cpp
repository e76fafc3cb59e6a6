// The regex layer: the input up to its first newline is the pattern, the rest the subject. The
// pattern is translated and compiled (or refused) and every match walked with all of its groups.
// The translation writes a bounded number of bytes for each byte it reads, so its output is
// linear in the pattern. A wide class under (?i) becomes the most: closed over case, a range of
// eight bytes can bring in the other cases of the letters it spans as some 25 ranges (searches
// over millions of short ranges found at most about 24 bytes out for each byte in).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/regex.h"
#include "base/regex_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view pattern = input.substr(0, newline);
    const std::string_view subject =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const std::optional<zelkor::base::TranslatedRegex> translated =
        zelkor::base::translate_regex_pattern(pattern);
    if (translated && translated->pattern.size() > 40 * pattern.size()) __builtin_trap();
    // The single-character items are reported in the order of their offsets, each inside the
    // translated pattern and naming one of its sets, which the walk's callouts rely on.
    if (translated) {
        size_t next_offset = 0;
        for (const zelkor::base::RegexCharacterItem& item : translated->items) {
            if (item.offset < next_offset || item.offset >= translated->pattern.size() ||
                item.set >= translated->sets.size() || item.min_count > item.max_count) {
                __builtin_trap();
            }
            next_offset = item.offset + 1;
        }
    }
    std::unique_ptr<zelkor::base::Regex> regex = zelkor::base::Regex::compile(pattern);
    if (!regex) return 0;
    regex->group_number("name");

    zelkor::base::CallAllowance matches_allowance;
    zelkor::base::RegexMatches matches(*regex, subject, matches_allowance);
    while (matches.next()) {
        const zelkor::base::RegexSpan whole = matches.match();
        if (whole.begin > whole.end || whole.end > subject.size()) __builtin_trap();
        for (size_t group = 0; group <= regex->capture_count(); ++group) {
            matches.group(group);
        }
    }
    return 0;
}
