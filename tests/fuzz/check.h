// Shared by the fuzz targets: a check that stops the target with a message
// when it fails, a reader of the fuzz input a byte at a time, and the
// editor's invariants.
#ifndef WUX_FUZZ_CHECK_H
#define WUX_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <curses.h>

#include "editor.h"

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

// The editor record's invariants, and the view's margins where the screen
// is large enough for all of them to hold.
inline void check_invariants(const editor& e)
{
    CHECK(e.ln >= 0);
    CHECK(static_cast<uint32_t>(e.ln) <= e.line_count);
    CHECK(e.col >= 0);
    CHECK(static_cast<uint32_t>(e.col) <= line_len(&e, static_cast<uint32_t>(e.ln)));
    if (static_cast<uint32_t>(e.ln) == e.line_count)
        CHECK(e.col == 0);
    for (uint32_t i = 0; i < e.line_count; ++i)
        CHECK(e.lines[i].len <= e.lines[i].capacity);
    int rows = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    if (rows >= 6 && cols >= 11) {
        int64_t srow = static_cast<int64_t>(e.ln) - e.yoff;
        int64_t scol = static_cast<int64_t>(e.col) - e.xoff + 5;
        CHECK(scol <= cols - 3);
        CHECK(e.xoff == 0 || scol >= 8);
        CHECK(srow <= rows - 3);
        CHECK(e.ln < 3 || srow >= 3);
    }
}

#endif
