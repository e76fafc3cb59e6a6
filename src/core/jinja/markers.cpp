/*
 * Puts the texts that readFile recorded back in place of their markers in rendered output, one
 * line at a time. Lines without a NUL byte are copied as they are. A line whose trimmed content is
 * exactly one marker is expanded by write_whole_line. Any other line holding a NUL goes to
 * write_inline. Both writers share a Writer, whose cap is the smaller of the caller's bound and
 * kMaxPreprocessedBytes, and they stop with false as soon as the text passes it.
 */
#include "core/jinja/markers.h"

#include <algorithm>
#include <optional>

#include "core/jinja/read_file.h"
#include "core/jinja/text_lines.h"
#include "core/jinja/unicode_text.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

// The same shape readfile_marker builds: a NUL, "RF:", decimal digits, then a closing NUL.
constexpr std::string_view kMarkerStart("\0RF:", 4);

// Drops one trailing line break so that the file's own final newline does not double the
// terminator of the marker's line.
std::string_view without_final_line_break(std::string_view text) {
    if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
    if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
    return text;
}

// The recorded text a marker names, or nothing.
std::optional<std::string_view> marked_text(std::string_view marker,
                                            const std::vector<std::string>& texts) {
    const std::optional<uint64_t> index = parse_readfile_marker(marker);
    if (!index || *index >= texts.size()) return std::nullopt;
    return texts[*index];
}

// The count of exactly two NULs keeps a line such as two markers side by side out of the
// whole-line path, so it is handled inline.
bool is_whole_line_marker(std::string_view trimmed) {
    return trimmed.starts_with(kMarkerStart) && trimmed.size() >= 2 && trimmed.back() == '\0' &&
           std::count(trimmed.begin(), trimmed.end(), '\0') == 2;
}

// The text being written and the most it may grow to. The writers check the size after every
// piece they add: a long indentation repeated over many file lines, or many markers on one line,
// would otherwise grow the text unchecked.
struct Writer {
    std::string& out;
    size_t max_bytes;

    bool within_limit() const { return out.size() <= max_bytes; }
};

// Example: the line "  \0RF:0\0\n" with text "a\n\nb\n" gives body "a\n\nb", written as "  a\n\n
// b\n". Blank pieces get no indentation. An unknown marker leaves an empty body, so only the
// terminator is written.
bool write_whole_line(const TextLine& line, std::string_view trimmed,
                      const std::vector<std::string>& texts, Writer& writer) {
    std::string& out = writer.out;
    const std::string_view indentation =
        line.content.substr(0, leading_whitespace_bytes(line.content));
    const std::optional<std::string_view> text = marked_text(trimmed, texts);
    const std::string_view body = text ? without_final_line_break(*text) : std::string_view();
    if (!body.empty()) {
        // One CRLF anywhere in the file makes every joined line use CRLF.
        const std::string_view separator =
            body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
        std::string_view pieces = body;
        size_t offset = 0;
        bool first = true;
        while (!pieces.empty()) {
            const TextLine piece = take_line(pieces, offset);
            if (!first) out.append(separator);
            first = false;
            if (!piece.content.empty()) out.append(indentation);
            out.append(piece.content);
            if (!writer.within_limit()) return false;
        }
    }
    out.append(line.terminator);
    return writer.within_limit();
}

// Scans for NUL pairs. A pair that names a recorded text is replaced by that text. Otherwise the
// pair is copied unchanged and scanning resumes after its closing NUL.
bool write_inline(const TextLine& line, const std::vector<std::string>& texts, Writer& writer) {
    std::string& out = writer.out;
    std::string_view rest = line.content;
    while (!rest.empty()) {
        const size_t first_nul = rest.find('\0');
        if (first_nul == std::string_view::npos) {
            out.append(rest);
            break;
        }
        out.append(rest.substr(0, first_nul));
        rest.remove_prefix(first_nul);
        // Searches from 1 because rest now starts at the opening NUL.
        const size_t second_nul = rest.find('\0', 1);
        if (second_nul == std::string_view::npos) {
            out.append(rest);
            break;
        }
        const std::string_view candidate = rest.substr(0, second_nul + 1);
        if (const std::optional<std::string_view> text = marked_text(candidate, texts)) {
            out.append(without_final_line_break(*text));
        } else {
            out.append(candidate);
        }
        if (!writer.within_limit()) return false;
        rest.remove_prefix(candidate.size());
    }
    out.append(line.terminator);
    return writer.within_limit();
}

}  // namespace

bool expand_readfile_markers(std::string_view output, const std::vector<std::string>& texts,
                             size_t max_bytes, std::string& out) {
    out.clear();
    // The stricter of the two bounds wins, so a caller cannot raise the cap past
    // kMaxPreprocessedBytes.
    Writer writer{out, std::min(max_bytes, kMaxPreprocessedBytes)};
    // The output size is only a lower estimate, since expanded markers usually grow the text.
    out.reserve(output.size());
    std::string_view rest = output;
    size_t offset = 0;
    while (!rest.empty()) {
        const TextLine line = take_line(rest, offset);
        bool written = true;
        if (line.content.find('\0') == std::string_view::npos) {
            out.append(line.content);
            out.append(line.terminator);
        } else if (const std::string_view trimmed = trim(line.content);
                   is_whole_line_marker(trimmed)) {
            written = write_whole_line(line, trimmed, texts, writer);
        } else {
            written = write_inline(line, texts, writer);
        }
        if (!written) return false;
    }
    return true;
}

}  // namespace zelkor::core
