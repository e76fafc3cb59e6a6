// The lexer: turns SQL text into tokens on demand. Comments and white space are skipped.
// The parser may move the lexer back to any byte offset it has seen, which it does to read
// the dashed and digit-led parts of table paths that ordinary tokens would split.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sql/token.h"

namespace zelkor::sql {

struct LexError {
    std::string message;
    Position position;
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token, or an error for text no token can start with (an unclosed string,
    // quoted identifier or comment, a stray character).
    bool next(Token& token, LexError& error);

    // Continue lexing at `offset`, which lies at or after a token the lexer gave (`anchor`).
    void seek(const Token& anchor, uint32_t offset);

    std::string_view text() const { return text_; }

private:
    void advance(size_t count);
    bool skip_space_and_comments(LexError& error);
    bool lex_string(Token& token, size_t prefix_length, LexError& error);
    bool lex_quoted_identifier(Token& token, LexError& error);
    void lex_number(Token& token);
    void lex_word(Token& token);
    bool lex_variable(Token& token, LexError& error);
    bool lex_operator(Token& token, LexError& error);
    LexError error_here(std::string message) const;

    std::string_view text_;
    size_t pos_ = 0;
    Position position_;
};

// True for the bytes an unquoted identifier may contain after its first one.
inline bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace zelkor::sql
