#include "core/lineage/sql_text.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelkor::core {

namespace {

// Length of the Unicode white space at the start of `text`.
size_t leading_space_bytes(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, next, scalar) || !base::is_white_space(scalar)) break;
        pos = next;
    }
    return pos;
}

// Start of the Unicode white space at the end of `text`. Walks back to each scalar's first
// byte, so a multi-byte space (U+3000) is recognised from its end.
size_t trailing_space_start(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        size_t next = start;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, next, scalar) || next != end ||
            !base::is_white_space(scalar)) {
            break;
        }
        end = start;
    }
    return end;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte-wise, ASCII-only comparison with a lower-case word; any other byte simply differs.
bool starts_with_word(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return false;
    for (size_t i = 0; i < lower_word.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

// Position of the last ASCII case-insensitive occurrence of `lower_word`, or npos.
size_t rfind_word(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return std::string_view::npos;
    for (size_t pos = text.size() - lower_word.size() + 1; pos-- > 0;) {
        if (starts_with_word(text.substr(pos), lower_word)) return pos;
    }
    return std::string_view::npos;
}

bool is_quote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// End of the quoted run that opens at `pos`: just past the next occurrence of the same quote
// character, or the end of the text. No escapes: a doubled quote closes and reopens.
size_t quoted_run_end(std::string_view text, size_t pos) {
    size_t close = text.find(text[pos], pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// End of a "--" comment: the next line feed (not consumed), or the end.
size_t line_comment_end(std::string_view text, size_t pos) {
    size_t feed = text.find('\n', pos + 2);
    return feed == std::string_view::npos ? text.size() : feed;
}

// End of a "/*" comment: just past the first "*/" after the opening pair, or the end.
size_t block_comment_end(std::string_view text, size_t pos) {
    size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
}

bool starts_line_comment(std::string_view text, size_t pos) {
    return text.compare(pos, 2, "--") == 0;
}

bool starts_block_comment(std::string_view text, size_t pos) {
    return text.compare(pos, 2, "/*") == 0;
}

void push_trimmed(std::vector<std::string_view>& pieces, std::string_view piece) {
    piece = trim_unicode_space(piece);
    if (!piece.empty()) pieces.push_back(piece);
}

// A backquoted or bare name counts when it has exactly the three parts of project.dataset.table.
bool has_two_dots(std::string_view name) {
    return std::count(name.begin(), name.end(), '.') == 2;
}

void scan_backquoted_names(std::string_view text, std::vector<std::string>& names) {
    size_t pos = 0;
    while ((pos = text.find('`', pos)) != std::string_view::npos) {
        size_t close = text.find('`', pos + 1);
        if (close == std::string_view::npos) {
            ++pos;
            continue;
        }
        std::string_view inner = text.substr(pos + 1, close - pos - 1);
        if (has_two_dots(inner) && inner.find(' ') == std::string_view::npos) {
            names.emplace_back(inner);
        }
        pos = close + 1;
    }
}

// Quoted runs become one space, so the words on both sides stay apart; comments vanish, so a
// block comment joins the words around it.
std::string without_quotes_and_comments(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (is_quote(text[pos])) {
            cleaned.push_back(' ');
            pos = quoted_run_end(text, pos);
        } else if (starts_line_comment(text, pos)) {
            pos = line_comment_end(text, pos);
        } else if (starts_block_comment(text, pos)) {
            pos = block_comment_end(text, pos);
        } else {
            cleaned.push_back(text[pos++]);
        }
    }
    return cleaned;
}

bool is_bare_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool is_bare_name(std::string_view token) {
    return !token.empty() && token.front() != '.' && token.back() != '.' && has_two_dots(token) &&
           std::all_of(token.begin(), token.end(), is_bare_name_char);
}

bool is_token_separator_byte(char c) {
    return c == '(' || c == ')' || c == ',' || c == ';';
}

void scan_bare_names(std::string_view cleaned, std::vector<std::string>& names) {
    size_t pos = 0;
    size_t token_start = 0;
    auto end_token = [&](size_t end) {
        std::string_view token = cleaned.substr(token_start, end - token_start);
        if (is_bare_name(token)) names.emplace_back(token);
    };
    while (pos < cleaned.size()) {
        if (is_token_separator_byte(cleaned[pos])) {
            end_token(pos);
            token_start = ++pos;
            continue;
        }
        size_t next = pos;
        char32_t scalar = 0;
        if (base::decode_utf8(cleaned, next, scalar) && base::is_white_space(scalar)) {
            end_token(pos);
            pos = token_start = next;
            continue;
        }
        // An undecodable byte is part of a token; such a token is never a name.
        pos = next > pos ? next : pos + 1;
    }
    end_token(cleaned.size());
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    text.remove_prefix(leading_space_bytes(text));
    return text.substr(0, trailing_space_start(text));
}

std::string_view strip_begin_block(std::string_view script) {
    std::string_view trimmed = trim_unicode_space(script);
    if (!starts_with_word(trimmed, "begin")) return trimmed;
    std::string_view rest = trimmed.substr(5);
    rest.remove_prefix(leading_space_bytes(rest));
    size_t end = rfind_word(rest, "end");
    if (end == std::string_view::npos) return trimmed;
    std::string_view after = trim_unicode_space(rest.substr(end + 3));
    if (!after.empty() && after != ";") return trimmed;
    return rest.substr(0, end);
}

std::vector<std::string_view> split_script_pieces(std::string_view script) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t pos = 0;
    while (pos < script.size()) {
        char c = script[pos];
        if (is_quote(c)) {
            pos = quoted_run_end(script, pos);
        } else if (starts_line_comment(script, pos)) {
            pos = line_comment_end(script, pos);
        } else if (starts_block_comment(script, pos)) {
            pos = block_comment_end(script, pos);
        } else if (c == ';') {
            push_trimmed(pieces, script.substr(start, pos - start));
            start = ++pos;
        } else {
            ++pos;
        }
    }
    push_trimmed(pieces, script.substr(start));
    return pieces;
}

std::optional<std::string> called_routine_name(std::string_view text) {
    text.remove_prefix(leading_space_bytes(text));
    if (text.size() <= 4 || !starts_with_word(text, "call")) return std::nullopt;
    text.remove_prefix(4);
    text.remove_prefix(leading_space_bytes(text));
    std::string_view name = text.substr(0, text.find_first_of(" (;\n"));
    if (name.empty()) return std::nullopt;
    std::string unquoted;
    for (char c : name) {
        if (c != '`') unquoted.push_back(c);
    }
    return unquoted;
}

std::vector<std::string> scan_table_refs_textually(std::string_view text) {
    std::vector<std::string> names;
    scan_backquoted_names(text, names);
    scan_bare_names(without_quotes_and_comments(text), names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace zelkor::core
