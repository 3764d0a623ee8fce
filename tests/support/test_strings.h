// Strings for the tests: dynstr made from and read into std::string, texts
// loaded as files are, owners that release what the tests make, and the
// reference split and move trace the tests compare with.
#ifndef WUX_TEST_STRINGS_H
#define WUX_TEST_STRINGS_H

#include <cstdio>
#include <string>
#include <vector>

#include "dynstr.h"

// A dynstr holding exactly the bytes of `bytes`.
dynstr make_str(const std::string& bytes);
std::string content(const dynstr& s);
// A stream that reads `bytes` (a temporary file).
FILE* stream_of(const std::string& bytes);
// `bytes` loaded from a stream, as a file is.
dynstr load_bytes(const std::string& bytes);

// The lines of `text` as the plain split gives them: the non-empty runs
// of bytes between newline bytes.
std::vector<std::string> reference_lines(const std::string& text);

// The move trace line for a cursor at (ln, col) with the view at (xoff, yoff).
std::string move_trace(int ln, int col, int xoff, int yoff);

// Releases a string when the test ends.
struct owned_str {
    dynstr s;
    explicit owned_str(dynstr v) : s(v) {}
    ~owned_str() { str_dealloc(&s); }
    owned_str(const owned_str&) = delete;
    owned_str& operator=(const owned_str&) = delete;
};

// Releases an array of lines (a split's result) and every line in it when
// the test ends.
struct owned_lines {
    dynstr* lines;
    int count;
    owned_lines(dynstr* l, int n) : lines(l), count(n) {}
    ~owned_lines();
    owned_lines(const owned_lines&) = delete;
    owned_lines& operator=(const owned_lines&) = delete;
    const dynstr& operator[](int i) const { return lines[i]; }
    // The lines as strings.
    std::vector<std::string> contents() const;
};

#endif
