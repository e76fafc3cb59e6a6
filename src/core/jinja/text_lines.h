// Cutting a text into lines the way every part of the Jinja preprocessing does: after each
// "\n"; a last piece without "\n" is a line too; a final "\n" does not start an empty line.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelkor::core {

struct TextLine {
    std::string_view content;     // the line less a final "\r\n" or "\n" (a lone "\r" stays)
    std::string_view terminator;  // that "\r\n", "\n", or nothing
    size_t offset = 0;            // byte offset of the line in the text
};

// Splits one line off the front of `rest` (which must not be empty) and advances `rest`.
inline TextLine take_line(std::string_view& rest, size_t& offset) {
    TextLine line;
    line.offset = offset;
    const size_t newline = rest.find('\n');
    const size_t length = newline == std::string_view::npos ? rest.size() : newline + 1;
    std::string_view whole = rest.substr(0, length);
    size_t terminator = 0;
    if (whole.ends_with("\r\n")) {
        terminator = 2;
    } else if (whole.ends_with('\n')) {
        terminator = 1;
    }
    line.content = whole.substr(0, whole.size() - terminator);
    line.terminator = whole.substr(whole.size() - terminator);
    rest.remove_prefix(length);
    offset += length;
    return line;
}

// Calls visit(const TextLine&) for every line of the text, in order.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    size_t offset = 0;
    while (!text.empty()) visit(take_line(text, offset));
}

}  // namespace zelkor::core
