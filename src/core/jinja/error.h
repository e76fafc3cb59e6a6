// Every failure of the Jinja preprocessing reaches its callers as one JinjaError: a message, the
// offending line of the template text, an optional fixed hint, and a position. Callers show it
// in its short form (the message) or its long form (format_jinja_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jinja/error.h"

namespace zelkor::core {

struct JinjaError {
    std::string message;
    std::string source_line;  // the named line of the template text, without its line break
    std::optional<std::string> hint;
    uint32_t line = 0;  // 1-based; 0 when unknown
    uint32_t column = 0;
};

// A problem found while protecting or restoring provider-templated block scalars.
enum class ProviderScopeErrorKind : uint8_t {
    TabInIndentation,
    IndentIndicatorMismatch,
    MovedByWhitespaceControl,
    UnknownRegionMarker,
};

struct ProviderScopeError {
    ProviderScopeErrorKind kind = ProviderScopeErrorKind::TabInIndentation;
    size_t line = 0;  // 1-based
};

// The line with 1-based number `line_number` of the text, without its line break; numbers 0 and
// 1 both name the first line. Empty when the text has fewer lines.
std::string_view pick_source_line(std::string_view text, uint64_t line_number);

// Numbers are cut to 32 bits the way a record position is stored.
uint32_t cut_to_32_bits(uint64_t value);

// The long form: "{file}:{line}:{column}: error: {message}", then the source line and the
// suggestion when present, without a final line break.
std::string format_jinja_error(const JinjaError& error, std::string_view filename);

// A failure of compiling or rendering `source` (the text as the caller gave it).
JinjaError jinja_error_from_engine_error(std::string_view source, const jinja::Error& error);

// The fixed hint for an engine error with this message and kind, or none.
std::optional<std::string> engine_error_hint(std::string_view message, jinja::ErrorKind kind);

// A provider-scope problem; the source line is taken from `source` even when the line number
// counts lines of the rendered output.
JinjaError jinja_error_from_provider_scope(std::string_view source,
                                           const ProviderScopeError& error);

}  // namespace zelkor::core
