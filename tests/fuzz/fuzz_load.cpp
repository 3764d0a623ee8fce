// Loading arbitrary bytes from a stream (read in place in the arena, with or
// without room made for the size expected, moved to a larger mapping once
// the room is used up) and splitting them into lines, checked against a
// straightforward reference split; then an editor built from the same text,
// which splits it window by window and gives each window back, whose pages
// the next lines reuse (the fuzz build makes windows and mappings small),
// must hold the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arena.h"
#include "check.h"
#include "dynstr.h"
#include "screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The size the load is told to expect, as for a file: none (a stream),
    // the size, or one that the file outgrew or fell short of while read.
    if (size != 0) {
        const size_t expected[] = {0, size, size / 2, size * 2};
        arena_reserve(expected[data[0] % 4]);
    }
    FILE* stream = size ? fmemopen(const_cast<char*>(bytes.data()), size, "r") : std::tmpfile();
    CHECK(stream != nullptr);
    dynstr text = str_from_file(stream);
    CHECK(text.len == size);
    CHECK(text.capacity == std::max<size_t>(size, 1));
    CHECK(size == 0 || std::string(text.data, text.len) == bytes);

    std::vector<std::string> want;
    std::string piece;
    for (char c : bytes) {
        if (c == '\n') {
            if (!piece.empty())
                want.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        want.push_back(piece);

    int count = -1;
    dynstr* lines = str_lines(&text, &count);
    CHECK(count == static_cast<int>(want.size()));
    for (int i = 0; i < count; ++i) {
        CHECK(lines[i].len == lines[i].capacity);
        CHECK(std::string(lines[i].data, lines[i].len) == want[static_cast<size_t>(i)]);
        str_dealloc(&lines[i]);
    }
    std::free(lines);

    static test_screen screen(24, 80);
    editor e = editor_from(text);  // takes the text over
    CHECK(lines_of(e) == want);
    release(e);
    return 0;
}
