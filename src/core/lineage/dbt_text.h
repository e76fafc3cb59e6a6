// Text scanning for dbt model SQL: where a "{{ ... }}" expression ends, how a call's argument
// list splits, and how a macro parameter is substituted. No Jinja engine runs here; these are
// the few lexical rules that the static renderer needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// The position of the "}}" that closes an expression whose "{{" ends just before `from`, or
// nothing when it is never closed. Quoted runs (with backslash escapes) are skipped, and "{" /
// "}" pairs nest, so "{{ f({'a': 1}) }}" closes at the last "}}".
std::optional<size_t> find_expression_close(std::string_view text, size_t from);

// The text without its Jinja comments: each "{#" up to and including the next "#}" is dropped
// (the "{#-" / "-#}" forms too), and an unclosed one runs to the end of the text, as the
// template engine's lexer reads them. A comment start inside a "{{ }}" or "{% %}" tag is part
// of the tag and stays; one inside a SQL string or comment is a Jinja comment all the same.
std::string remove_jinja_comments(std::string_view text);

// How a position in model SQL is quoted. An expression's replacement is written differently
// inside a backquoted name or a string than in plain SQL.
enum class SqlQuoting { None, Name, String, Comment };

// A quoted run or comment of SQL: what opens it, what closes it, and how it quotes.
struct SqlRun {
    std::string_view opener;
    std::string_view closer;
    SqlQuoting quoting;
};

// Follows the SQL quoting of a text that is shown in consecutive pieces: the text between
// expressions, never the expressions themselves. Every byte is read once.
class SqlQuotingTracker {
public:
    void advance(std::string_view piece);
    SqlQuoting quoting() const;

private:
    const SqlRun* run_ = nullptr;  // none in plain SQL
};

// The arguments of a call, each trimmed: the text is cut at every "," outside quotes and
// parentheses. Every piece before a comma counts, even when empty; the piece after the last
// comma counts only when it is not empty, so "" gives no argument.
std::vector<std::string_view> split_call_arguments(std::string_view arguments);

// True when the argument is at least two characters long and begins and ends with the same
// quote character (single or double).
bool is_string_literal(std::string_view argument);

// The text between the quotes of a string literal; any other argument as it is.
std::string_view unquote_if_literal(std::string_view argument);

// The text with every character that is not an ASCII letter or digit replaced by one "_".
std::string sanitize_identifier(std::string_view text);

// Replaces every occurrence of `name` that stands outside quoted runs and is not next to an
// ASCII letter, digit or "_" by `value`; all other text is copied. `name` must not be empty.
std::string replace_free_occurrences(std::string_view sql, std::string_view name,
                                     std::string_view value);

}  // namespace zelkor::core
