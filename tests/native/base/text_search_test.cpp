/*
 * Checks find_text and contains_text three ways: random small cases must match
 * std::string_view::find, fixed cases cover empty needles, starts at and past the end, and
 * embedded NULs, and a timed case needs long near-matching needles to stay linear.
 */
#include "base/text_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

namespace zelkor::base {
namespace {

TEST(TextSearchTest, AgreesWithTheStandardSearch) {
    // The fixed seed makes any failing round repeat on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, 'a');
        std::string needle(random() % 6, 'a');
        for (char& c : text) c = static_cast<char>('a' + random() % 3);
        for (char& c : needle) c = static_cast<char>('a' + random() % 3);
        // The start runs up to two past the end of the text, so starts beyond it, where find gives
        // npos, are compared too.
        const size_t from = random() % (text.size() + 3);
        EXPECT_EQ(find_text(text, needle, from), std::string_view(text).find(needle, from))
            << text << " / " << needle << " from " << from;
    }
}

TEST(TextSearchTest, EdgesOfTheText) {
    EXPECT_EQ(find_text("", ""), 0u);
    // An empty needle matches at the start itself while the start is at most the length: 3 in
    // "abc" gives 3, and 4 gives npos.
    EXPECT_EQ(find_text("abc", "", 3), 3u);
    EXPECT_EQ(find_text("abc", "", 4), std::string_view::npos);
    EXPECT_EQ(find_text("abc", "c", 2), 2u);
    EXPECT_EQ(find_text("abc", "abcd"), std::string_view::npos);
    EXPECT_EQ(find_text(std::string_view("a\0b\0c", 5), std::string_view("\0c", 2)), 3u);
    EXPECT_TRUE(contains_text("hello", "ll"));
    EXPECT_FALSE(contains_text("hello", "lo!"));
}

// A needle that almost matches at every offset: the per-offset comparison would take
// text times needle (about 10^11 byte comparisons here); the linear search takes milliseconds.
TEST(TextSearchTest, LongNearlyMatchingNeedlesStayLinear) {
    const std::string text(4'000'000, 'b');
    // The text holds no 'c', so no needle can match; each fails at its one 'c', placed at the end,
    // the start or the middle.
    for (size_t needle_size : {size_t{100}, size_t{255}, size_t{5000}, size_t{100000}}) {
        std::string needle(needle_size, 'b');
        needle += 'c';
        std::string misplaced = "c" + std::string(needle_size, 'b');
        std::string middle(needle_size / 2, 'b');
        middle += 'c';
        middle.append(needle_size / 2, 'b');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(find_text(text, needle), std::string_view::npos);
        EXPECT_EQ(find_text(text, misplaced), std::string_view::npos);
        EXPECT_EQ(find_text(text, middle), std::string_view::npos);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        EXPECT_LT(seconds.count(), 2.0) << needle_size;
    }
}

}  // namespace
}  // namespace zelkor::base
