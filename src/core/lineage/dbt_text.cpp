#include "core/lineage/dbt_text.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/jinja/unicode_text.h"

namespace zelkor::core {

namespace {

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_alnum(char32_t scalar) {
    return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') ||
           (scalar >= '0' && scalar <= '9');
}

// The end of the quoted run that opens at text[pos]: the position just after its closing
// quote, or the end of the text when it is never closed. No escapes.
size_t skip_plain_quoted(std::string_view text, size_t pos) {
    const size_t close = text.find(text[pos], pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// The position of `closer` that ends a tag whose opening pair ends just before `from`.
std::optional<size_t> find_tag_close(std::string_view text, size_t from, std::string_view closer) {
    size_t depth = 0;
    size_t pos = from;
    while (pos < text.size()) {
        const char c = text[pos];
        if (is_quote(c)) {
            size_t inner = pos + 1;
            while (inner < text.size() && text[inner] != c) inner += text[inner] == '\\' ? 2 : 1;
            if (inner >= text.size()) return std::nullopt;
            pos = inner + 1;
            continue;
        }
        if (depth == 0 && text.compare(pos, closer.size(), closer) == 0) return pos;
        if (c == '{') {
            ++depth;
        } else if (c == '}' && depth > 0) {
            // A stray "}" at depth 0 leaves the depth at 0, so a later closer still closes.
            --depth;
        }
        ++pos;
    }
    return std::nullopt;
}

// The quoted runs and comments of the SQL that models are written in. Longer openers come
// first, so a triple quote is not read as an empty string and a quote.
constexpr SqlRun kSqlRuns[] = {
    {"'''", "'''", SqlQuoting::String}, {"\"\"\"", "\"\"\"", SqlQuoting::String},
    {"'", "'", SqlQuoting::String},     {"\"", "\"", SqlQuoting::String},
    {"`", "`", SqlQuoting::Name},       {"--", "\n", SqlQuoting::Comment},
    {"#", "\n", SqlQuoting::Comment},   {"/*", "*/", SqlQuoting::Comment},
};

// The closing pair of the tag that "{" and `kind` open; empty for a comment or no tag.
std::string_view tag_closer(char kind) {
    if (kind == '{') return "}}";
    if (kind == '%') return "%}";
    return {};
}

}  // namespace

std::optional<size_t> find_expression_close(std::string_view text, size_t from) {
    return find_tag_close(text, from, "}}");
}

std::string remove_jinja_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // After a tag that never closes, tags are no longer skipped: looking for the close of each
    // later one would read the rest of the text again for every tag.
    bool skip_tags = true;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('{', pos);
        if (open == std::string_view::npos || open + 1 == text.size()) break;
        const char kind = text[open + 1];
        if (kind == '#') {
            out.append(text.substr(pos, open - pos));
            const size_t close = text.find("#}", open + 2);
            pos = close == std::string_view::npos ? text.size() : close + 2;
            continue;
        }
        const std::string_view closer = tag_closer(kind);
        std::optional<size_t> close;
        if (skip_tags && !closer.empty()) {
            close = find_tag_close(text, open + 2, closer);
            skip_tags = close.has_value();
        }
        const size_t next = close ? *close + closer.size() : open + 1;
        out.append(text.substr(pos, next - pos));
        pos = next;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

void SqlQuotingTracker::advance(std::string_view piece) {
    size_t pos = 0;
    while (pos < piece.size()) {
        const std::string_view rest = piece.substr(pos);
        if (!run_) {
            const auto opening =
                std::find_if(std::begin(kSqlRuns), std::end(kSqlRuns),
                             [&](const SqlRun& run) { return rest.starts_with(run.opener); });
            if (opening == std::end(kSqlRuns)) {
                ++pos;
                continue;
            }
            run_ = &*opening;
            pos += opening->opener.size();
        } else if (rest.starts_with(run_->closer)) {
            pos += run_->closer.size();
            run_ = nullptr;
        } else {
            // A backslash that ends a piece escapes the expression after it, not the next piece.
            const bool escapes = run_->quoting != SqlQuoting::Comment;
            pos += escapes && rest[0] == '\\' ? 2 : 1;
        }
    }
}

SqlQuoting SqlQuotingTracker::quoting() const {
    return run_ ? run_->quoting : SqlQuoting::None;
}

std::vector<std::string_view> split_call_arguments(std::string_view arguments) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t depth = 0;
    size_t pos = 0;
    while (pos < arguments.size()) {
        const char c = arguments[pos];
        if (is_quote(c)) {
            pos = skip_plain_quoted(arguments, pos);
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(trim(arguments.substr(start, pos - start)));
            start = pos + 1;
        }
        ++pos;
    }
    const std::string_view last = trim(arguments.substr(start));
    if (!last.empty()) pieces.push_back(last);
    return pieces;
}

bool is_string_literal(std::string_view argument) {
    return argument.size() >= 2 && is_quote(argument.front()) &&
           argument.back() == argument.front();
}

std::string_view unquote_if_literal(std::string_view argument) {
    return is_string_literal(argument) ? argument.substr(1, argument.size() - 2) : argument;
}

std::string sanitize_identifier(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t scalar = 0;
        const size_t start = pos;
        // A byte that does not decode counts as one character.
        if (!base::decode_utf8(text, pos, scalar)) pos = start + 1;
        out.push_back(pos - start == 1 && is_ascii_alnum(scalar) ? text[start] : '_');
    }
    return out;
}

std::string replace_free_occurrences(std::string_view sql, std::string_view name,
                                     std::string_view value) {
    std::string out;
    out.reserve(sql.size());
    size_t pos = 0;
    while (pos < sql.size()) {
        const char c = sql[pos];
        if (is_quote(c)) {
            const size_t end = skip_plain_quoted(sql, pos);
            out.append(sql.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const bool free_before = pos == 0 || !is_word_byte(sql[pos - 1]);
        const size_t after = pos + name.size();
        if (free_before && sql.substr(pos, name.size()) == name &&
            (after >= sql.size() || !is_word_byte(sql[after]))) {
            out.append(value);
            pos = after;
            continue;
        }
        out.push_back(c);
        ++pos;
    }
    return out;
}

}  // namespace zelkor::core
