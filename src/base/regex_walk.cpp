#include "base/regex_walk.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <new>
#include <optional>

#include "base/limits.h"
#include "base/utf8.h"

namespace zelkor::base {

namespace {

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether a lead byte starts a character from U+0100 up (0xC4 leads U+0100).
bool leads_wide_character(char lead) {
    return static_cast<unsigned char>(lead) >= 0xC4;
}

// The characters of valid UTF-8 text, and those of them from U+0100 up.
struct CharacterCounts {
    uint64_t all = 0;
    uint64_t wide = 0;
};

CharacterCounts count_characters(std::string_view text) {
    CharacterCounts counts;
    for (const char c : text) {
        counts.all += !is_continuation_byte(c);
        counts.wide += leads_wide_character(c);
    }
    return counts;
}

// The number of characters in `text`, counted only up to `limit`.
uint64_t count_up_to(std::string_view text, uint64_t limit) {
    uint64_t count = 0;
    for (size_t i = 0; i < text.size() && count < limit; ++i)
        count += !is_continuation_byte(text[i]);
    return count;
}

// The byte offset in `text` after `count` characters, or its size when it holds fewer.
size_t advance_characters(std::string_view text, uint64_t count) {
    size_t i = 0;
    for (; i < text.size() && count > 0; --count) i += utf8_sequence_length(text[i]);
    return std::min(i, text.size());
}

// The White_Space characters that the engine's \s adds to the separators (\h and \v).
constexpr CodePointRange kPerlSpaceExtras[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},
    {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200A}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Adds to `set` the code points of a named class, as the engine reads it with Unicode classes on:
// \d the decimal digits, \s the separators and the white space of \h and \v, \w the letters, the
// numbers and "_".
void add_named_class(USet* set, const RegexNamedClass& named) {
    USet* members = uset_openEmpty();
    if (members == nullptr) throw std::bad_alloc();
    UErrorCode status = U_ZERO_ERROR;
    using Kind = RegexNamedClass::Kind;
    switch (named.kind) {
        case Kind::kDigit:
            uset_applyIntPropertyValue(members, UCHAR_GENERAL_CATEGORY_MASK, U_GC_ND_MASK, &status);
            break;
        case Kind::kSpace:
            uset_applyIntPropertyValue(members, UCHAR_GENERAL_CATEGORY_MASK, U_GC_Z_MASK, &status);
            for (const CodePointRange& range : kPerlSpaceExtras) {
                uset_addRange(members, static_cast<UChar32>(range.first),
                              static_cast<UChar32>(range.last));
            }
            break;
        case Kind::kWord:
            uset_applyIntPropertyValue(members, UCHAR_GENERAL_CATEGORY_MASK,
                                       U_GC_L_MASK | U_GC_N_MASK, &status);
            uset_add(members, '_');
            break;
        case Kind::kCategories:
            uset_applyIntPropertyValue(members, UCHAR_GENERAL_CATEGORY_MASK,
                                       static_cast<int32_t>(named.value), &status);
            break;
        case Kind::kScript:
            uset_applyIntPropertyValue(members, UCHAR_SCRIPT, static_cast<int32_t>(named.value),
                                       &status);
            break;
    }
    // The property data is built into the library: only a failed allocation can refuse it.
    if (U_FAILURE(status)) {
        uset_close(members);
        throw std::bad_alloc();
    }
    if (named.negated) uset_complement(members);
    uset_addAll(set, members);
    uset_close(members);
}

USet* build_set(const RegexCharacterSet& characters) {
    USet* set = uset_openEmpty();
    if (set == nullptr) throw std::bad_alloc();
    for (const CodePointRange& range : characters.ranges) {
        uset_addRange(set, static_cast<UChar32>(range.first), static_cast<UChar32>(range.last));
    }
    try {
        // A class may name one property many times; each is added once.
        std::vector<RegexNamedClass> added;
        for (const RegexNamedClass& named : characters.named) {
            const auto same = [&](const RegexNamedClass& other) {
                return other.kind == named.kind && other.negated == named.negated &&
                       other.value == named.value;
            };
            if (std::any_of(added.begin(), added.end(), same)) continue;
            added.push_back(named);
            add_named_class(set, named);
        }
    } catch (...) {
        uset_close(set);
        throw;
    }
    if (characters.negated) uset_complement(set);
    uset_freeze(set);
    return set;
}

// The code points below U+0100 of a set, as a bitmap.
std::array<uint64_t, 4> narrow_members(const USet* set) {
    std::array<uint64_t, 4> bits{};
    for (UChar32 c = 0; c < 0x100; ++c) {
        if (uset_contains(set, c)) bits[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return bits;
}

}  // namespace

// A class is priced when its test costs kRegexFreeClassUnitsPerByte list units or more for each
// byte of the character tested (at least two bytes for a character from U+0100 up, one for any
// character when the class names a property).
WalkPricing::WalkPricing(const TranslatedRegex& translated, size_t capture_count) {
    callout_steps_ = kRegexCalloutSteps + capture_count / kRegexGroupsPerStep;
    std::vector<uint32_t> set_slots(translated.sets.size(), kNoSet);
    std::vector<size_t> offsets;
    try {
        for (const RegexCharacterItem& item : translated.items) {
            const uint64_t units_per_byte =
                item.names_property ? item.list_units : item.list_units / 2;
            const bool priced = units_per_byte >= kRegexFreeClassUnitsPerByte;
            if (!priced && item.min_count < kRegexScanMinCount) continue;
            ItemPrice price;
            price.min_count = item.min_count;
            price.max_count = item.max_count;
            price.lazy = item.lazy;
            price.priced = priced;
            price.wide_test_steps = item.list_units / kRegexClassUnitsPerStep;
            price.narrow_test_steps = item.names_property ? price.wide_test_steps : 0;
            if (item.lazy && priced) {
                lazy_wide_steps_ = std::max(lazy_wide_steps_, price.wide_test_steps);
                lazy_narrow_steps_ = std::max(lazy_narrow_steps_, price.narrow_test_steps);
            }
            // An item that tests one character at most needs no run to be priced.
            if (item.max_count > 1) {
                uint32_t& slot = set_slots[item.set];
                if (slot == kNoSet) {
                    slot = static_cast<uint32_t>(sets_.size());
                    sets_.push_back(build_set(translated.sets[item.set]));
                }
                price.set = slot;
                price.narrow_members = narrow_members(sets_[slot]);
            }
            items_.push_back(price);
            offsets.push_back(item.offset);
        }
    } catch (...) {
        for (USet* set : sets_) uset_close(set);
        throw;
    }
    if (items_.empty()) return;
    const size_t words = translated.pattern.size() / 64 + 1;
    item_index_.bits.assign(words, 0);
    item_index_.before.assign(words, 0);
    for (const size_t offset : offsets)
        item_index_.bits[offset >> 6] |= uint64_t{1} << (offset & 63);
    uint32_t before = 0;
    for (size_t word = 0; word < words; ++word) {
        item_index_.before[word] = before;
        before += static_cast<uint32_t>(std::popcount(item_index_.bits[word]));
    }
}

uint32_t WalkPricing::item_at(size_t offset) const {
    const size_t word = offset >> 6;
    if (word >= item_index_.bits.size()) return kNoItem;
    const uint64_t bits = item_index_.bits[word];
    const uint64_t bit = uint64_t{1} << (offset & 63);
    if ((bits & bit) == 0) return kNoItem;
    return item_index_.before[word] + static_cast<uint32_t>(std::popcount(bits & (bit - 1)));
}

WalkPricing::~WalkPricing() {
    for (USet* set : sets_) uset_close(set);
}

WalkMeter::WalkMeter(const WalkPricing& pricing, std::string_view subject, CallAllowance& allowance)
    : pricing_(pricing), subject_(subject), allowance_(allowance) {
    const uint64_t bytes = subject.size();
    steps_left_ = kRegexWalkFreeSteps + kRegexWalkFreeStepsPerByte * bytes;
    const uint64_t bound = kRegexWalkStepBase + kRegexWalkStepsPerByte * bytes;
    draw_left_ = bound > steps_left_ ? bound - steps_left_ : 0;
    runs_.resize(pricing.items_.size());
}

WalkMeter::Callout WalkMeter::callout() const {
    const bool lazy_classes = pricing_.lazy_wide_steps_ > 0 || pricing_.lazy_narrow_steps_ > 0;
    return pricing_.prices_items() || lazy_classes ? &count_item_step : &count_step;
}

// Takes `steps` from what is left, drawing from the call's allowance when that runs out; false
// (the walk then ends) when neither the walk's bound nor the allowance can pay for them. Walks
// draw only down to the share kept for the call's other work (kRegexAllowanceKeptDivisor).
bool WalkMeter::charge(uint64_t steps) {
    if (steps <= steps_left_) {
        steps_left_ -= steps;
        return true;
    }
    const uint64_t needed = steps - steps_left_;
    const uint64_t wanted = std::min(std::max(needed, kRegexWalkDrawUnits), draw_left_);
    const uint64_t kept = allowance_.granted() / kRegexAllowanceKeptDivisor;
    const uint64_t drawn = wanted >= needed ? allowance_.draw_keeping(wanted, kept) : 0;
    draw_left_ -= drawn;
    if (drawn < needed) {
        allowance_.note_refusal();
        steps_left_ = 0;
        draw_left_ = 0;
        return false;
    }
    steps_left_ += drawn - steps;
    return true;
}

// The bytes between the last callout's position and this one's, which becomes the last.
uint64_t WalkMeter::moved_bytes(size_t position) {
    const size_t last = last_position_;
    last_position_ = position;
    return position > last ? position - last : last - position;
}

// The callout of a pattern whose items cost nothing beyond their step.
int WalkMeter::count_step(pcre2_callout_block* block, void* data) {
    auto& meter = *static_cast<WalkMeter*>(data);
    const uint64_t steps =
        meter.pricing_.callout_steps_ + meter.moved_bytes(block->current_position);
    return meter.charge(steps) ? 0 : PCRE2_ERROR_CALLOUT;
}

// The callout of a pattern with priced items.
int WalkMeter::count_item_step(pcre2_callout_block* block, void* data) {
    auto& meter = *static_cast<WalkMeter*>(data);
    const WalkPricing& pricing = meter.pricing_;
    const size_t position = block->current_position;
    uint64_t steps = pricing.callout_steps_;
    if ((pricing.lazy_wide_steps_ > 0 || pricing.lazy_narrow_steps_ > 0) &&
        position > meter.last_position_) {
        const CharacterCounts passed = count_characters(
            meter.subject_.substr(meter.last_position_, position - meter.last_position_));
        steps += passed.wide * pricing.lazy_wide_steps_ +
                 (passed.all - passed.wide) * pricing.lazy_narrow_steps_;
    }
    steps += meter.moved_bytes(position);
    const uint32_t item = pricing.item_at(block->pattern_position);
    if (item != WalkPricing::kNoItem) steps += meter.item_steps(item, position);
    return meter.charge(steps) ? 0 : PCRE2_ERROR_CALLOUT;
}

// Whether the character at `position` is in the item's set: the engine's first test there, which
// most often ends the item at once. Below U+0100 a bitmap answers.
bool WalkMeter::in_set(const WalkPricing::ItemPrice& item, size_t position) const {
    const auto lead = static_cast<unsigned char>(subject_[position]);
    if (lead < 0x80) return (item.narrow_members[lead >> 6] >> (lead & 63) & 1) != 0;
    size_t next = position;
    char32_t code = 0;
    decode_utf8(subject_, next, code);  // the subject is valid UTF-8
    if (code < 0x100) return (item.narrow_members[code >> 6] >> (code & 63) & 1) != 0;
    return uset_contains(pricing_.sets_[item.set], static_cast<UChar32>(code)) != 0;
}

// What the engine does at an item reached at `position`, beyond the step. It tests the
// characters from there until one does not match or it has its count (its least count when
// lazy); it fails inside the item when fewer than the least count match. Charged: the class
// tests of a priced item, and a scan that fails inside the item with the class tests it made.
uint64_t WalkMeter::item_steps(uint32_t index, size_t position) {
    const WalkPricing::ItemPrice& item = pricing_.items_[index];
    if (position >= subject_.size()) return 0;
    if (item.set == WalkPricing::kNoSet) {
        return leads_wide_character(subject_[position]) ? item.wide_test_steps
                                                        : item.narrow_test_steps;
    }
    const bool outside = !in_set(item, position);
    // A greedy priced item tests up to its most; otherwise only whether the least count is
    // there matters.
    const uint64_t needed = item.priced && !item.lazy ? item.max_count : item.min_count;
    const Run empty{position, position, true, true, false};
    const Run& run = outside ? empty : run_from(index, position, needed);
    const std::string_view rest = subject_.substr(position, run.end - position);
    const uint64_t matching =
        rest.size() < item.min_count ? rest.size() : count_up_to(rest, item.min_count);
    const size_t after_run =
        run.end < subject_.size() ? utf8_sequence_length(subject_[run.end]) : 0;  // the failed test
    if (matching < item.min_count) {
        const size_t tested = rest.size() + after_run;
        return tested / kRegexScanBytesPerStep +
               tested_steps(item, position, position + tested, run);
    }
    if (!item.priced) return 0;
    // The item matches: the position moves over what it took, which the next callout charges,
    // but the class tests of those characters are charged here.
    size_t tested = advance_characters(rest, item.lazy ? item.min_count : item.max_count);
    if (tested == rest.size() && !item.lazy) tested += after_run;
    return tested_steps(item, position, position + tested, run);
}

// The class tests of the characters [from, to).
uint64_t WalkMeter::tested_steps(const WalkPricing::ItemPrice& item, size_t from, size_t to,
                                 const Run& run) const {
    // Where only wide characters cost, a run without any costs nothing but the character after.
    if (item.narrow_test_steps == 0 && !run.has_wide) from = std::max(from, std::min(to, run.end));
    const CharacterCounts counts = count_characters(subject_.substr(from, to - from));
    return counts.wide * item.wide_test_steps + (counts.all - counts.wide) * item.narrow_test_steps;
}

// The run of the item's characters from `position`, known at least until `needed` characters
// have matched or the run has ended.
const WalkMeter::Run& WalkMeter::run_from(uint32_t index, size_t position, uint64_t needed) {
    Run& run = runs_[index];
    const USet* set = pricing_.sets_[pricing_.items_[index].set];
    // Enough is known when the run has ended or holds `needed` characters of four bytes.
    const auto known = [&] { return run.closed || (run.end - position) / 4 >= needed; };
    if (run.valid && run.begin <= position && position <= run.end) {
        if (!known()) extend_run(run, set, needed);
        return run;
    }
    // A run that ends where the one seen last begins continues it.
    const bool before_last = run.valid && position < run.begin;
    const Run last = run;
    run = Run{position, position, false, true, false};
    if (before_last) {
        const size_t gap = last.begin - position;
        const std::string_view head = subject_.substr(position, gap);
        const auto matched = static_cast<size_t>(uset_spanUTF8(
            set, head.data(), static_cast<int32_t>(head.size()), USET_SPAN_CONTAINED));
        if (matched == gap && gap <= INT32_MAX) {
            run.end = last.end;
            run.closed = last.closed;
            run.has_wide = last.has_wide || count_characters(head).wide > 0;
            if (!known()) extend_run(run, set, needed);
            return run;
        }
    }
    extend_run(run, set, needed);
    return run;
}

// Scans on from the run's end: over the rest of the subject when all is needed, else over a
// window that holds `needed` more characters however long they are.
void WalkMeter::extend_run(Run& run, const USet* set, uint64_t needed) {
    const size_t size = subject_.size();
    while (!run.closed) {
        const uint64_t window =
            needed == kRegexUnboundedCount ? size - run.end : std::max<uint64_t>(needed * 4, 256);
        size_t stop = static_cast<size_t>(std::min<uint64_t>(size - run.end, window)) + run.end;
        stop = std::min<size_t>(stop, run.end + (size_t{1} << 30));
        while (stop < size && is_continuation_byte(subject_[stop])) ++stop;
        const std::string_view scanned = subject_.substr(run.end, stop - run.end);
        const auto matched = static_cast<size_t>(uset_spanUTF8(
            set, scanned.data(), static_cast<int32_t>(scanned.size()), USET_SPAN_CONTAINED));
        run.has_wide = run.has_wide || count_characters(scanned.substr(0, matched)).wide > 0;
        run.end += matched;
        run.closed = matched < scanned.size() || run.end == size;
        if (needed != kRegexUnboundedCount) break;
    }
}

}  // namespace zelkor::base
