// Keeps the Jinja preprocessor away from text that a provider renders itself: block scalars
// inside resources of provider-templated packages. A line scan of the YAML source (which may
// still be a Jinja template, so it is not parsed) finds those blocks; each is replaced by one
// marker line before rendering and put back, untouched, afterwards. Sources whose layout makes
// the extent of such a block uncertain are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jinja/error.h"
#include "core/jinja/text_lines.h"
#include "core/limits.h"

namespace zelkor::core {

struct LineInfo {
    std::string_view text;        // the line with its terminator
    std::string_view content;     // less a final "\r\n" or "\n"
    std::string_view terminator;  // that "\r\n", "\n", or nothing
    size_t offset = 0;            // of the line's first byte in the source
    size_t indent = 0;            // spaces at the start of the content (tabs not counted)
    bool tab = false;             // not blank, and a tab follows the leading spaces
    bool blank = false;           // empty or all whitespace
    bool comment = false;         // begins with "#" after leading whitespace
};

// The facts of one line of `source`.
LineInfo describe_line(std::string_view source, const TextLine& piece);

// The facts of every line of `source`, in order.
std::vector<LineInfo> scan_lines(std::string_view source);

struct ContentStart {
    size_t offset = 0;   // after the leading spaces and any sequence markers
    size_t markers = 0;  // the number of "- " markers passed over
};

ContentStart line_content_start(std::string_view content);

struct MappingKey {
    std::string_view key;     // trimmed
    size_t value_offset = 0;  // just after the ":"
};

// The mapping key of a line from `start`, or nothing (no ":" that ends a key outside quotes, or
// a comment first).
std::optional<MappingKey> line_mapping_key(std::string_view content, size_t start);

// The outcome of protection. With `protected_text` set, the engine renders that text instead of
// the source; `kept` are views into the source, and `source_line_of` maps each line of the
// protected text (1-based, index 0 unused) to the source line it came from, so that errors the
// engine reports in the protected text can name the line the caller wrote.
struct ProtectOutcome {
    std::optional<ProviderScopeError> error;
    std::optional<std::string> protected_text;
    std::vector<std::string_view> kept;
    std::vector<size_t> source_line_of;
};

ProtectOutcome protect_provider_blocks(std::string_view source,
                                       const std::vector<std::string>& packages);

struct RestoreOutcome {
    std::optional<ProviderScopeError> error;
    bool too_large = false;  // the restored text would pass max_bytes
    std::string text;        // when neither of the above
};

// `max_bytes` is at most kMaxPreprocessedBytes, less when the call can pay for less.
RestoreOutcome restore_provider_blocks(std::string_view rendered,
                                       const std::vector<std::string_view>& kept,
                                       size_t max_bytes = kMaxPreprocessedBytes);

}  // namespace zelkor::core
