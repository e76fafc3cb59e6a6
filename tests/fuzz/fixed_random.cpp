// The operating system's random source, replaced in the fuzz targets by a fixed stream: the
// Jinja random filter and placeholder text draw from it, and a draw that took another branch on
// each run would make a run with a fixed libFuzzer seed find other inputs each time. Defined in
// the executable, this getrandom is the one the C library's callers reach.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int /*flags*/) {
    static uint64_t state = 0x9e3779b97f4a7c15;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(state >> 56);
    }
    return static_cast<ssize_t>(length);
}
