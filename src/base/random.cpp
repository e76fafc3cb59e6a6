#include "base/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/files.h"

namespace zelkor::base {

namespace {

// The thread generator is the ChaCha20 stream cipher run as a keystream generator: a 256-bit
// key from the operating system and a 64-bit block counter. Its output cannot be predicted
// without the key, which never leaves the thread.
constexpr size_t kKeyWords = 8;
constexpr size_t kBlockBytes = 64;
constexpr int kDoubleRounds = 10;

uint32_t rotate_left(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

void quarter_round(std::array<uint32_t, 16>& s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = rotate_left(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = rotate_left(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = rotate_left(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = rotate_left(s[b] ^ s[c], 7);
}

void chacha20_block(const std::array<uint32_t, kKeyWords>& key, uint64_t counter,
                    std::array<unsigned char, kBlockBytes>& out) {
    // "expand 32-byte k" as four little-endian words.
    const std::array<uint32_t, 16> input = {0x61707865u,
                                            0x3320646eu,
                                            0x79622d32u,
                                            0x6b206574u,
                                            key[0],
                                            key[1],
                                            key[2],
                                            key[3],
                                            key[4],
                                            key[5],
                                            key[6],
                                            key[7],
                                            static_cast<uint32_t>(counter),
                                            static_cast<uint32_t>(counter >> 32),
                                            0u,
                                            0u};
    std::array<uint32_t, 16> state = input;
    for (int i = 0; i < kDoubleRounds; ++i) {
        quarter_round(state, 0, 4, 8, 12);
        quarter_round(state, 1, 5, 9, 13);
        quarter_round(state, 2, 6, 10, 14);
        quarter_round(state, 3, 7, 11, 15);
        quarter_round(state, 0, 5, 10, 15);
        quarter_round(state, 1, 6, 11, 12);
        quarter_round(state, 2, 7, 8, 13);
        quarter_round(state, 3, 4, 9, 14);
    }
    for (size_t i = 0; i < 16; ++i) {
        const uint32_t word = state[i] + input[i];
        out[4 * i] = static_cast<unsigned char>(word);
        out[4 * i + 1] = static_cast<unsigned char>(word >> 8);
        out[4 * i + 2] = static_cast<unsigned char>(word >> 16);
        out[4 * i + 3] = static_cast<unsigned char>(word >> 24);
    }
}

class ThreadGenerator {
public:
    bool fill(std::span<unsigned char> out, std::string& error) {
        if (!ensure_seeded(error)) return false;
        size_t written = 0;
        while (written < out.size()) {
            if (used_ == kBlockBytes) refill();
            const size_t take = std::min(out.size() - written, kBlockBytes - used_);
            std::memcpy(out.data() + written, buffer_.data() + used_, take);
            // Spent keystream is wiped so that a later memory disclosure cannot replay it.
            std::memset(buffer_.data() + used_, 0, take);
            used_ += take;
            written += take;
        }
        return true;
    }

private:
    bool ensure_seeded(std::string& error) {
        const pid_t pid = getpid();
        if (seeded_ && pid == seeded_pid_) return true;
        std::array<unsigned char, kKeyWords * 4> seed{};
        if (!read_os_random(seed, error)) return false;
        for (size_t i = 0; i < kKeyWords; ++i) {
            key_[i] = static_cast<uint32_t>(seed[4 * i]) |
                      (static_cast<uint32_t>(seed[4 * i + 1]) << 8) |
                      (static_cast<uint32_t>(seed[4 * i + 2]) << 16) |
                      (static_cast<uint32_t>(seed[4 * i + 3]) << 24);
        }
        std::memset(seed.data(), 0, seed.size());
        counter_ = 0;
        used_ = kBlockBytes;
        seeded_ = true;
        seeded_pid_ = pid;
        return true;
    }

    void refill() {
        chacha20_block(key_, counter_++, buffer_);
        used_ = 0;
    }

    std::array<uint32_t, kKeyWords> key_{};
    uint64_t counter_ = 0;
    std::array<unsigned char, kBlockBytes> buffer_{};
    size_t used_ = kBlockBytes;
    bool seeded_ = false;
    pid_t seeded_pid_ = 0;
};

// A thread-local with a destructor would register it at first use, which allocates.
static_assert(std::is_trivially_destructible_v<ThreadGenerator>);

// Initial-exec: the generator sits in the thread's static block, so no first use in a thread
// allocates (a lazy allocation failing would end the process). It is trivially destructible, so
// nothing is registered for thread exit either.
ThreadGenerator& thread_generator() {
    [[gnu::tls_model("initial-exec")]] thread_local ThreadGenerator generator;
    return generator;
}

}  // namespace

bool read_os_random(std::span<unsigned char> out, std::string& error) {
    size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = os_error_text(errno);
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

bool thread_random_bytes(std::span<unsigned char> out, std::string& error) {
    return thread_generator().fill(out, error);
}

bool thread_random_text(size_t length, std::string_view alphabet, std::string& out,
                        std::string& error) {
    out.clear();
    if (alphabet.empty() || alphabet.size() > 256) {
        error = "the alphabet must hold 1 to 256 characters";
        return false;
    }
    if (length == 0) return true;
    out.reserve(length);
    // A byte is used only below the largest multiple of the alphabet size, so every character
    // is equally likely; the rest are drawn again.
    const size_t size = alphabet.size();
    const size_t accept_below = 256 / size * size;
    std::array<unsigned char, 256> chunk{};
    while (out.size() < length) {
        const size_t want = std::min(chunk.size(), length - out.size());
        std::span<unsigned char> draw(chunk.data(), want);
        if (!thread_random_bytes(draw, error)) return false;
        for (const unsigned char byte : draw) {
            if (byte < accept_below) out += alphabet[byte % size];
        }
    }
    return true;
}

}  // namespace zelkor::base
