/*
 * Turns an Error into readable text. A fixed table maps each ErrorKind to a short phrase,
 * message() joins that phrase with the free-text detail, and full_message() adds whichever of the
 * template name and line are known.
 */
#include "jinja/error.h"

#include <array>

namespace zelkor::jinja {

namespace {

// Indexed by ErrorKind.
constexpr std::array<std::string_view, 11> kKindTexts = {
    "syntax error",       "undefined value",  "invalid operation", "unknown filter",
    "unknown test",       "unknown function", "unknown method",    "template not found",
    "too many arguments", "missing argument", "limit exceeded",
};

}  // namespace

// The table's eleven texts follow the enum's eleven kinds in order, so a new kind needs its text
// added at the same position.
std::string_view error_kind_text(ErrorKind kind) {
    return kKindTexts[static_cast<size_t>(kind)];
}

std::string Error::message() const {
    std::string text(error_kind_text(kind));
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

std::string Error::full_message() const {
    std::string text = message();
    if (template_name.empty() && line == 0) return text;
    text += " (";
    if (!template_name.empty()) {
        text += "in ";
        text += template_name;
        if (line != 0) text += ", ";
    }
    if (line != 0) {
        text += "line ";
        text += std::to_string(line);
    }
    text += ")";
    return text;
}

}  // namespace zelkor::jinja
