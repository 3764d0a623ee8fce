// pieces: the non-empty runs of bytes between separators of a text, found
// window by window, which splitting a string and splitting a loaded text
// into lines share.
#ifndef WUX_PIECES_H
#define WUX_PIECES_H

#include <cstddef>
#include <cstring>

#include "sep_finder.h"

// A window of a text: the pieces that start in it belong to it, wherever
// they end.
struct window {
    size_t from;
    size_t to;
    bool inside;       // `from` lies inside a piece that started before it
    size_t count = 0;  // pieces starting in it
    size_t bytes = 0;  // their bytes
};

// Calls piece(from, to) for every piece (a non-empty run of bytes between
// `sep` bytes) that starts in window w of the text `data` of `len` bytes: a
// piece that started before the window is not its own, and its own last
// piece may end beyond it.
template <typename F>
void for_each_piece_of(const char* data, size_t len, const window& w, char sep, F piece)
{
    const char* p = data + w.from;
    const char* stop = data + w.to;
    if (w.inside) {
        const auto* nl = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(stop - p)));
        if (nl == nullptr)
            return;
        p = nl + 1;
    }
    sep_finder seps = find_seps(p, data + len, sep);
    while (p < stop) {
        const char* q = next_sep(&seps);
        if (q > p)
            piece(p, q);
        p = q + 1;
    }
}

#endif
