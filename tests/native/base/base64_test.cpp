/*
 * Checks the Base64 codec: padded output for each tail length, round trips of every prefix of a
 * byte string holding NUL and high bytes, and refusal of any text the encoder would not write,
 * with the decoder's error messages.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkor::base {
namespace {

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("a"), "YQ==");
    EXPECT_EQ(encode_base64("ab"), "YWI=");
    EXPECT_EQ(encode_base64("abc"), "YWJj");
    EXPECT_EQ(encode_base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, DecodesWhatTheEncoderWrites) {
    const std::string bytes(
        "\x00\x01\xfe\xff"
        "hello, world",
        16);
    // Prefix lengths 0 to 16 cover every remainder modulo 3, so each padding form is decoded.
    for (size_t length = 0; length <= bytes.size(); ++length) {
        const std::string input = bytes.substr(0, length);
        std::string out, error;
        ASSERT_TRUE(decode_base64(encode_base64(input), out, error)) << error;
        EXPECT_EQ(out, input);
    }
}

TEST(Base64, RefusesNonCanonicalInput) {
    struct Case {
        const char* input;
        const char* error;
    };
    // In "YR==" the R (17, binary 010001) gives only its top two bits to the one decoded byte, so
    // set low bits mark the text as non-canonical; J in "YWJ=" likewise drops two low bits, one of
    // them set.
    const Case cases[] = {
        {"YQ", "Invalid padding"},
        {"YQ=", "Invalid padding"},
        {"YWI", "Invalid padding"},
        {"Y", "Invalid input length: 1"},
        {"YWJjZ", "Invalid input length: 5"},
        {"YQ*=", "Invalid symbol 42, offset 2."},
        {"YW J", "Invalid symbol 32, offset 2."},
        {"YQ=a", "Invalid symbol 61, offset 2."},
        {"Y===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"YQ==YQ==", "Invalid symbol 61, offset 2."},
        {"YQ===", "Invalid symbol 61, offset 4."},
        {"YR==", "Invalid last symbol 82, offset 1."},
        {"YWJ=", "Invalid last symbol 74, offset 2."},
    };
    for (const Case& c : cases) {
        std::string out, error;
        EXPECT_FALSE(decode_base64(c.input, out, error)) << c.input;
        EXPECT_EQ(error, c.error) << c.input;
    }
}

}  // namespace
}  // namespace zelkor::base
