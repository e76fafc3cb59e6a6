/*
 * Computes SipHash-1-3 of a byte string or a 64-bit number under one 128-bit key per process. Each
 * call builds a fresh SipState from that key, absorbs whole 8-byte little-endian words, then
 * finishes on a last word that holds the leftover bytes and the length.
 */
#include "base/keyed_hash.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "base/random.h"

namespace zelkor::base {

namespace {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// Drawn once; should the operating system refuse (it does not on any supported system), the
// clock and an address still keep the key from being known ahead of time.
SipKey draw_key() {
    std::array<unsigned char, 16> bytes{};
    std::string error;
    SipKey key;
    if (read_os_random(bytes, error)) {
        std::memcpy(&key.k0, bytes.data(), 8);
        std::memcpy(&key.k1, bytes.data() + 8, 8);
    } else {
        key.k0 = static_cast<uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        key.k1 = reinterpret_cast<uintptr_t>(&error) ^ 0x736f6d6570736575ull;
    }
    return key;
}

const SipKey& process_key() {
    // A function-local static is drawn on the first call, with thread-safe initialization, and
    // every later hash in the process reuses it.
    static const SipKey key = draw_key();
    return key;
}

constexpr uint64_t rotl(uint64_t value, int bits) {
    // Callers pass 13 to 32, never 0 or 64, so both shifts are defined.
    return (value << bits) | (value >> (64 - bits));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    explicit SipState(const SipKey& key)
        : v0(key.k0 ^ 0x736f6d6570736575ull),
          v1(key.k1 ^ 0x646f72616e646f6dull),
          v2(key.k0 ^ 0x6c7967656e657261ull),
          v3(key.k1 ^ 0x7465646279746573ull) {}

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    // One compression round per word and three to finish: the 1-3 variant, ample for tables.
    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }

    uint64_t finish(uint64_t last_word) {
        absorb(last_word);
        // Marks the start of finalization, so the three closing rounds differ from absorption
        // rounds.
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

uint64_t load_little_endian(const unsigned char* bytes, size_t count) {
    uint64_t word = 0;
    // For example, the bytes {0x01, 0x02} load as 0x0201, and a count of 0 loads as 0.
    for (size_t i = 0; i < count; ++i) word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return word;
}

}  // namespace

uint64_t keyed_hash(std::string_view bytes) {
    SipState state(process_key());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8) state.absorb(load_little_endian(data + at, 8));
    // The top byte holds the length modulo 256, and up to seven leftover bytes fill the low bytes.
    // For 13 bytes, one word is absorbed, and this is 0x0D << 56 combined with the last five
    // bytes.
    const uint64_t last = (static_cast<uint64_t>(bytes.size()) << 56) |
                          load_little_endian(data + whole, bytes.size() - whole);
    return state.finish(last);
}

uint64_t keyed_hash(uint64_t value) {
    SipState state(process_key());
    state.absorb(value);
    // This matches hashing the value's eight little-endian bytes: the length 8 is in the top byte,
    // with no leftover bytes.
    return state.finish(uint64_t{8} << 56);
}

}  // namespace zelkor::base
