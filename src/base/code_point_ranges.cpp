#include "base/code_point_ranges.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>

namespace zelkor::base {

namespace {

// Most orbits lie close together ("a" and "A" are 32 apart, Cyrillic's cases 80): an entry whose
// orbit stays within this distance of it can leave a range only from near one of its ends. The
// rest (about 480 entries, such as "k" with U+212A) are kept in a list of their own.
constexpr char32_t kNearReach = 128;

// The code points that simple case folding pairs with at least one other, each with its orbit:
// every code point that folds to the same value as it does, itself included ("k", "K" and
// U+212A KELVIN SIGN form one orbit).
struct CaseOrbits {
    struct Entry {
        char32_t code;
        uint32_t begin;  // the orbit is members[begin, end)
        uint32_t end;
    };
    std::vector<Entry> entries;      // sorted by code
    std::vector<Entry> far_entries;  // the entries with a member past kNearReach, sorted by code
    std::vector<char32_t> members;
};

// Reads ICU's data once. Only a case-sensitive code point can fold together with another, so
// that property's set (about 3,000 code points in 140 ranges) is all that is read, rather than
// every code point.
CaseOrbits build_case_orbits() {
    UErrorCode status = U_ZERO_ERROR;
    const USet* sensitive = u_getBinaryPropertySet(UCHAR_CASE_SENSITIVE, &status);
    // The data is built into the library: only a failed allocation can refuse it.
    if (U_FAILURE(status)) throw std::bad_alloc();
    std::map<char32_t, std::vector<char32_t>> by_fold;
    const int32_t items = uset_getItemCount(sensitive);
    for (int32_t i = 0; i < items; ++i) {
        UChar32 first = 0;
        UChar32 last = 0;
        UErrorCode item_status = U_ZERO_ERROR;
        // A positive length is a string item, which a property set does not hold.
        if (uset_getItem(sensitive, i, &first, &last, nullptr, 0, &item_status) != 0) continue;
        for (UChar32 c = first; c <= last; ++c) {
            by_fold[static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT))].push_back(
                static_cast<char32_t>(c));
        }
    }
    CaseOrbits orbits;
    for (const auto& [fold, orbit] : by_fold) {
        if (orbit.size() < 2) continue;
        const auto begin = static_cast<uint32_t>(orbits.members.size());
        orbits.members.insert(orbits.members.end(), orbit.begin(), orbit.end());
        const auto end = static_cast<uint32_t>(orbits.members.size());
        for (const char32_t c : orbit) orbits.entries.push_back({c, begin, end});
    }
    std::sort(
        orbits.entries.begin(), orbits.entries.end(),
        [](const CaseOrbits::Entry& a, const CaseOrbits::Entry& b) { return a.code < b.code; });
    for (const CaseOrbits::Entry& entry : orbits.entries) {
        const auto [lowest, highest] = std::minmax_element(orbits.members.begin() + entry.begin,
                                                           orbits.members.begin() + entry.end);
        if (entry.code - *lowest > kNearReach || *highest - entry.code > kNearReach)
            orbits.far_entries.push_back(entry);
    }
    return orbits;
}

const CaseOrbits& case_orbits() {
    static const CaseOrbits orbits = build_case_orbits();
    return orbits;
}

// Adds to `out` the partners outside `range` of the entries whose code lies in `window`.
void add_partners_outside(const CaseOrbits& orbits, const std::vector<CaseOrbits::Entry>& entries,
                          CodePointRange range, CodePointRange window, CodePointRanges& out) {
    auto entry =
        std::lower_bound(entries.begin(), entries.end(), window.first,
                         [](const CaseOrbits::Entry& e, char32_t code) { return e.code < code; });
    for (; entry != entries.end() && entry->code <= window.last; ++entry) {
        for (uint32_t i = entry->begin; i < entry->end; ++i) {
            const char32_t partner = orbits.members[i];
            if (partner < range.first || partner > range.last) out.push_back({partner, partner});
        }
    }
}

}  // namespace

void normalize_ranges(CodePointRanges& ranges) {
    if (ranges.empty()) return;
    std::sort(ranges.begin(), ranges.end(),
              [](const CodePointRange& a, const CodePointRange& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 1; i < ranges.size(); ++i) {
        CodePointRange& current = ranges[kept];
        if (ranges[i].first <= current.last + 1) {
            current.last = std::max(current.last, ranges[i].last);
        } else {
            ranges[++kept] = ranges[i];
        }
    }
    ranges.resize(kept + 1);
}

CodePointRanges complement_ranges(const CodePointRanges& normalized) {
    CodePointRanges complement;
    char32_t next = 0;  // the first code point not yet written or left out
    for (const CodePointRange& range : normalized) {
        if (range.first > next) complement.push_back({next, range.first - 1});
        next = range.last + 1;
    }
    if (next <= kMaxCodePoint) complement.push_back({next, kMaxCodePoint});
    return complement;
}

CodePointRanges close_over_case(const CodePointRanges& normalized) {
    const CaseOrbits& orbits = case_orbits();
    CodePointRanges closed = normalized;
    // The ranges are disjoint, so each entry is visited at most once; a partner inside the same
    // range is already a member, and one inside another range is merged away below.
    for (const CodePointRange& range : normalized) {
        // A range from the first cased code point to the last closes to itself.
        if (orbits.entries.empty() || (range.first <= orbits.entries.front().code &&
                                       range.last >= orbits.entries.back().code))
            continue;
        if (range.last - range.first < 2 * kNearReach) {
            add_partners_outside(orbits, orbits.entries, range, range, closed);
            continue;
        }
        const CodePointRange middle{range.first + kNearReach, range.last - kNearReach};
        add_partners_outside(orbits, orbits.entries, range, {range.first, middle.first - 1},
                             closed);
        add_partners_outside(orbits, orbits.far_entries, range, middle, closed);
        add_partners_outside(orbits, orbits.entries, range, {middle.last + 1, range.last}, closed);
    }
    normalize_ranges(closed);
    return closed;
}

}  // namespace zelkor::base
