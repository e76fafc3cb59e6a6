/*
 * Splits SQL text into tokens, one per call to next. next skips whitespace and comments, records
 * the token's byte offset and line and column, and hands off on the first byte to the reader for
 * strings, words, numbers, quoted identifiers, variables or operators. Each reader finds where its
 * token ends and moves pos_ and position_ together through advance. Token texts are views into the
 * input with quotes and prefixes kept. A failure fills a LexError with the position where the
 * failing token or comment began.
 */
#include "sql/lexer.h"

#include <array>
#include <cctype>
#include <string>

namespace zelkor::sql {
namespace {

bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of a string prefix (r, b, rb, br in any case) when a quote follows it, else 0.
size_t string_prefix_length(std::string_view rest) {
    // At most two letters, each r or b, are read as a possible prefix.
    size_t n = 0;
    while (n < rest.size() && n < 2 &&
           (lower_ascii(rest[n]) == 'r' || lower_ascii(rest[n]) == 'b')) {
        ++n;
    }
    // A repeated letter (rr, bb) is no prefix, so rr'x' lexes as the word rr followed by a string.
    if (n == 2 && lower_ascii(rest[0]) == lower_ascii(rest[1])) {
        return 0;
    }
    // The longest candidate is tried first: rb'x' gives 2 and r"x" gives 1. rbx' gives 0, because
    // neither rest[2] nor rest[1] is a quote, so the text is read as a word.
    for (size_t k = n; k > 0; --k) {
        if (k < rest.size() && is_quote(rest[k])) {
            return k;
        }
    }
    return 0;
}

struct OperatorSpelling {
    std::string_view text;
    TokenKind kind;
};

// Longest spellings first, so that "<=" wins over "<".
constexpr std::array<OperatorSpelling, 31> kOperators{{
    {"||", TokenKind::Concat},    {"|>", TokenKind::PipeArrow},  {"!=", TokenKind::NotEqual},
    {"<>", TokenKind::NotEqual},  {"<=", TokenKind::LessEqual},  {">=", TokenKind::GreaterEqual},
    {"<<", TokenKind::ShiftLeft}, {">>", TokenKind::ShiftRight}, {"=>", TokenKind::Arrow},
    {"(", TokenKind::LParen},     {")", TokenKind::RParen},      {"[", TokenKind::LBracket},
    {"]", TokenKind::RBracket},   {"{", TokenKind::LBrace},      {"}", TokenKind::RBrace},
    {",", TokenKind::Comma},      {".", TokenKind::Dot},         {";", TokenKind::Semicolon},
    {":", TokenKind::Colon},      {"+", TokenKind::Plus},        {"-", TokenKind::Minus},
    {"*", TokenKind::Star},       {"/", TokenKind::Slash},       {"=", TokenKind::Equal},
    {"<", TokenKind::Less},       {">", TokenKind::Greater},     {"&", TokenKind::Ampersand},
    {"|", TokenKind::Pipe},       {"^", TokenKind::Caret},       {"~", TokenKind::Tilde},
    {"?", TokenKind::Positional},
}};

}  // namespace

// A column is counted for each byte that is not a UTF-8 continuation byte (10xxxxxx), so a
// multibyte character counts as one column. A newline moves to the next line and resets the column
// to 1.
void Lexer::advance(size_t count) {
    for (size_t end = pos_ + count; pos_ < end; ++pos_) {
        char c = text_[pos_];
        if (c == '\n') {
            ++position_.line;
            position_.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++position_.column;
        }
    }
}

// The position is rebuilt by advancing from a token whose offset and position are known, which
// keeps line and column right. The difference is unsigned, so offset must be at or after
// anchor.offset.
void Lexer::seek(const Token& anchor, uint32_t offset) {
    pos_ = anchor.offset;
    position_ = anchor.position;
    advance(offset - anchor.offset);
}

LexError Lexer::error_here(std::string message) const {
    return LexError{std::move(message), position_};
}

bool Lexer::skip_space_and_comments(LexError& error) {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            advance(1);
        } else if (c == '#' || (c == '-' && text_.substr(pos_, 2) == "--")) {
            size_t end = text_.find('\n', pos_);
            advance((end == std::string_view::npos ? text_.size() : end) - pos_);
        } else if (c == '/' && text_.substr(pos_, 2) == "/*") {
            size_t end = text_.find("*/", pos_ + 2);
            if (end == std::string_view::npos) {
                error = error_here("unclosed comment");
                return false;
            }
            advance(end + 2 - pos_);
        } else {
            break;
        }
    }
    return true;
}

bool Lexer::next(Token& token, LexError& error) {
    if (!skip_space_and_comments(error)) {
        return false;
    }
    // Resetting the token clears fields such as reserved that an earlier token may have set.
    token = Token{};
    token.offset = static_cast<uint32_t>(pos_);
    token.position = position_;
    // At the end of the text an End token at offset text size is returned as success, and every
    // later call returns the same.
    if (pos_ >= text_.size()) {
        token.kind = TokenKind::End;
        return true;
    }
    char c = text_[pos_];
    std::string_view rest = text_.substr(pos_);
    if (is_quote(c)) {
        return lex_string(token, 0, error);
    }
    if (is_word_start(c)) {
        if (size_t prefix = string_prefix_length(rest)) {
            return lex_string(token, prefix, error);
        }
        lex_word(token);
        return true;
    }
    // ".5" starts a number, while a lone "." is the Dot operator. Words are tested first, so "e10"
    // is a word.
    if (is_digit(c) || (c == '.' && rest.size() > 1 && is_digit(rest[1]))) {
        lex_number(token);
        return true;
    }
    if (c == '`') {
        return lex_quoted_identifier(token, error);
    }
    if (c == '@') {
        return lex_variable(token, error);
    }
    return lex_operator(token, error);
}

bool Lexer::lex_string(Token& token, size_t prefix_length, LexError& error) {
    std::string_view prefix = text_.substr(pos_, prefix_length);
    bool raw = false;
    bool bytes = false;
    for (char p : prefix) {
        raw = raw || lower_ascii(p) == 'r';
        bytes = bytes || lower_ascii(p) == 'b';
    }
    size_t start = pos_;
    size_t i = pos_ + prefix_length;
    char quote = text_[i];
    // A triple quote is three copies of the opening quote. So '' followed by another character is
    // an empty string, but ''' opens a triple-quoted one.
    bool triple = text_.substr(i, 3) == std::string_view(std::string(3, quote));
    i += triple ? 3 : 1;
    while (true) {
        // Only triple-quoted strings may span lines. Reaching the end of the text is an error
        // either way, reported at the string's start.
        if (i >= text_.size() || (!triple && text_[i] == '\n')) {
            error = error_here("unclosed string literal");
            return false;
        }
        char c = text_[i];
        // Outside raw strings a backslash skips the next byte, so \' does not end the string. A
        // skip past the end is caught by the bounds test at the top of the loop.
        if (c == '\\' && !raw) {
            i += 2;
            continue;
        }
        if (c == '\\' && raw && i + 1 < text_.size() && text_[i + 1] == quote) {
            i += 2;  // a raw string still cannot end at an escaped quote
            continue;
        }
        // Inside a triple-quoted string, a single matching quote is content; only three in a row
        // close it.
        if (c == quote &&
            (!triple || text_.substr(i, 3) == std::string_view(std::string(3, quote)))) {
            i += triple ? 3 : 1;
            break;
        }
        ++i;
    }
    token.kind = bytes ? TokenKind::Bytes : TokenKind::String;
    token.text = text_.substr(start, i - start);
    advance(i - start);
    return true;
}

bool Lexer::lex_quoted_identifier(Token& token, LexError& error) {
    size_t i = pos_ + 1;
    // A backslash skips the next byte, so an escaped backquote does not close the identifier.
    while (i < text_.size() && text_[i] != '`') {
        i += text_[i] == '\\' ? 2 : 1;
    }
    if (i >= text_.size()) {
        error = error_here("unclosed quoted identifier");
        return false;
    }
    if (i == pos_ + 1) {
        error = error_here("empty quoted identifier");
        return false;
    }
    token.kind = TokenKind::QuotedIdentifier;
    token.text = text_.substr(pos_, i + 1 - pos_);
    advance(i + 1 - pos_);
    return true;
}

void Lexer::lex_number(Token& token) {
    size_t i = pos_;
    bool is_float = false;
    if (text_.substr(i, 2) == "0x" || text_.substr(i, 2) == "0X") {
        i += 2;
        while (i < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[i]))) {
            ++i;
        }
    } else {
        while (i < text_.size() && is_digit(text_[i])) {
            ++i;
        }
        if (i < text_.size() && text_[i] == '.') {
            is_float = true;
            ++i;
            while (i < text_.size() && is_digit(text_[i])) {
                ++i;
            }
        }
        // The exponent is taken only when a digit follows the optional sign. "1e5" is a Float, but
        // in "1e" the number is the Integer 1 and "e" is left for the next token.
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) {
                ++j;
            }
            if (j < text_.size() && is_digit(text_[j])) {
                is_float = true;
                i = j;
                while (i < text_.size() && is_digit(text_[i])) {
                    ++i;
                }
            }
        }
    }
    token.kind = is_float ? TokenKind::Float : TokenKind::Integer;
    token.text = text_.substr(pos_, i - pos_);
    advance(i - pos_);
}

void Lexer::lex_word(Token& token) {
    size_t i = pos_;
    while (i < text_.size() && is_word_byte(text_[i])) {
        ++i;
    }
    token.kind = TokenKind::Identifier;
    token.text = text_.substr(pos_, i - pos_);
    // Reserved words still get the Identifier kind; only the flag marks them.
    token.reserved = is_reserved_keyword(token.text);
    advance(i - pos_);
}

bool Lexer::lex_variable(Token& token, LexError& error) {
    bool system = text_.substr(pos_, 2) == "@@";
    size_t i = pos_ + (system ? 2 : 1);
    size_t name_start = i;
    // A backquoted name runs to the next backquote. Without one, i stays at name_start and the "a
    // name must follow" error is raised.
    if (i < text_.size() && text_[i] == '`') {
        size_t close = text_.find('`', i + 1);
        i = close == std::string_view::npos ? i : close + 1;
    } else {
        while (i < text_.size() && is_word_byte(text_[i])) {
            ++i;
        }
    }
    if (i == name_start) {
        error = error_here("a name must follow '@'");
        return false;
    }
    token.kind = system ? TokenKind::SystemVariable : TokenKind::Parameter;
    token.text = text_.substr(pos_, i - pos_);
    advance(i - pos_);
    return true;
}

bool Lexer::lex_operator(Token& token, LexError& error) {
    std::string_view rest = text_.substr(pos_);
    // The first match wins, so the longest-first order of the table makes "<=" beat "<" and "|>"
    // beat "|". rest is never empty here, because next returns End before reaching this point.
    for (const OperatorSpelling& op : kOperators) {
        if (op.text[0] == rest[0] && rest.substr(0, op.text.size()) == op.text) {
            token.kind = op.kind;
            token.text = rest.substr(0, op.text.size());
            advance(op.text.size());
            return true;
        }
    }
    // Printable ASCII characters are quoted in the message; control bytes and UTF-8 bytes get a
    // generic message instead.
    unsigned char c = static_cast<unsigned char>(rest[0]);
    if (c >= 0x20 && c < 0x7F) {
        error = error_here(std::string("unexpected character '") + rest[0] + "'");
    } else {
        error = error_here("unexpected character");
    }
    return false;
}

}  // namespace zelkor::sql
