/*
 * Builds diagnostic lists and prints them. append_error and append_warning add one entry each,
 * append_diagnostics merges in another step's list, and has_errors decides whether the list fails.
 * write_diagnostics sends each entry through write_diagnostic, and diagnostics_text returns that
 * output as a new string.
 */
#include "core/diag.h"

#include <utility>

namespace zelkor::core {

void append_error(Diagnostics& list, std::string message, std::string detail) {
    list.push_back(Diagnostic{std::move(message), std::move(detail), true});
}

void append_warning(Diagnostics& list, std::string message, std::string detail) {
    list.push_back(Diagnostic{std::move(message), std::move(detail), false});
}

void append_diagnostics(Diagnostics& list, Diagnostics more) {
    // When the target is empty, the other list is moved in whole, taking over its buffer instead
    // of moving entries one by one. The resulting contents are the same either way.
    if (list.empty()) {
        list = std::move(more);
        return;
    }
    list.insert(list.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

bool has_errors(const Diagnostics& list) {
    for (const Diagnostic& diagnostic : list) {
        if (diagnostic.is_error) {
            return true;
        }
    }
    return false;
}

std::string_view severity_word(const Diagnostic& diagnostic) {
    // Both views point at string literals, so they stay valid after the diagnostic itself is gone.
    return diagnostic.is_error ? "error" : "warning";
}

void write_diagnostic(const Diagnostic& diagnostic, std::string& out) {
    out += severity_word(diagnostic);
    out += ": ";
    out += diagnostic.message;
    if (!diagnostic.detail.empty()) {
        out += "; ";
        out += diagnostic.detail;
    }
}

void write_diagnostics(const Diagnostics& list, std::string& out) {
    // Two passes over the list are a stable partition (warnings, then errors) without copying
    // or reordering anything.
    for (bool errors : {false, true}) {
        for (const Diagnostic& diagnostic : list) {
            if (diagnostic.is_error == errors) {
                write_diagnostic(diagnostic, out);
                out += '\n';
            }
        }
    }
}

std::string diagnostics_text(const Diagnostics& list) {
    std::string out;
    write_diagnostics(list, out);
    return out;
}

}  // namespace zelkor::core
