// Errors of the template engine: what kind of failure, its detail, and where it happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelkor::jinja {

// Callers tell failures apart by kind; the detail is free text.
enum class ErrorKind : uint8_t {
    kSyntax,
    kUndefinedValue,
    kInvalidOperation,
    kUnknownFilter,
    kUnknownTest,
    kUnknownFunction,
    kUnknownMethod,
    kTemplateNotFound,
    kTooManyArguments,
    kMissingArgument,
    kLimitExceeded,
};

// The short description of a kind, such as "undefined value".
std::string_view error_kind_text(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::kInvalidOperation;
    std::string detail;
    std::string template_name;  // the template the error happened in
    uint32_t line = 0;          // 1-based; 0 when unknown

    // "<kind text>: <detail>", or the kind text alone when there is no detail.
    std::string message() const;
    // The message followed by " (in <template>, line <n>)" for whatever of the two is known.
    std::string full_message() const;
};

}  // namespace zelkor::jinja
