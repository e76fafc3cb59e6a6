// What a walk over a subject pays for the engine's work, counted at the engine's callouts (one
// before each item of the pattern), and the meter that charges it to the walk and the call.
//
// A callout costs a step, more in a pattern with many groups (each backtracking frame copies the
// slots of every group), plus the bytes the subject position moved since the last one: a
// repetition that scans far between two items costs the bytes it scanned. What the engine does
// inside one item without a callout is charged at the callout before it, from what it will
// test: an item repeated with a large least count can scan up to that count and fail inside,
// and a class that lists many characters walks its list for each character it tests from
// U+0100 up (and for every character when it names a property), while a character below U+0100
// is tested against a bitmap for nothing extra. To learn how far a repeated item scans, a walk
// keeps for each item the run of matching characters it saw last, so that each character of the
// subject is tested once per item rather than once per arrival.
//
// A walk first spends a free share, a few steps per byte of its own subject: a walk of
// ordinary work is always answered, whatever other walks of the call spent. Past its share it
// draws from the call's allowance, in chunks, up to the walk's own bound; a walk that cannot
// draw what it needs ends as failed. Walks draw in the order the call runs them, so the answer
// is the same on every run.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <unicode/uset.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/call_allowance.h"
#include "base/regex_syntax.h"

namespace zelkor::base {

// What the walks of one compiled pattern pay, prepared once when it is compiled.
class WalkPricing {
public:
    WalkPricing(const TranslatedRegex& translated, size_t capture_count);
    ~WalkPricing();
    WalkPricing(const WalkPricing&) = delete;
    WalkPricing& operator=(const WalkPricing&) = delete;

    // Whether some item costs more than its step, so that the callouts must look items up.
    bool prices_items() const { return !items_.empty(); }

private:
    friend class WalkMeter;

    static constexpr uint32_t kNoSet = UINT32_MAX;

    // What the engine does at one single-character item (RegexCharacterItem).
    struct ItemPrice {
        uint32_t set = kNoSet;  // into sets_; kNoSet when it tests one character at most
        uint32_t min_count = 1;
        uint32_t max_count = 1;
        bool lazy = false;
        // A class with a list long enough that its tests are charged wherever they happen;
        // shorter lists are charged only inside a scan that fails.
        bool priced = false;
        uint64_t wide_test_steps = 0;    // to test a character from U+0100 up against its list
        uint64_t narrow_test_steps = 0;  // to test one below U+0100
        std::array<uint64_t, 4> narrow_members{};  // the code points below U+0100 of its set
    };

    // Which pattern offsets hold a priced item, and its index: a bit for each offset, and the
    // number of items before each 64 offsets, so that a callout finds its item in constant time
    // from a table an eighth of the pattern's size.
    struct ItemIndex {
        std::vector<uint64_t> bits;
        std::vector<uint32_t> before;
    };
    // The index into items_ of the item at `offset`, or kNoItem.
    static constexpr uint32_t kNoItem = UINT32_MAX;
    uint32_t item_at(size_t offset) const;

    uint64_t callout_steps_ = 1;  // the step of every callout, frames included
    std::vector<ItemPrice> items_;
    ItemIndex item_index_;
    std::vector<USet*> sets_;  // frozen; by the translation's set index
    // A lazily repeated class tests its characters past the least count one at a time, each
    // after a callout of what follows it: those tests are charged by the characters the
    // position moves forward over, at the price of the dearest such class.
    uint64_t lazy_wide_steps_ = 0;
    uint64_t lazy_narrow_steps_ = 0;
};

// The work one walk has done and may still do.
class WalkMeter {
public:
    WalkMeter(const WalkPricing& pricing, std::string_view subject, CallAllowance& allowance);

    using Callout = int (*)(pcre2_callout_block* block, void* data);

    // The callout to hand the engine, with this meter as its data.
    Callout callout() const;

private:
    // The run of characters of an item's set that the walk saw last: [begin, end) all match,
    // and so may more after `end` unless `closed`.
    struct Run {
        size_t begin = 0;
        size_t end = 0;
        bool closed = false;
        bool valid = false;
        bool has_wide = false;  // holds a character from U+0100 up
    };

    static int count_step(pcre2_callout_block* block, void* data);
    static int count_item_step(pcre2_callout_block* block, void* data);

    uint64_t moved_bytes(size_t position);
    bool in_set(const WalkPricing::ItemPrice& item, size_t position) const;
    uint64_t item_steps(uint32_t index, size_t position);
    const Run& run_from(uint32_t index, size_t position, uint64_t needed);
    void extend_run(Run& run, const USet* set, uint64_t needed);
    uint64_t tested_steps(const WalkPricing::ItemPrice& item, size_t from, size_t to,
                          const Run& run) const;
    bool charge(uint64_t steps);

    const WalkPricing& pricing_;
    std::string_view subject_;
    CallAllowance& allowance_;
    uint64_t steps_left_ = 0;  // of the free share and the chunks drawn
    uint64_t draw_left_ = 0;   // what the walk's own bound still lets it draw
    size_t last_position_ = 0;
    std::vector<Run> runs_;  // by item
};

}  // namespace zelkor::base
