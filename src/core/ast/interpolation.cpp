/*
 * Splits template text at `${...}` accesses, with `$$` standing for a literal dollar sign.
 * has_interpolation_start is the cheap pre-check, and parse_interpolation does the split, handing
 * each access body to parse_property_path.
 */
#include "core/ast/interpolation.h"

#include <utility>

#include "core/ast/property.h"

namespace zelkor::core {

bool has_interpolation_start(std::string_view text) {
    size_t i = 0;
    while (i + 1 < text.size()) {
        // `$$` is consumed as a pair, so `$${` is not a start while `$$${a}` is.
        if (text[i] == '$' && text[i + 1] == '$') {
            i += 2;
        } else if (text[i] == '$' && text[i + 1] == '{') {
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

std::vector<InterpolationPart> parse_interpolation(std::string_view text,
                                                   Diagnostics& diagnostics) {
    std::vector<InterpolationPart> parts;
    std::string buffer;
    size_t i = 0;
    while (i < text.size()) {
        // A `$` as the last character is never a lead-in and is kept as literal text.
        const bool dollar = text[i] == '$' && i + 1 < text.size();
        if (dollar && text[i + 1] == '$') {
            buffer += '$';
            i += 2;
            continue;
        }
        if (dollar && text[i + 1] == '{') {
            size_t pos = i + 2;
            PropertyAccess access;
            if (!parse_property_path(text, pos, access, diagnostics)) {
                // The faulty access and everything after it are dropped.
                break;
            }
            parts.push_back(InterpolationPart{std::move(buffer), std::move(access)});
            buffer.clear();
            // Scanning resumes wherever parse_property_path left `pos`.
            i = pos;
            continue;
        }
        buffer += text[i];
        ++i;
    }
    // Text after the last access becomes a final part without an access; `a${x}b` gives the parts
    // (`a`, x) and (`b`, none).
    if (!buffer.empty()) {
        parts.push_back(InterpolationPart{std::move(buffer), std::nullopt});
    }
    return parts;
}

}  // namespace zelkor::core
