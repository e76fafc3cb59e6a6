#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/regex_syntax.h"
#include "base/regex_walk.h"
#include "base/utf8.h"

namespace zelkor::base {

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* match_context = nullptr;
    std::unique_ptr<WalkPricing> pricing;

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
    uint32_t capture_count = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    compiled->pricing = std::make_unique<WalkPricing>(*translated, capture_count);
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

struct RegexMatches::State {
    pcre2_match_data* data = nullptr;
    // The walk's own copy of the limits, carrying its meter.
    pcre2_match_context* context = nullptr;
    std::optional<WalkMeter> meter;

    ~State() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
};

RegexMatches::RegexMatches(const Regex& regex, std::string_view subject, CallAllowance& allowance)
    : regex_(regex), subject_(subject), state_(std::make_unique<State>()) {
    state_->data = pcre2_match_data_create_from_pattern(regex.compiled_->code, nullptr);
    state_->context = pcre2_match_context_copy(regex.compiled_->match_context);
    if (state_->data == nullptr || state_->context == nullptr) throw std::bad_alloc();
    WalkMeter& meter = state_->meter.emplace(*regex.compiled_->pricing, subject, allowance);
    pcre2_set_callout(state_->context, meter.callout(), &meter);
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
