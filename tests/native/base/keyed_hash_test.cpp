#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>

#include "base/keyed_hash.h"

namespace zelkor::base {
namespace {

TEST(KeyedHash, EqualInputsHashAlikeAndLengthCounts) {
    const std::string text = "resource";
    EXPECT_EQ(keyed_hash(std::string_view(text)), keyed_hash(std::string_view("resource")));
    EXPECT_EQ(KeyedTextHash{}(text), keyed_hash(std::string_view(text)));
    // Zero bytes of different lengths, and texts that differ in the tail past a whole word.
    EXPECT_NE(keyed_hash(std::string_view("", 0)), keyed_hash(std::string_view("\0", 1)));
    EXPECT_NE(keyed_hash(std::string_view("\0", 1)), keyed_hash(std::string_view("\0\0", 2)));
    EXPECT_NE(keyed_hash(std::string_view("abcdefgh1")), keyed_hash(std::string_view("abcdefgh2")));
    EXPECT_EQ(keyed_hash(uint64_t{42}), keyed_hash(uint64_t{42}));
    EXPECT_NE(keyed_hash(uint64_t{42}), keyed_hash(uint64_t{43}));
    std::unordered_set<uint64_t> seen;
    for (int i = 0; i < 10000; ++i) seen.insert(keyed_hash("v" + std::to_string(i)));
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(KeyedHash, KeysSpacedByATableSizeSpreadOverItsBuckets) {
    // Multiples of a bucket count all share bucket 0 under an identity hash; keyed, they spread
    // like any other keys (about 63% of the buckets are taken by as many random keys).
    constexpr uint64_t kBuckets = 10273;
    std::set<uint64_t> buckets;
    for (uint64_t i = 1; i <= kBuckets; ++i) buckets.insert(keyed_hash(i * kBuckets) % kBuckets);
    EXPECT_GT(buckets.size(), kBuckets / 2);
}

TEST(KeyedHash, ServesTransparentLookups) {
    std::unordered_set<std::string, KeyedTextHash, std::equal_to<>> names{"a", "b"};
    EXPECT_TRUE(names.contains(std::string_view("a")));
    EXPECT_FALSE(names.contains(std::string_view("c")));
}

}  // namespace
}  // namespace zelkor::base
