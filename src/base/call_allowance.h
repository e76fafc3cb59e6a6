// The work one call into the module may do, all of its layers together. A project can share one
// text among many places (a variable read by many walks, a file read by many resources, a macro
// called by many models, a component instantiated many times) or split itself into many small
// files, so a bound kept for each of those units multiplies with their number while the input
// barely grows. The call's entry creates one allowance, sized from its input, and hands it down;
// every bounded unit draws from it what it spends, in work units, and falls back (or refuses) as
// its own bound would once the allowance cannot pay. The bounds of single units stay as local
// guards.
//
// A work unit is about the time of one step of a regex walk (10 to 20 ns here); every layer
// states in its limits.h what its own kind of work costs in units. Not for use by two threads at
// once: a call hands it to a worker thread only while it waits for that thread.
#pragma once

#include <cstdint>

#include "base/limits.h"

namespace zelkor::base {

class CallAllowance {
public:
    // The fixed part alone; the call adds its input as it reads it (add_input).
    CallAllowance() : left_(kCallAllowanceBaseUnits), granted_(kCallAllowanceBaseUnits) {}
    // Exactly `units`, for tests and tools that need a small or a large allowance.
    explicit CallAllowance(uint64_t units) : left_(units), granted_(units) {}

    CallAllowance(const CallAllowance&) = delete;
    CallAllowance& operator=(const CallAllowance&) = delete;

    // Grows the allowance by its share of `bytes` of input that the call has read.
    void add_input(uint64_t bytes) {
        left_ += bytes * kCallAllowanceUnitsPerInputByte;
        granted_ += bytes * kCallAllowanceUnitsPerInputByte;
    }

    // Spends `units` when that many are left and answers true; else spends nothing and answers
    // false, so that a unit refused for its own size does not starve smaller ones after it.
    bool spend(uint64_t units) {
        if (units > left_) {
            ++refusals_;
            return false;
        }
        left_ -= units;
        spent_ += units;
        return true;
    }

    // Takes up to `units` and answers how many it took: for work that draws as it goes and
    // stops where the allowance does.
    uint64_t draw(uint64_t units) {
        const uint64_t taken = units < left_ ? units : left_;
        left_ -= taken;
        spent_ += taken;
        return taken;
    }

    // Takes up to `units` while leaving at least `kept` units for what comes later in the call,
    // and answers how many it took: for a kind of work that may use only a share of the
    // allowance, so that costly units of it cannot starve the other layers after them.
    uint64_t draw_keeping(uint64_t units, uint64_t kept) {
        if (left_ <= kept) return 0;
        const uint64_t spare = left_ - kept;
        return draw(units < spare ? units : spare);
    }

    bool affords(uint64_t units) const { return units <= left_; }
    uint64_t left() const { return left_; }
    uint64_t spent() const { return spent_; }
    // All the allowance has held: the fixed part (or the units given) and the input's shares.
    uint64_t granted() const { return granted_; }
    // How many spends were refused: whether some unit of the call was cut short.
    uint64_t refusals() const { return refusals_; }
    // Counts a refusal of work that drew with draw() and ran dry.
    void note_refusal() { ++refusals_; }

private:
    uint64_t left_;
    uint64_t granted_;
    uint64_t spent_ = 0;
    uint64_t refusals_ = 0;
};

}  // namespace zelkor::base
