// Sorting diagnostics into categories for editors and fix-it tools. It reads message texts only,
// so its keyword rules are a contract with the texts that the parser, the project merge, the
// evaluation graph and the type checker write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag.h"

namespace zelkor::core {

// In this order; callers see the words of category_word.
enum class DiagnosticCategory {
    kMissingField,
    kTypeMismatch,
    kSyntaxError,
    kJinjaError,
    kMissingConfig,
    kInvalidReference,
    kCircularDep,
    kInvalidResource,  // no rule picks it, but it belongs to the set
    kDuplicateName,
    kReservedName,
    kUnknownProperty,
    kMissingRequired,
    kUnknown,
};

// "missing_field", "type_mismatch", ... "unknown".
std::string_view category_word(DiagnosticCategory category);

struct ClassifiedDiagnostic {
    DiagnosticCategory category = DiagnosticCategory::kUnknown;
    std::string message;
    std::string detail;
    std::vector<std::string> suggestions;  // empty, or the one suggested name
    std::optional<std::string> bad_ref;
    std::optional<std::string> best_match;
    std::optional<std::vector<std::string>> cycle_path;

    bool operator==(const ClassifiedDiagnostic&) const = default;
};

// One entry per diagnostic, same order; warnings are classified too. Severity is not carried.
std::vector<ClassifiedDiagnostic> classify_diagnostics(const Diagnostics& diagnostics);

// Classifies one diagnostic.
ClassifiedDiagnostic classify_diagnostic(const Diagnostic& diagnostic);

// The text the keyword rules look at: the message with a trailing " (in FILE)" removed, the
// contents of single-quoted names blanked (a quote inside a word is an apostrophe and delimits
// nothing), then lower-cased. Names and file names are the user's words, so
// "instanceTemplate" or "Zelkor.template.yaml" must not pick a category.
std::string keyword_text(std::string_view message);

// The first non-empty text between single quotes; an opening quote that is never closed gives
// the rest of the message when that is not empty.
std::optional<std::string_view> first_quoted_name(std::string_view message);

// The text after the first "did you mean '" up to the next single quote.
std::optional<std::string_view> did_you_mean_target(std::string_view message);

// One member of a cycle: cut before its first " (" and trimmed.
std::string_view cycle_path_element(std::string_view piece);

// The names along a cycle message ("circular dependency: a -> b (f.yaml) -> a" gives a, b, a);
// empty when the message has no ":".
std::vector<std::string> cycle_path_of(std::string_view message);

}  // namespace zelkor::core
