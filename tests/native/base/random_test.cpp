/*
 * Checks the random sources: read_os_random fills a buffer, and thread_random_bytes gives
 * different bytes on successive draws and on another thread. thread_random_text draws only from
 * its alphabet with near-even counts, returns empty text for length zero and refuses an empty
 * alphabet.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <thread>

namespace zelkor::base {
namespace {

TEST(Random, OsSourceFillsEveryByte) {
    // 4096 bytes that stayed zero would mean the buffer was not written.
    std::array<unsigned char, 4096> bytes{};
    std::string error;
    ASSERT_TRUE(read_os_random(bytes, error)) << error;
    size_t zeros = 0;
    for (const unsigned char b : bytes) zeros += b == 0;
    // Uniform bytes give about 16 zeros in 4096 (4096 / 256), so fewer than 100 passes unless most
    // of the fill is missing.
    EXPECT_LT(zeros, 100u);
}

TEST(Random, ThreadsDrawDifferentStreams) {
    auto draw = [] {
        std::array<unsigned char, 32> bytes{};
        std::string error;
        EXPECT_TRUE(thread_random_bytes(bytes, error)) << error;
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string first = draw();
    const std::string second = draw();
    std::string other_thread;
    // The thread is joined before the comparisons, so other_thread is written before it is read.
    std::thread([&] { other_thread = draw(); }).join();
    EXPECT_NE(first, second);
    EXPECT_NE(first, other_thread);
    EXPECT_NE(second, other_thread);
}

TEST(Random, TextUsesOnlyTheAlphabetAndCoversItEvenly) {
    const std::string alphabet = "abc";
    std::string text, error;
    // With 30000 draws over 3 letters, each letter is expected 10000 times, with a standard
    // deviation of sqrt(30000 * 1/3 * 2/3), about 82.
    ASSERT_TRUE(thread_random_text(30000, alphabet, text, error)) << error;
    ASSERT_EQ(text.size(), 30000u);
    std::array<size_t, 3> counts{};
    for (const char c : text) {
        ASSERT_NE(alphabet.find(c), std::string::npos);
        ++counts[static_cast<size_t>(c - 'a')];
    }
    // Each letter is expected 10000 times; the band is over six standard deviations wide.
    for (const size_t count : counts) EXPECT_NEAR(static_cast<double>(count), 10000.0, 600.0);

    ASSERT_TRUE(thread_random_text(0, alphabet, text, error));
    EXPECT_EQ(text, "");
    // An empty alphabet has nothing to draw from, so even a length of one fails.
    EXPECT_FALSE(thread_random_text(1, "", text, error));
}

}  // namespace
}  // namespace zelkor::base
