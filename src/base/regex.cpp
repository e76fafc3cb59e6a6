#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>
#include <string>

#include "base/limits.h"
#include "base/utf8.h"

namespace zelkor::base {

namespace {

bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
    return text.substr(at).starts_with(prefix);
}

// The byte length of the UTF-8 sequence that a valid lead byte starts.
size_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) return 1;
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    return 2;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Escapes that only a backtracking engine has: backreferences (\1, \g, \k), the match-start
// reset \K, and \C, which can split a UTF-8 sequence.
bool escape_is_unsupported(char escaped) {
    return (escaped >= '1' && escaped <= '9') || escaped == 'g' || escaped == 'k' ||
           escaped == 'K' || escaped == 'C';
}

// Skips an escape starting at the backslash at `at`; returns the offset after it. \Q...\E
// quotes everything up to \E, and \x{..}, \o{..}, \p{..}, \P{..}, \N{..} take a braced
// argument whose digits must not be read as a counted repetition.
size_t skip_escape(std::string_view pattern, size_t at) {
    if (at + 1 >= pattern.size()) return pattern.size();
    const char escaped = pattern[at + 1];
    if (escaped == 'Q') {
        const size_t end = pattern.find("\\E", at + 2);
        return end == std::string_view::npos ? pattern.size() : end + 2;
    }
    constexpr std::string_view kBraced = "xopPN";
    if (kBraced.find(escaped) != std::string_view::npos && at + 2 < pattern.size() &&
        pattern[at + 2] == '{') {
        const size_t end = pattern.find('}', at + 3);
        return end == std::string_view::npos ? pattern.size() : end + 1;
    }
    return at + 2;
}

// Skips a character class starting at the "[" at `at`; returns the offset after its "]". Inside
// a class nothing is a group or a quantifier, and digits after a backslash are octal codes.
size_t skip_class(std::string_view pattern, size_t at) {
    size_t i = at + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is literal
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\') {
            i = skip_escape(pattern, i);
        } else if (c == '[' && i + 1 < pattern.size() &&
                   (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char kind[] = {pattern[i + 1], ']', '\0'};
            const size_t end = pattern.find(kind, i + 2);
            i = end == std::string_view::npos ? pattern.size() : end + 2;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return i;
}

// The group openings of a backtracking engine: verbs and alpha assertions "(*", look-ahead and
// look-behind, atomic groups, recursion and subroutine calls, conditionals, callouts and named
// backreferences.
bool group_is_unsupported(std::string_view pattern, size_t at) {
    if (starts_with_at(pattern, at, "(*")) return true;
    if (!starts_with_at(pattern, at, "(?") || at + 2 >= pattern.size()) return false;
    const char kind = pattern[at + 2];
    const char after = at + 3 < pattern.size() ? pattern[at + 3] : '\0';
    switch (kind) {
        case '=':
        case '!':
        case '>':
        case '(':
        case 'C':
        case 'R':
        case '&':
        case '*':
            return true;
        case '<':
            return after == '=' || after == '!' || after == '*';
        case 'P':
            return after == '=' || after == '>';
        case '+':
        case '-':
            return is_digit(after);
        default:
            return is_digit(kind);
    }
}

// A counted repetition {n}, {n,} or {n,m} at `at`; sets `end` after its "}".
bool is_counted_repetition(std::string_view pattern, size_t at, size_t& end) {
    size_t i = at + 1;
    const size_t first_digits = i;
    while (i < pattern.size() && is_digit(pattern[i])) ++i;
    if (i == first_digits) return false;
    if (i < pattern.size() && pattern[i] == ',') {
        ++i;
        while (i < pattern.size() && is_digit(pattern[i])) ++i;
    }
    if (i >= pattern.size() || pattern[i] != '}') return false;
    end = i + 1;
    return true;
}

// What the previous token was, for telling a lazy "?" and a possessive "+" from new repetitions.
enum class AfterToken { kAtom, kRepetition, kLazyRepetition };

}  // namespace

bool uses_unsupported_regex_syntax(std::string_view pattern) {
    AfterToken after = AfterToken::kAtom;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size() && escape_is_unsupported(pattern[i + 1])) return true;
            i = skip_escape(pattern, i);
            after = AfterToken::kAtom;
        } else if (c == '[') {
            i = skip_class(pattern, i);
            after = AfterToken::kAtom;
        } else if (c == '(') {
            if (group_is_unsupported(pattern, i)) return true;
            if (starts_with_at(pattern, i, "(?#")) {
                const size_t end = pattern.find(')', i);
                i = end == std::string_view::npos ? pattern.size() : end + 1;
            } else {
                // The "?" of a group opening is not a repetition.
                i += starts_with_at(pattern, i, "(?") ? 2 : 1;
            }
            after = AfterToken::kAtom;
        } else if (c == '*' || c == '+' || c == '?') {
            if (after != AfterToken::kAtom && c == '+') return true;  // possessive
            after = after == AfterToken::kRepetition && c == '?' ? AfterToken::kLazyRepetition
                                                                 : AfterToken::kRepetition;
            ++i;
        } else if (size_t end = 0; c == '{' && is_counted_repetition(pattern, i, end)) {
            i = end;
            after = AfterToken::kRepetition;
        } else {
            ++i;
            after = AfterToken::kAtom;
        }
    }
    return false;
}

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* match_context = nullptr;

    ~Compiled() {
        pcre2_match_context_free(match_context);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::unique_ptr<Compiled> compiled, size_t capture_count, bool pattern_is_empty)
    : compiled_(std::move(compiled)),
      capture_count_(capture_count),
      pattern_is_empty_(pattern_is_empty) {}

Regex::~Regex() = default;

std::unique_ptr<Regex> Regex::compile(std::string_view pattern) {
    if (pattern.size() > kRegexMaxPatternBytes) return nullptr;
    if (uses_unsupported_regex_syntax(pattern)) return nullptr;

    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) throw std::bad_alloc();
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    pcre2_set_parens_nest_limit(context.get(), kRegexMaxGroupNesting);

    auto compiled = std::make_unique<Compiled>();
    // UCP makes \w, \d, \s and \b Unicode-aware; DOLLAR_ENDONLY keeps "$" from matching before
    // a final line break; AUTO_CALLOUT lets a walk count the steps of all its searches.
    constexpr uint32_t kOptions =
        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kOptions, &error_code, &error_offset, context.get());
    // Running out of memory is no fault of the pattern.
    if (compiled->code == nullptr && error_code == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    if (compiled->code == nullptr) return nullptr;

    compiled->match_context = pcre2_match_context_create(nullptr);
    if (compiled->match_context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(compiled->match_context, kRegexMatchLimit);
    pcre2_set_depth_limit(compiled->match_context, kRegexDepthLimit);
    pcre2_set_heap_limit(compiled->match_context, kRegexHeapLimitKiB);

    uint32_t capture_count = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    return std::unique_ptr<Regex>(new Regex(std::move(compiled), capture_count, pattern.empty()));
}

std::optional<size_t> Regex::group_number(std::string_view name) const {
    // The engine reads the name up to a NUL byte; no group name holds one.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(name);
    const int number = pcre2_substring_number_from_name(
        compiled_->code, reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0) return std::nullopt;
    return static_cast<size_t>(number);
}

namespace {

// The work one walk may still do. Work is counted at every pattern item the engine reaches: one
// step, plus the distance the subject position moved since the last item, so a repetition that
// scans far between two items costs as much as the bytes it scanned.
struct WalkBudget {
    uint64_t steps_left = 0;
    size_t last_position = 0;
};

int count_step(pcre2_callout_block* block, void* data) {
    auto& budget = *static_cast<WalkBudget*>(data);
    const size_t position = block->current_position;
    const uint64_t moved = position > budget.last_position ? position - budget.last_position
                                                           : budget.last_position - position;
    budget.last_position = position;
    if (moved >= budget.steps_left) {
        budget.steps_left = 0;
        return PCRE2_ERROR_CALLOUT;  // ends the search; the walk reports it as failed
    }
    budget.steps_left -= moved + 1;
    return 0;
}

}  // namespace

struct RegexMatches::State {
    pcre2_match_data* data = nullptr;
    // The walk's own copy of the limits, carrying the work budget of this walk.
    pcre2_match_context* context = nullptr;
    WalkBudget budget;

    ~State() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
};

RegexMatches::RegexMatches(const Regex& regex, std::string_view subject)
    : regex_(regex), subject_(subject), state_(std::make_unique<State>()) {
    state_->data = pcre2_match_data_create_from_pattern(regex.compiled_->code, nullptr);
    state_->context = pcre2_match_context_copy(regex.compiled_->match_context);
    if (state_->data == nullptr || state_->context == nullptr) throw std::bad_alloc();
    state_->budget.steps_left = kRegexWalkStepBase + kRegexWalkStepsPerByte * subject.size();
    pcre2_set_callout(state_->context, &count_step, &state_->budget);
    // Checked once here, so that each search can skip the check: checking on every search of
    // a walk would make the walk quadratic.
    if (!is_valid_utf8(subject)) {
        failed_ = true;
        done_ = true;
    }
}

RegexMatches::~RegexMatches() = default;

bool RegexMatches::search_from(size_t start) {
    const int result =
        pcre2_match(regex_.compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject_.data()),
                    subject_.size(), start, PCRE2_NO_UTF_CHECK, state_->data, state_->context);
    if (result > 0) return true;
    // Running out of memory is no fault of the pattern or the subject.
    if (result == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    // No match ends the walk normally; anything else (a limit) is a failed walk.
    if (result != PCRE2_ERROR_NOMATCH) failed_ = true;
    return false;
}

bool RegexMatches::next() {
    while (!done_) {
        if (position_ > subject_.size() || !search_from(position_)) {
            done_ = true;
            break;
        }
        const RegexSpan found = match();
        bool skip = false;
        if (found.begin == found.end) {
            skip = previous_end_ == found.begin;
            // Step over one whole character, so a search never starts inside a UTF-8 sequence.
            position_ = found.end < subject_.size()
                            ? found.end + utf8_sequence_length(subject_[found.end])
                            : subject_.size() + 1;
        } else {
            position_ = found.end;
        }
        previous_end_ = found.end;
        if (!skip) return true;
    }
    return false;
}

RegexSpan RegexMatches::match() const {
    return *group(0);
}

std::optional<RegexSpan> RegexMatches::group(size_t index) const {
    if (index > regex_.capture_count_) return std::nullopt;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(state_->data);
    const PCRE2_SIZE begin = offsets[2 * index];
    const PCRE2_SIZE end = offsets[2 * index + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET) return std::nullopt;
    return RegexSpan{begin, end};
}

}  // namespace zelkor::base
