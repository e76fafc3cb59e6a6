// Cuts template source into tokens: literal data, the three kinds of delimiters, and the names,
// literals and operators inside tags. Whitespace control and raw blocks are resolved here, so
// the parser sees data tokens already trimmed.
#pragma once

#include <cstdint>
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

// Tokens of `source` (which must outlive them), ending with kEnd; or a syntax error.
// A single trailing line break of the source is not part of the template.
bool tokenize(std::string_view source, std::vector<Token>& tokens, Error& error);

}  // namespace zelkor::jinja
