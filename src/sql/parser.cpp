// Token handling, errors, depth accounting and names: the parser's shared machinery.
#include <string>

#include "sql/limits.h"
#include "sql/parser.h"

namespace zelkor::sql {

// The text is wrapped in single quotes as is, with no escaping.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append("'").append(text).append("'");
    return out;
}

Parser::Parser(std::string_view text, Arena& arena) : lexer_(text), arena_(arena) {}

const Token& Parser::peek(size_t ahead) {
    // tokens_ is a lookahead buffer filled lazily: buffered_ entries are valid, and each peek
    // lexes only as far as ahead. The first lex error is recorded once. Every slot lexed after a
    // failure is a default token at the end of the text, carrying the error's position.
    while (buffered_ <= ahead) {
        Token& slot = tokens_[buffered_];
        LexError lex_error;
        if (failed_ || !lexer_.next(slot, lex_error)) {
            if (!failed_) {
                failed_ = true;
                error_ = ParseError{std::move(lex_error.message), lex_error.position};
            }
            slot = Token{};
            slot.offset = static_cast<uint32_t>(lexer_.text().size());
            slot.position = error_.position;
        }
        ++buffered_;
    }
    return tokens_[ahead];
}

Token Parser::take() {
    peek();
    // The front token becomes previous_ and the rest shift down by one.
    previous_ = tokens_[0];
    if (previous_.kind == TokenKind::End) {
        // The End token is never removed, so any number of takes at the end keep returning it.
        return previous_;  // the end stays in place for every later look
    }
    for (size_t i = 1; i < buffered_; ++i) {
        tokens_[i - 1] = tokens_[i];
    }
    --buffered_;
    return previous_;
}

bool Parser::at(TokenKind kind, size_t ahead) {
    return peek(ahead).kind == kind;
}

bool Parser::at_keyword(std::string_view keyword, size_t ahead) {
    const Token& token = peek(ahead);
    // Only plain Identifier tokens match a keyword, so a quoted name spelled like a keyword does
    // not.
    return token.kind == TokenKind::Identifier && equals_keyword(token.text, keyword);
}

bool Parser::accept(TokenKind kind) {
    if (!at(kind)) {
        return false;
    }
    take();
    return true;
}

bool Parser::accept_keyword(std::string_view keyword) {
    if (!at_keyword(keyword)) {
        return false;
    }
    take();
    return true;
}

bool Parser::accept_keywords(std::initializer_list<std::string_view> keywords) {
    // All-or-nothing: the whole sequence is checked by lookahead before anything is consumed. For
    // {"NOT", "NULL"} against "NOT x", no token is taken.
    size_t i = 0;
    for (std::string_view keyword : keywords) {
        if (!at_keyword(keyword, i++)) {
            return false;
        }
    }
    for (size_t k = 0; k < keywords.size(); ++k) {
        take();
    }
    return true;
}

bool Parser::expect(TokenKind kind, std::string_view what) {
    if (accept(kind)) {
        return true;
    }
    // On a miss the error is recorded and false is returned, so callers can write "if
    // (!expect(...)) return ...".
    return fail_unexpected(what);
}

bool Parser::expect_keyword(std::string_view keyword) {
    if (accept_keyword(keyword)) {
        return true;
    }
    return fail_unexpected(keyword);
}

bool Parser::fail_at(const Token& token, std::string message) {
    // The first error wins: once failed_ is set, later calls only return false, so cascading
    // failures from callers do not replace the original message.
    if (!failed_) {
        failed_ = true;
        error_ = ParseError{std::move(message), token.position};
    }
    return false;
}

bool Parser::fail(std::string message) {
    return fail_at(peek(), std::move(message));
}

bool Parser::fail_unexpected(std::string_view expected) {
    const Token& token = peek();
    std::string message = "expected ";
    message.append(expected).append(" but found ");
    // This produces messages such as "expected ')' but found 'x'" or "expected END but found end
    // of input".
    if (token.kind == TokenKind::End) {
        message.append("end of input");
    } else {
        message.append("'").append(token.text).append("'");
    }
    return fail_at(token, std::move(message));
}

bool Parser::adjacent_to_previous() {
    // True only when no whitespace or other text separates the previous token from the next one.
    return peek().offset == previous_.end_offset();
}

bool Parser::enter() {
    // depth_ is only raised here. The call fails once depth_ exceeds kMaxNestingDepth, and also
    // fails whenever an earlier error has been recorded.
    ++depth_;
    if (depth_ > kMaxNestingDepth) {
        return fail("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    }
    return !failed_;
}

// ---- names ----

bool Parser::at_identifier(size_t ahead) {
    const Token& token = peek(ahead);
    // Quoted identifiers count as names even when their text is a reserved word; plain identifiers
    // count only when not reserved.
    return token.kind == TokenKind::QuotedIdentifier ||
           (token.kind == TokenKind::Identifier && !token.reserved);
}

namespace {

Identifier identifier_of(const Token& token) {
    Identifier id;
    id.offset = token.offset;
    id.position = token.position;
    if (token.kind == TokenKind::QuotedIdentifier) {
        // The first and last characters, the quotes, are dropped; the rest is kept as written.
        id.text = token.text.substr(1, token.text.size() - 2);
        id.quoted = true;
    } else {
        id.text = token.text;
    }
    return id;
}

}  // namespace

bool Parser::parse_identifier(Identifier& out) {
    if (!at_identifier()) {
        // A reserved word gets its own message, naming the word, instead of the generic one.
        if (peek().kind == TokenKind::Identifier) {
            return fail(quoted(peek().text) + " is a reserved keyword");
        }
        return fail_unexpected("an identifier");
    }
    out = identifier_of(take());
    return true;
}

bool Parser::parse_alias(Identifier& out) {
    // After AS a name is required; without AS the alias is optional.
    if (accept_keyword("AS")) {
        return parse_identifier(out);
    }
    if (at_identifier() &&
        !((at_keyword("PIVOT") || at_keyword("UNPIVOT")) && at(TokenKind::LParen, 1))) {
        out = identifier_of(take());
    }
    return true;
}

bool Parser::parse_identifier_list(std::vector<Identifier>& out) {
    // At least one name is required, and the names are separated by commas.
    do {
        Identifier id;
        if (!parse_identifier(id)) {
            return false;
        }
        out.push_back(id);
    } while (accept(TokenKind::Comma));
    return true;
}

bool Parser::parse_path(PathName& out) {
    out.offset = peek().offset;
    out.position = peek().position;
    Identifier first;
    if (!parse_identifier(first)) {
        return false;
    }
    out.parts.push_back(first);
    // After a dot any word is a name, reserved or not (t.all, s.from), and so is a word that
    // begins with a digit (data.144A_FLAG).
    while (!failed_) {
        Identifier part;
        // The dot is taken only together with the name after it; a dot followed by something else
        // ends the path.
        if (at(TokenKind::Dot) &&
            (at(TokenKind::Identifier, 1) || at(TokenKind::QuotedIdentifier, 1))) {
            take();
            out.parts.push_back(identifier_of(take()));
        } else if (accept_digit_led_part(part)) {
            out.parts.push_back(part);
        } else {
            break;
        }
    }
    return !failed_;
}

// A path part after a dot that begins with a digit, such as 144A_FLAG in data.144A_FLAG: the
// lexer reads ".144" as a number, so the part is read from the raw text up to the end of its
// word, and the lexer goes on after it.
bool Parser::accept_digit_led_part(Identifier& out) {
    const Token& next = peek();
    // Only a Float token that starts with '.' and touches the previous token qualifies. For
    // data.144A_FLAG the lexer gives "data" then a number starting ".144".
    if (next.kind != TokenKind::Float || next.text[0] != '.' || !adjacent_to_previous()) {
        return false;
    }
    std::string_view text = lexer_.text();
    // start skips the dot; the part runs to the end of the word, giving 144A_FLAG.
    size_t start = next.offset + 1;
    size_t end = start;
    while (end < text.size() && is_word_byte(text[end])) {
        ++end;
    }
    // next refers into the token buffer, so it is copied before the buffer is reset.
    Token anchor = next;
    out = Identifier{};
    out.text = text.substr(start, end - start);
    out.offset = static_cast<uint32_t>(start);
    out.position = anchor.position;
    // Emptying the buffer and seeking the lexer to end makes the next peek lex the text after the
    // part.
    buffered_ = 0;
    lexer_.seek(anchor, static_cast<uint32_t>(end));
    // previous_ is rewritten to describe the part just read, so that adjacent_to_previous and
    // later position checks see it.
    previous_ = anchor;
    previous_.kind = TokenKind::Identifier;
    previous_.offset = out.offset;
    previous_.text = out.text;
    return true;
}

// Table paths allow what column paths do not: dashed names (my-proj-1.ds.t), path
// parts that begin with a digit (ds.2024_events) and a trailing wildcard (events_*). Those are
// read from the raw text, then the lexer goes on after them.
bool Parser::parse_table_path(PathName& out) {
    std::string_view text = lexer_.text();
    out.offset = peek().offset;
    out.position = peek().position;
    bool first = true;
    while (true) {
        const Token& token = peek();
        Identifier part;
        if (token.kind == TokenKind::QuotedIdentifier) {
            part = identifier_of(take());
        } else if (token.kind == TokenKind::Identifier && (!token.reserved || !first)) {
            part = identifier_of(token);
            size_t end = token.end_offset();
            // Dashes join word runs only without spaces (my-proj.ds.daily-totals): nothing
            // after a table path can begin with a subtraction.
            while (end + 1 < text.size() && text[end] == '-' && is_word_byte(text[end + 1])) {
                end += 1;
                while (end < text.size() && is_word_byte(text[end])) {
                    ++end;
                }
            }
            // A single trailing '*' joins the part, as in events_*.
            if (end < text.size() && text[end] == '*') {
                ++end;
            }
            part.text = text.substr(token.offset, end - token.offset);
            Token anchor = token;
            // The buffered tokens were lexed from the old position, so they are dropped and lexing
            // resumes after the joined text.
            buffered_ = 0;
            lexer_.seek(anchor, static_cast<uint32_t>(end));
            previous_ = anchor;
            previous_.text = part.text;
        } else if (!first && (token.kind == TokenKind::Integer || token.kind == TokenKind::Float) &&
                   is_digit(token.text[0])) {
            // A digit-led part: 2024_events, or 20240101 before a further dot.
            part = identifier_of(token);
            size_t end = token.offset;
            while (end < text.size() && is_word_byte(text[end])) {
                ++end;
            }
            if (end < text.size() && text[end] == '*') {
                ++end;
            }
            part.text = text.substr(token.offset, end - token.offset);
            Token anchor = token;
            buffered_ = 0;
            lexer_.seek(anchor, static_cast<uint32_t>(end));
            previous_ = anchor;
            previous_.text = part.text;
        } else if (first) {
            // Reached only when the first token is not a usable name; parse_identifier then
            // records why, reserved or missing, and returns false.
            return parse_identifier(part);
        } else {
            return fail_unexpected("a name after '.'");
        }
        out.parts.push_back(part);
        first = false;
        if (at(TokenKind::Dot)) {
            take();
            continue;
        }
        // ".5abc" lexes as a number; in a path it is a dot and a digit-led part.
        const Token& next = peek();
        // For ds.2024_events the lexer reads ".2024" as one number. Seeking past the dot lets the
        // next pass lex "2024" and take the digit-led branch.
        if (next.kind == TokenKind::Float && next.text[0] == '.' && adjacent_to_previous()) {
            Token anchor = next;
            buffered_ = 0;
            lexer_.seek(anchor, anchor.offset + 1);
            continue;
        }
        return true;
    }
}

bool Parser::skip_balanced() {
    // The call does nothing unless it is at an opener, and the first pass then consumes that
    // opener.
    if (!at(TokenKind::LParen) && !at(TokenKind::LBracket) && !at(TokenKind::Less)) {
        return true;
    }
    int depth = 0;
    do {
        const Token& token = peek();
        // '(', '[' and '<' are counted together and are not matched by kind, so "(>" closes as a
        // balanced pair.
        switch (token.kind) {
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::Less:
                ++depth;
                break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::Greater:
                --depth;
                break;
            case TokenKind::ShiftRight:
                // '>>' lexes as one token but closes two levels, as in ARRAY<STRUCT<a INT64>>.
                depth -= 2;
                break;
            case TokenKind::End:
                // End of input inside an open group fails with "expected ')'" whichever opener is
                // unclosed.
                return fail_unexpected("')'");
            default:
                break;
        }
        take();
    } while (depth > 0);
    return !failed_;
}

// A type: a name, optionally with <...> parameters and (...) sizes, e.g. ARRAY<STRUCT<a INT64>>,
// NUMERIC(10, 2), STRING(20) COLLATE 'und:ci' is left to the caller.
bool Parser::skip_type() {
    // Only the token kind is checked, so a reserved word is accepted as a type name.
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) {
        return fail_unexpected("a type");
    }
    take();
    // Angle parameters are skipped before parenthesised sizes. The reverse order, as in
    // NUMERIC(10)<x>, leaves the '<' unread.
    if (at(TokenKind::Less) && !skip_balanced()) {
        return false;
    }
    if (at(TokenKind::LParen) && !skip_balanced()) {
        return false;
    }
    return true;
}

}  // namespace zelkor::sql
