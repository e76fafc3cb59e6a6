/*
 * Builds JinjaError records from engine failures and provider-scope problems, and formats them.
 * Each record gets a message, the offending line picked out of the template text by its number,
 * and a fixed hint chosen from the message text or the error kind.
 */
#include "core/jinja/error.h"

#include <limits>

#include "core/jinja/text_lines.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kReadFileHint =
    "Check the file path. Relative paths are resolved from the project directory.";
constexpr std::string_view kArgumentsHint = "Check filter arguments and types";
constexpr std::string_view kSyntaxHint =
    "Check Jinja syntax: {{ var }}, {% block %}, {# comment #}";
constexpr std::string_view kUndefinedHint =
    "Check variable name. Available context: config.*, zelkor_*, env.*";
constexpr std::string_view kProviderScopeHint =
    "provider-templated block scalars are left unrendered; move the SQL to a file and load it "
    "with fn::readFile if this cannot be fixed";

// Indexed by ProviderScopeErrorKind.
constexpr std::string_view kProviderScopeTexts[] = {
    ": tab in indentation inside a provider-templated resource; YAML forbids tabs as "
    "indentation, so the extent of the block scalar below it cannot be determined \u2014 use "
    "spaces",
    ": the block scalar's indentation indicator does not match its content; remove the "
    "indicator and let YAML infer it",
    ": a provider-templated block was moved by Jinja whitespace control; remove the `-` from "
    "the surrounding tag",
    ": internal error \u2014 a provider-scope marker names no region",
};

}  // namespace

std::string_view pick_source_line(std::string_view text, uint64_t line_number) {
    const uint64_t wanted = line_number < 1 ? 1 : line_number;
    uint64_t number = 0;
    std::string_view rest = text;
    size_t offset = 0;
    while (!rest.empty()) {
        // Each take_line call consumes one line from rest, and counting stops at the wanted line;
        // a number past the last line falls through to the empty result.
        const TextLine line = take_line(rest, offset);
        if (++number == wanted) return line.content;
    }
    return {};
}

uint32_t cut_to_32_bits(uint64_t value) {
    // Values above the 32-bit maximum saturate at that maximum instead of wrapping, so a huge line
    // number stays huge.
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

std::string format_jinja_error(const JinjaError& error, std::string_view filename) {
    std::string out;
    out.append(filename);
    out += ':' + std::to_string(error.line) + ':' + std::to_string(error.column) + ": error: ";
    out += error.message;
    if (!error.source_line.empty()) {
        // The source line goes under the header with its line number as a gutter, e.g. "  12 |
        // key: {{ x }}".
        out += "\n  " + std::to_string(error.line) + " | ";
        out += error.source_line;
    }
    if (error.hint) {
        out += "\n  suggestion: ";
        out += *error.hint;
    }
    return out;
}

std::optional<std::string> engine_error_hint(std::string_view message, jinja::ErrorKind kind) {
    // A readFile failure gets the path hint whatever its kind, because the message test runs
    // before the switch on the kind.
    if (message.find("readFile:") != std::string_view::npos) return std::string(kReadFileHint);
    switch (kind) {
        case jinja::ErrorKind::kInvalidOperation:
            return std::string(kArgumentsHint);
        case jinja::ErrorKind::kSyntax:
            return std::string(kSyntaxHint);
        case jinja::ErrorKind::kUndefinedValue:
            return std::string(kUndefinedHint);
        default:
            return std::nullopt;
    }
}

JinjaError jinja_error_from_engine_error(std::string_view source, const jinja::Error& error) {
    JinjaError result;
    result.line = error.line;
    result.source_line = std::string(pick_source_line(source, error.line));
    result.message = error.full_message();
    result.hint = engine_error_hint(result.message, error.kind);
    return result;
}

JinjaError jinja_error_from_provider_scope(std::string_view source,
                                           const ProviderScopeError& error) {
    JinjaError result;
    result.message = "line " + std::to_string(error.line);
    // The kind's numeric value indexes kProviderScopeTexts, so the enum order and the array order
    // must stay the same.
    result.message += kProviderScopeTexts[static_cast<size_t>(error.kind)];
    result.source_line = std::string(pick_source_line(source, error.line));
    result.hint = std::string(kProviderScopeHint);
    result.line = cut_to_32_bits(error.line);
    return result;
}

}  // namespace zelkor::core
