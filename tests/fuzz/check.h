// Shared by the fuzz targets: a check that stops the target with a message
// when it fails, and a reader of the fuzz input a byte at a time.
#ifndef WUX_FUZZ_CHECK_H
#define WUX_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The fuzz input, read a byte at a time; zeros once it is used up.
struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    // Two bytes, the low one first.
    uint16_t word()
    {
        uint8_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    bool done() const { return n == 0; }
};

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stdout, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                             \
            std::fflush(stdout);                                                                                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
