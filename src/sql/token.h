// Tokens of BigQuery's SQL dialect. A token's text is a view into the SQL text, quotes and
// prefixes included, so the text must outlive every token taken from it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelkor::sql {

// A 1-based place in the SQL text; the column counts Unicode scalar values.
struct Position {
    uint32_t line = 1;
    uint32_t column = 1;
};

enum class TokenKind : uint8_t {
    End,
    Identifier,        // bare word, keyword or not (see Token::reserved)
    QuotedIdentifier,  // `...`
    String,            // '...', "...", '''...''', """...""" with optional r prefix
    Bytes,             // the same with a b prefix
    Integer,
    Float,
    Parameter,       // @name
    SystemVariable,  // @@name
    Positional,      // ?
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Dot,
    Semicolon,
    Colon,
    Plus,
    Minus,
    Star,
    Slash,
    Concat,  // ||
    Equal,
    NotEqual,  // != or <>
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    ShiftLeft,
    ShiftRight,
    Ampersand,
    Pipe,
    Caret,
    Tilde,
    Arrow,  // =>
    // |> between the operators of a pipe query
    PipeArrow,
};

struct Token {
    TokenKind kind = TokenKind::End;
    bool reserved = false;  // a bare word that BigQuery reserves
    std::string_view text;
    uint32_t offset = 0;  // byte offset of the token's first byte
    Position position;

    uint32_t end_offset() const { return offset + static_cast<uint32_t>(text.size()); }
};

// Case-insensitive (ASCII) comparison of a word with an upper-case keyword.
bool equals_keyword(std::string_view word, std::string_view upper_keyword);

// True when the bare word is one of BigQuery's reserved keywords.
bool is_reserved_keyword(std::string_view word);

}  // namespace zelkor::sql
