#include "base/base64.h"

#include <array>
#include <cstdint>

namespace zelkor::base {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotInAlphabet;
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = make_decode_table();

uint8_t sextet(char c) {
    return kDecodeTable[static_cast<unsigned char>(c)];
}

std::string symbol_error(const char* what, char byte, size_t offset) {
    return std::string(what) + " " + std::to_string(static_cast<unsigned char>(byte)) +
           ", offset " + std::to_string(offset) + ".";
}

// The pad characters may only close the last group of four, in its third and fourth
// positions, and nothing but more pad characters may follow the first one. Returns the number
// of data characters (those before the first pad), or sets `error`.
bool check_symbols(std::string_view input, size_t& data_length, std::string& error) {
    const size_t first_pad = input.find(kPad);
    data_length = first_pad == std::string_view::npos ? input.size() : first_pad;
    for (size_t i = 0; i < data_length; ++i) {
        if (sextet(input[i]) == kNotInAlphabet) {
            error = symbol_error("Invalid symbol", input[i], i);
            return false;
        }
    }
    for (size_t i = data_length; i < input.size(); ++i) {
        // A data character after a pad, or a pad that cannot close a group, makes the first
        // pad the misplaced symbol.
        if (input[i] != kPad || i % 4 < 2) {
            const size_t offset = input[i] == kPad ? i : data_length;
            error = symbol_error("Invalid symbol", kPad, offset);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group =
            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
            static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
    out += kPad;
    return out;
}

bool decode_base64(std::string_view input, std::string& out, std::string& error) {
    out.clear();
    size_t data_length = 0;
    if (!check_symbols(input, data_length, error)) return false;
    const size_t leftover = data_length % 4;
    if (leftover == 1) {
        error = "Invalid input length: " + std::to_string(input.size());
        return false;
    }
    const size_t pad_count = input.size() - data_length;
    if (pad_count != (4 - leftover) % 4) {
        error = "Invalid padding";
        return false;
    }
    // The bits of the last character that do not fill a byte must be zero, or two texts would
    // decode to the same bytes.
    if (leftover != 0) {
        const uint8_t unused_mask = leftover == 2 ? 0x0F : 0x03;
        const size_t last = data_length - 1;
        if ((sextet(input[last]) & unused_mask) != 0) {
            error = symbol_error("Invalid last symbol", input[last], last);
            return false;
        }
    }
    out.reserve(data_length / 4 * 3 + 2);
    uint32_t bits = 0;
    int bit_count = 0;
    for (size_t i = 0; i < data_length; ++i) {
        bits = (bits << 6) | sextet(input[i]);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    return true;
}

}  // namespace zelkor::base
