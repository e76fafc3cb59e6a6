#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/regex_syntax.h"
#include "base/utf8.h"

namespace zelkor::base {

namespace {

// The byte length of the UTF-8 sequence that a valid lead byte starts.
size_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) return 1;
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    return 2;
}

// The work, in steps of the walk budget, that the engine may do in a class without the walk
// seeing the subject position move.
struct ClassPrepayment {
    size_t offset = 0;   // where the class is in the translated pattern
    uint64_t steps = 0;  // paid each time the engine reaches the class
};

// What a walk charges for the classes of a pattern (price_classes): each character that the
// subject position moves forward over costs the test of the pattern's dearest class, and some
// classes cost again each time the engine reaches them.
struct ClassPricing {
    uint64_t steps_per_wide_character = 0;     // from U+0100 up
    uint64_t steps_per_narrow_character = 0;   // below U+0100
    std::vector<ClassPrepayment> prepayments;  // sorted by offset
};

}  // namespace

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* match_context = nullptr;
    ClassPricing pricing;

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

namespace {

// Prices the classes that the engine tests by walking a list, but for those too short to matter
// (kRegexFreeClassUnitsPerByte). Every character that the subject position moves forward over may
// have been tested against any class: one from U+0100 up walks the list of each, one below U+0100
// only that of a class naming a property. What the engine tests at a class before it reaches
// another item, the position not yet moved (the least count of a repetition, and the test that
// fails), is paid for each time it reaches the class.
ClassPricing price_classes(const std::vector<RegexClassCost>& classes) {
    ClassPricing pricing;
    for (const RegexClassCost& cost : classes) {
        const uint64_t units_per_byte = cost.names_property ? cost.list_units : cost.list_units / 2;
        if (units_per_byte < kRegexFreeClassUnitsPerByte) continue;
        const uint64_t per_test = cost.list_units / kRegexClassUnitsPerStep;
        pricing.steps_per_wide_character = std::max(pricing.steps_per_wide_character, per_test);
        if (cost.names_property) {
            pricing.steps_per_narrow_character =
                std::max(pricing.steps_per_narrow_character, per_test);
        }
        const uint64_t prepaid = per_test * (cost.min_count + uint64_t{1});
        if (prepaid > 0) pricing.prepayments.push_back({cost.offset, prepaid});
    }
    return pricing;
}

}  // namespace

std::unique_ptr<Regex> Regex::compile(std::string_view pattern) {
    if (pattern.size() > kRegexMaxPatternBytes) return nullptr;
    const std::optional<TranslatedRegex> translated = translate_regex_pattern(pattern);
    if (!translated) return nullptr;

    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) throw std::bad_alloc();
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    pcre2_set_parens_nest_limit(context.get(), kRegexMaxGroupNesting);

    auto compiled = std::make_unique<Compiled>();
    // UCP makes \w, \d, \s and \b Unicode-aware; DOLLAR_ENDONLY keeps "$" from matching before
    // a final line break; ALT_CIRCUMFLEX lets a multi-line "^" match after a final line break
    // too; AUTO_CALLOUT lets a walk count the steps of all its searches.
    constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY |
                                  PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C |
                                  PCRE2_AUTO_CALLOUT;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()),
                                   translated->pattern.size(), kOptions, &error_code, &error_offset,
                                   context.get());
    // Running out of memory is no fault of the pattern.
    if (compiled->code == nullptr && error_code == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    if (compiled->code == nullptr) return nullptr;

    compiled->match_context = pcre2_match_context_create(nullptr);
    if (compiled->match_context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(compiled->match_context, kRegexMatchLimit);
    pcre2_set_depth_limit(compiled->match_context, kRegexDepthLimit);
    pcre2_set_heap_limit(compiled->match_context, kRegexHeapLimitKiB);
    compiled->pricing = price_classes(translated->classes);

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
// scans far between two items costs as much as the bytes it scanned, plus what the pattern's
// classes cost, where they cost anything (price_classes).
struct WalkBudget {
    uint64_t steps_left = 0;
    size_t last_position = 0;
    const ClassPricing* pricing = nullptr;
};

// The steps paid in advance when the engine reaches the item at `offset` of the pattern.
uint64_t prepaid_steps(const std::vector<ClassPrepayment>& prepayments, size_t offset) {
    const auto found = std::lower_bound(
        prepayments.begin(), prepayments.end(), offset,
        [](const ClassPrepayment& prepayment, size_t at) { return prepayment.offset < at; });
    return found != prepayments.end() && found->offset == offset ? found->steps : 0;
}

// The classes' price for the characters of `passed`, which the position has just moved forward
// over. Neither count nor price can be large enough for the product to wrap: a subject holds
// fewer than 2^40 characters, and a class of a 64 KiB pattern costs under 2^16 steps.
uint64_t passed_character_steps(std::string_view passed, const ClassPricing& pricing) {
    uint64_t wide = 0;
    uint64_t narrow = 0;
    for (const char c : passed) {
        const auto byte = static_cast<unsigned char>(c);
        wide += byte >= 0xC4;  // leads a character from U+0100 up
        narrow += byte < 0x80 || byte == 0xC2 || byte == 0xC3;
    }
    return wide * pricing.steps_per_wide_character + narrow * pricing.steps_per_narrow_character;
}

// The bytes between the last item's position and this one's, which becomes the last.
uint64_t moved_bytes(WalkBudget& budget, size_t position) {
    const size_t last = budget.last_position;
    budget.last_position = position;
    return position > last ? position - last : last - position;
}

// Takes one step and `cost` more from the budget, or ends the search when they are not left.
int charge(WalkBudget& budget, uint64_t cost) {
    if (cost >= budget.steps_left) {
        budget.steps_left = 0;
        return PCRE2_ERROR_CALLOUT;  // ends the search; the walk reports it as failed
    }
    budget.steps_left -= cost + 1;
    return 0;
}

// The callout of a pattern whose classes cost nothing extra.
int count_step(pcre2_callout_block* block, void* data) {
    auto& budget = *static_cast<WalkBudget*>(data);
    return charge(budget, moved_bytes(budget, block->current_position));
}

// The callout of a pattern with priced classes.
int count_priced_step(pcre2_callout_block* block, void* data) {
    auto& budget = *static_cast<WalkBudget*>(data);
    uint64_t cost = prepaid_steps(budget.pricing->prepayments, block->pattern_position);
    const size_t last = budget.last_position;
    if (block->current_position > last) {
        const std::string_view passed(reinterpret_cast<const char*>(block->subject) + last,
                                      block->current_position - last);
        cost += passed_character_steps(passed, *budget.pricing);
    }
    return charge(budget, cost + moved_bytes(budget, block->current_position));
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

RegexMatches::RegexMatches(const Regex& regex, std::string_view subject, CallAllowance& allowance)
    : regex_(regex), allowance_(allowance), subject_(subject), state_(std::make_unique<State>()) {
    state_->data = pcre2_match_data_create_from_pattern(regex.compiled_->code, nullptr);
    state_->context = pcre2_match_context_copy(regex.compiled_->match_context);
    if (state_->data == nullptr || state_->context == nullptr) throw std::bad_alloc();
    state_->budget.steps_left = kRegexWalkStepBase + kRegexWalkStepsPerByte * subject.size();
    const ClassPricing& pricing = regex.compiled_->pricing;
    state_->budget.pricing = &pricing;
    const bool priced = pricing.steps_per_wide_character > 0 || !pricing.prepayments.empty();
    pcre2_set_callout(state_->context, priced ? &count_priced_step : &count_step, &state_->budget);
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
