// Shared by the fuzz targets: a check that stops the target with a message
// when it fails, a reader of the fuzz input a byte at a time, and the check
// of the editor's invariants.
#ifndef WUX_FUZZ_CHECK_H
#define WUX_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "invariants.h"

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

// The editor's invariants (see invariants.h), or the target stops with what
// broke.
inline void check_editor(const editor& e)
{
    const std::string broken = broken_invariant(e);
    if (!broken.empty()) {
        std::fprintf(stdout, "check failed: %s\n", broken.c_str());
        std::fflush(stdout);
        std::abort();
    }
}

#endif
