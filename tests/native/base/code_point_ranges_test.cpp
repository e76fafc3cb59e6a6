#include "base/code_point_ranges.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelkor::base {
namespace {

constexpr char32_t kLast = 0x10FFFF;

std::string text(const CodePointRanges& ranges) {
    std::string out;
    for (const CodePointRange& range : ranges) {
        out += std::to_string(range.first) + "-" + std::to_string(range.last) + " ";
    }
    return out;
}

TEST(CodePointRanges, NormalizeAndComplement) {
    struct Case {
        CodePointRanges ranges;
        const char* normalized;
        const char* complement;
    };
    const Case cases[] = {
        {{}, "", "0-1114111 "},
        {{{5, 9}, {1, 2}, {3, 4}, {8, 20}}, "1-20 ", "0-0 21-1114111 "},
        {{{0, kLast}}, "0-1114111 ", ""},
        {{{7, 7}, {9, 9}, {kLast, kLast}}, "7-7 9-9 1114111-1114111 ", "0-6 8-8 10-1114110 "},
    };
    for (Case c : cases) {
        normalize_ranges(c.ranges);
        EXPECT_EQ(text(c.ranges), c.normalized);
        EXPECT_EQ(text(complement_ranges(c.ranges)), c.complement) << c.normalized;
    }
}

// The closure computed the slow way: every code point whose simple case folding equals that of
// a member.
class SlowClosure {
public:
    SlowClosure() : fold_(kLast + 1) {
        for (char32_t c = 0; c <= kLast; ++c) {
            fold_[c] =
                static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
        }
    }

    CodePointRanges close(const CodePointRanges& ranges) const {
        std::vector<bool> folds(kLast + 1);
        for (const CodePointRange& range : ranges) {
            for (char32_t c = range.first; c <= range.last; ++c) folds[fold_[c]] = true;
        }
        CodePointRanges closed;
        for (char32_t c = 0; c <= kLast; ++c) {
            if (!folds[fold_[c]]) continue;
            if (!closed.empty() && closed.back().last + 1 == c) {
                closed.back().last = c;
            } else {
                closed.push_back({c, c});
            }
        }
        return closed;
    }

private:
    std::vector<char32_t> fold_;
};

// Sets chosen where the closure takes shortcuts: ranges that start, end or are centred on a code
// point whose partners lie near or far (k, long s, final sigma, sharp s, Kelvin, Cherokee,
// Georgian, Latin letters whose capitals lie in later blocks), at lengths on both sides of the
// point where a range is no longer read whole; then random sets.
std::vector<CodePointRanges> closure_cases() {
    std::vector<CodePointRanges> cases = {
        {{0, kLast}},         {{'a', 'z'}},     {{'k', 'k'}},
        {{0x80, kLast}},      {{0x100, 0x24F}}, {{'A', 'Z'}, {0x3B1, 0x3C9}},
        {{0x1E900, 0x1E943}},
    };
    const char32_t centres[] = {'k',    's',    0x17F,  0x3C2,  0xDF,   0x212A,
                                0x13A0, 0x10D0, 0x1C90, 0xAB70, 0x2C62, 0x26B};
    for (const uint32_t length : {1, 255, 256, 257, 1000}) {
        for (const char32_t centre : centres) {
            for (const uint32_t before : {0u, length / 2, length - 1}) {
                const char32_t first = centre > before ? centre - before : 0;
                cases.push_back({{first, static_cast<char32_t>(first + length - 1)}});
            }
        }
    }
    std::mt19937 random(20261217);
    for (int i = 0; i < 40; ++i) {
        CodePointRanges set;
        for (int j = 0, count = 1 + static_cast<int>(random() % 3); j < count; ++j) {
            const auto first = static_cast<char32_t>(random() % 0x20000);
            const auto length = static_cast<char32_t>(1 + random() % (1u << (random() % 17)));
            set.push_back({first, static_cast<char32_t>(first + length - 1)});
        }
        normalize_ranges(set);
        cases.push_back(set);
    }
    return cases;
}

TEST(CodePointRanges, CaseClosureAgreesWithFoldingEveryCodePoint) {
    const SlowClosure slow;
    for (const CodePointRanges& set : closure_cases()) {
        const CodePointRanges closed = close_over_case(set);
        EXPECT_EQ(text(closed), text(slow.close(set))) << text(set);
        // Closed sets and their complements close to themselves.
        EXPECT_EQ(close_over_case(closed), closed) << text(set);
        const CodePointRanges complement = complement_ranges(closed);
        EXPECT_EQ(close_over_case(complement), complement) << text(set);
    }
}

}  // namespace
}  // namespace zelkor::base
