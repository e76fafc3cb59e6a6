// Cryptographically secure random bytes: straight from the operating system, or from a
// generator private to the calling thread that the operating system seeds on its first draw.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelkor::base {

// Fills `out` from the operating system's random source. On failure returns false and sets
// `error` to the OS error text.
bool read_os_random(std::span<unsigned char> out, std::string& error);

// Fills `out` from the calling thread's generator. The generator is made and seeded from the
// operating system on the thread's first draw (and again in a forked child, so that parent and
// child never share a stream). Fails only when seeding fails.
bool thread_random_bytes(std::span<unsigned char> out, std::string& error);

// Sets `out` to `length` characters, each drawn uniformly and independently from `alphabet`
// (1 to 256 single-byte characters) with the calling thread's generator, without modulo bias.
// A length of zero draws nothing. Fails only when seeding fails.
bool thread_random_text(size_t length, std::string_view alphabet, std::string& out,
                        std::string& error);

}  // namespace zelkor::base
