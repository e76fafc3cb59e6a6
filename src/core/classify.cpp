#include "core/classify.h"

#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelkor::core {

namespace {

// Which names a rule reads out of the message.
enum class Extract {
    kNothing,
    kCyclePath,   // cycle_path
    kReference,   // bad_ref, best_match and suggestions
    kBadRef,      // bad_ref only
    kSuggestion,  // best_match and suggestions, no bad_ref
};

// A rule matches when the keyword text contains one of `any` and, when `also_any` is not
// empty, also one of `also_any`. Empty slots end a list.
struct Rule {
    std::array<std::string_view, 3> any;
    std::array<std::string_view, 2> also_any;
    DiagnosticCategory category;
    Extract extract;
};

// The first matching rule wins, so the order settles overlaps: a message with both "is not
// defined" and "did you mean" is a reference problem, and "type ... expected ... mapping" is a
// type mismatch rather than a syntax error.
constexpr Rule kRules[] = {
    {{"circular dependency"}, {}, DiagnosticCategory::kCircularDep, Extract::kCyclePath},
    {{"is not defined"}, {}, DiagnosticCategory::kInvalidReference, Extract::kReference},
    {{"duplicate node name", "defined in both"},
     {},
     DiagnosticCategory::kDuplicateName,
     Extract::kBadRef},
    {{"reserved name"}, {}, DiagnosticCategory::kReservedName, Extract::kNothing},
    {{"runtime"}, {"missing", "required"}, DiagnosticCategory::kMissingField, Extract::kNothing},
    {{"type"}, {"mismatch", "expected"}, DiagnosticCategory::kTypeMismatch, Extract::kNothing},
    {{"jinja", "template"}, {}, DiagnosticCategory::kJinjaError, Extract::kNothing},
    {{"syntax", "indent", "mapping"}, {}, DiagnosticCategory::kSyntaxError, Extract::kNothing},
    {{"config"}, {"missing", "undeclared"}, DiagnosticCategory::kMissingConfig, Extract::kNothing},
    {{"unknown property", "did you mean"},
     {},
     DiagnosticCategory::kUnknownProperty,
     Extract::kSuggestion},
    {{"required"}, {"missing"}, DiagnosticCategory::kMissingRequired, Extract::kNothing},
};

// Indexed by DiagnosticCategory.
constexpr std::string_view kCategoryWords[] = {
    "missing_field",     "type_mismatch",    "syntax_error",     "jinja_error",    "missing_config",
    "invalid_reference", "circular_dep",     "invalid_resource", "duplicate_name", "reserved_name",
    "unknown_property",  "missing_required", "unknown",
};
static_assert(std::size(kCategoryWords) == static_cast<size_t>(DiagnosticCategory::kUnknown) + 1);

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (!word.empty() && text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool rule_matches(const Rule& rule, std::string_view text) {
    if (!contains_any(text, rule.any)) return false;
    return rule.also_any[0].empty() || contains_any(text, rule.also_any);
}

// The type checker ends its messages with " (in FILE)" when it knows the resource's file.
std::string_view without_file_suffix(std::string_view message) {
    const size_t suffix = message.rfind(" (in ");
    if (suffix == std::string_view::npos || !message.ends_with(')')) return message;
    return message.substr(0, suffix);
}

// A byte that belongs to a word: an ASCII letter, digit or "_", or any byte of a non-ASCII
// scalar.
bool is_word_byte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x80 || value == '_' || (value >= '0' && value <= '9') ||
           (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z');
}

// A quote that opens a name stands at a word's start; one that closes it stands at a word's
// end. An apostrophe inside a word (the name it's) is neither, so it cannot pair with the
// quotes around the next name and hide the message's own words between them.
bool opens_name(std::string_view message, size_t quote) {
    return quote == 0 || !is_word_byte(message[quote - 1]);
}
bool closes_name(std::string_view message, size_t quote) {
    return quote + 1 == message.size() || !is_word_byte(message[quote + 1]);
}

// The first quote at or after `from` that `fits`, or npos.
template <typename Fits>
size_t find_quote(std::string_view message, size_t from, Fits fits) {
    for (size_t quote = message.find('\'', from); quote != std::string_view::npos;
         quote = message.find('\'', quote + 1)) {
        if (fits(message, quote)) return quote;
    }
    return std::string_view::npos;
}

// Keeps the quotes so that the words on either side stay apart; an unclosed quote is left as
// it stands, since it may be an apostrophe in plain prose.
std::string without_quoted_names(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    size_t pos = 0;
    while (pos < message.size()) {
        const size_t open = find_quote(message, pos, opens_name);
        if (open == std::string_view::npos) break;
        const size_t close = find_quote(message, open + 1, closes_name);
        if (close == std::string_view::npos) break;
        out.append(message.substr(pos, open + 1 - pos));
        out.push_back('\'');
        pos = close + 1;
    }
    out.append(message.substr(pos));
    return out;
}

// Trims White_Space scalars from both ends, in one forward pass.
std::string_view trim(std::string_view text) {
    size_t first = std::string_view::npos;
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, pos, scalar)) {
            ++pos;  // an invalid byte is not white space
            scalar = 0xFFFD;
        }
        if (base::is_white_space(scalar)) continue;
        if (first == std::string_view::npos) first = start;
        end = pos;
    }
    if (first == std::string_view::npos) return {};
    return text.substr(first, end - first);
}

void set_suggestion(ClassifiedDiagnostic& out, std::string_view message) {
    if (const auto target = did_you_mean_target(message)) {
        out.best_match = std::string(*target);
        out.suggestions.emplace_back(*target);
    }
}

void set_bad_ref(ClassifiedDiagnostic& out, std::string_view message) {
    if (const auto name = first_quoted_name(message)) out.bad_ref = std::string(*name);
}

void extract_fields(Extract extract, std::string_view message, ClassifiedDiagnostic& out) {
    switch (extract) {
        case Extract::kNothing:
            break;
        case Extract::kCyclePath:
            out.cycle_path = cycle_path_of(message);
            break;
        case Extract::kReference:
            set_bad_ref(out, message);
            set_suggestion(out, message);
            break;
        case Extract::kBadRef:
            set_bad_ref(out, message);
            break;
        case Extract::kSuggestion:
            set_suggestion(out, message);
            break;
    }
}

}  // namespace

std::string_view category_word(DiagnosticCategory category) {
    return kCategoryWords[static_cast<size_t>(category)];
}

std::string keyword_text(std::string_view message) {
    return base::to_lower_full(without_quoted_names(without_file_suffix(message)));
}

std::optional<std::string_view> first_quoted_name(std::string_view message) {
    size_t pos = 0;
    for (;;) {
        const size_t open = message.find('\'', pos);
        if (open == std::string_view::npos) return std::nullopt;
        const size_t close = message.find('\'', open + 1);
        if (close == std::string_view::npos) {
            std::string_view rest = message.substr(open + 1);
            if (rest.empty()) return std::nullopt;
            return rest;
        }
        if (close > open + 1) return message.substr(open + 1, close - open - 1);
        pos = close + 1;
    }
}

std::optional<std::string_view> did_you_mean_target(std::string_view message) {
    constexpr std::string_view kPhrase = "did you mean '";
    const size_t phrase = message.find(kPhrase);
    if (phrase == std::string_view::npos) return std::nullopt;
    const size_t start = phrase + kPhrase.size();
    const size_t close = message.find('\'', start);
    if (close == std::string_view::npos) return std::nullopt;
    return message.substr(start, close - start);
}

std::string_view cycle_path_element(std::string_view piece) {
    const size_t paren = piece.find(" (");
    if (paren != std::string_view::npos) piece = piece.substr(0, paren);
    return trim(piece);
}

std::vector<std::string> cycle_path_of(std::string_view message) {
    std::vector<std::string> path;
    const size_t colon = message.find(':');
    if (colon == std::string_view::npos) return path;
    std::string_view rest = trim(message.substr(colon + 1));
    constexpr std::string_view kArrow = " -> ";
    for (;;) {
        const size_t arrow = rest.find(kArrow);
        path.emplace_back(cycle_path_element(rest.substr(0, arrow)));
        if (arrow == std::string_view::npos) break;
        rest = rest.substr(arrow + kArrow.size());
    }
    return path;
}

ClassifiedDiagnostic classify_diagnostic(const Diagnostic& diagnostic) {
    ClassifiedDiagnostic out;
    out.message = diagnostic.message;
    out.detail = diagnostic.detail;
    const std::string text = keyword_text(diagnostic.message);
    for (const Rule& rule : kRules) {
        if (!rule_matches(rule, text)) continue;
        out.category = rule.category;
        extract_fields(rule.extract, diagnostic.message, out);
        return out;
    }
    out.category = DiagnosticCategory::kUnknown;
    return out;
}

std::vector<ClassifiedDiagnostic> classify_diagnostics(const Diagnostics& diagnostics) {
    std::vector<ClassifiedDiagnostic> classified;
    classified.reserve(diagnostics.size());
    for (const Diagnostic& diagnostic : diagnostics) {
        classified.push_back(classify_diagnostic(diagnostic));
    }
    return classified;
}

}  // namespace zelkor::core
