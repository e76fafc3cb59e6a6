// Cuts template source into tokens: literal data, the three kinds of delimiters, and the names,
// literals and operators inside tags. Whitespace control and raw blocks are resolved here, so
// the parser sees data tokens already trimmed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/error.h"

namespace zelkor::jinja {

enum class TokenKind : uint8_t {
    kData,
    kVariableBegin,
    kVariableEnd,
    kBlockBegin,
    kBlockEnd,
    kName,
    kString,
    kInteger,
    kFloat,
    kOperator,
    kEnd,
};

struct Token {
    TokenKind kind;
    uint32_t line;
    std::string_view text;  // the source text (data, name, operator, number)
    std::string decoded;    // kString: the value with escapes resolved
    int64_t integer = 0;
    double number = 0;
};

class Lexer;

// The tokens of a source, ending with kEnd, cut as the parser asks for them: a template's
// tokens are never all held at once, which for a template of a million tags would cost tens
// of bytes per token beside its syntax tree. A few tokens behind the current one are kept, so a
// token the parser has just passed stays valid while it uses it.
class TokenStream {
public:
    // `source` must outlive the stream and the tokens' texts. A single trailing line break of
    // the source is not part of the template.
    explicit TokenStream(std::string_view source);
    ~TokenStream();
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;

    // The token `ahead` places after the current one; past the end, the end token.
    const Token& peek(size_t ahead = 0);
    // The current token, moving on unless it is the end token.
    const Token& next();
    // Cuts what the parse did not reach. False, with `error` filled, when the source holds a
    // syntax error of its tokens anywhere: such an error is reported before any error of the
    // grammar, wherever each lies.
    bool finish(Error& error);

private:
    bool buffer(size_t count);

    std::deque<Token> window_;
    size_t current_ = 0;  // index of the current token in window_
    Error lex_error_;
    bool failed_ = false;
    Token end_;
    std::unique_ptr<Lexer> lexer_;
};

}  // namespace zelkor::jinja
