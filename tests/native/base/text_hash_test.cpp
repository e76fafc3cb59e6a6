#include "base/text_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace zelkor::base {
namespace {

TEST(TextHashTest, EqualTextsHashAlikeAndNearTextsApart) {
    EXPECT_EQ(keyed_text_hash("namespace"), keyed_text_hash(std::string("namespace")));
    // The length is part of the last word: a text and the same text with a NUL appended differ.
    EXPECT_NE(keyed_text_hash(std::string_view("abc", 3)),
              keyed_text_hash(std::string_view("abc\0", 4)));
    std::unordered_set<uint64_t> seen;
    for (int i = 0; i < 10000; ++i) seen.insert(keyed_text_hash("v" + std::to_string(i)));
    EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace zelkor::base
