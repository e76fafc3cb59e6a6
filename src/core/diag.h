// Diagnostics: the problems found in a user's project, kept as data. Every checking step appends
// to an ordered list and carries on; the caller decides what is fatal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// One problem. It carries no source position: where a place matters it is part of the message.
struct Diagnostic {
    std::string message;  // one plain sentence, no final period
    std::string detail;   // further explanation or advice; empty when there is none
    bool is_error = false;

    bool operator==(const Diagnostic&) const = default;
};

// An ordered list that only grows: entries are appended, never removed or reordered.
using Diagnostics = std::vector<Diagnostic>;

void append_error(Diagnostics& list, std::string message, std::string detail = {});
void append_warning(Diagnostics& list, std::string message, std::string detail = {});

// Joins the list of another step onto the end of `list`, keeping both orders.
void append_diagnostics(Diagnostics& list, Diagnostics more);

// True when at least one entry is an error; warnings never make a result fail.
bool has_errors(const Diagnostics& list);

// "error" or "warning".
std::string_view severity_word(const Diagnostic& diagnostic);

// Appends "<severity>: <message>" and, when the detail is not empty, "; <detail>"; no line break.
void write_diagnostic(const Diagnostic& diagnostic, std::string& out);

// Appends one line per diagnostic, each ended by "\n": all warnings first, then all errors, each
// group in list order. The list itself is not reordered. An empty list appends nothing.
void write_diagnostics(const Diagnostics& list, std::string& out);

// The text of write_diagnostics as a new string (the body of exception messages).
std::string diagnostics_text(const Diagnostics& list);

}  // namespace zelkor::core
