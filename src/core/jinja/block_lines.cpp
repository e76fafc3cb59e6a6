/*
 * Inspects template text without rendering it. It tests whether the text holds a Jinja opener,
 * drops the lines that hold only a block tag, and scans UTF-8 scalars for the identifier that
 * opens a tag body.
 */
#include "core/jinja/block_lines.h"

#include "base/utf8.h"
#include "core/jinja/text_lines.h"
#include "core/jinja/unicode_text.h"

namespace zelkor::core {

bool has_jinja_syntax(std::string_view text) {
    return text.find("{{") != std::string_view::npos || text.find("{%") != std::string_view::npos ||
           text.find("{#") != std::string_view::npos;
}

namespace {

bool is_block_tag_line(std::string_view content) {
    const std::string_view trimmed = trim(content);
    return trimmed.size() >= 2 && trimmed.starts_with("{%") && trimmed.ends_with("%}");
}

}  // namespace

std::string strip_jinja_block_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for_each_line(text, [&](const TextLine& line) {
        // A dropped line leaves no empty line behind, so the kept lines close up: "a\n{% if x
        // %}\nb" becomes "a\nb".
        if (is_block_tag_line(line.content)) return;
        if (!first) out.push_back('\n');
        out.append(line.content);
        first = false;
    });
    if (text.ends_with('\n')) out.push_back('\n');
    return out;
}

std::optional<LeadingIdentifier> leading_identifier(std::string_view body) {
    const std::string_view trimmed = trim(body);
    if (trimmed.empty() || trimmed.front() == '\'' || trimmed.front() == '"') return std::nullopt;
    size_t end = 0;
    while (end < trimmed.size()) {
        size_t next = end;
        char32_t scalar = 0;
        if (!base::decode_utf8(trimmed, next, scalar) || !is_identifier_char(scalar)) break;
        end = next;
    }
    if (end == 0) return std::nullopt;
    LeadingIdentifier result;
    result.name = trimmed.substr(0, end);
    // Whitespace between the name and "(" is skipped, so "ref ('x')" still counts as a call.
    result.followed_by_call = trim_start(trimmed.substr(end)).starts_with('(');
    return result;
}

}  // namespace zelkor::core
