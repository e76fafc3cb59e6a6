// Kept apart from error.cpp because it is the one piece of the error record that needs the
// engine's library at link time.
#include "core/jinja/error.h"

namespace zelkor::core {

JinjaError jinja_error_from_engine_error(std::string_view source, const jinja::Error& error) {
    JinjaError result;
    result.line = error.line;
    result.source_line = std::string(pick_source_line(source, error.line));
    result.message = error.full_message();
    result.hint = engine_error_hint(result.message, error.kind);
    return result;
}

}  // namespace zelkor::core
