/*
 * Computes SipHash-1-3 of text under one 128-bit key per process. the_key builds the key once from
 * process_key. keyed_text_hash seeds a SipState from it, absorbs the text in 8-byte words and then
 * one last word that holds the tail bytes and the length. It then runs three more rounds and folds
 * the four state words into one.
 */
#include "base/text_hash.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "base/random.h"

namespace zelkor::base {

namespace {

struct SipKey {
    uint64_t k0;
    uint64_t k1;
};

// Drawn once per process. Should the OS source fail, the clock and an address still make the
// key differ from run to run, which is all that flooding needs to be defeated in practice.
SipKey process_key() {
    std::array<unsigned char, 16> bytes{};
    std::string error;
    if (!read_os_random(bytes, error)) {
        const auto now = static_cast<uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        const auto place = reinterpret_cast<uintptr_t>(&bytes);
        std::memcpy(bytes.data(), &now, sizeof now);
        std::memcpy(bytes.data() + 8, &place, sizeof place);
    }
    SipKey key{};
    // k0 takes the first eight bytes and k1 the last eight, in host byte order.
    std::memcpy(&key.k0, bytes.data(), 8);
    std::memcpy(&key.k1, bytes.data() + 8, 8);
    return key;
}

const SipKey& the_key() {
    // A function-local static is initialized once, even under concurrent first calls, so every
    // hash in the process uses the same key and stored hashes stay comparable.
    static const SipKey key = process_key();
    return key;
}

inline uint64_t rotate(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    }
    // The word enters v3 before the single compression round and v0 after it.
    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

}  // namespace

uint64_t keyed_text_hash(std::string_view text) noexcept {
    const SipKey& key = the_key();
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
               key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    // For a 13-byte text, whole is 8: one full word, then 5 tail bytes.
    const size_t whole = text.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);  // little-endian, as on the platforms built for
        s.absorb(word);
    }
    // The length's low byte fills the top byte and tail bytes fill from the bottom: 13 bytes give
    // a top byte of 13 and bytes 8..12 in bits 0..39. An empty text still absorbs this word.
    uint64_t last = static_cast<uint64_t>(text.size()) << 56;
    for (size_t i = whole; i < text.size(); ++i) {
        last |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i - whole));
    }
    s.absorb(last);
    s.v2 ^= 0xff;
    // The three finalization rounds.
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zelkor::base
