// load: a file's text read and split into lines before the screen starts,
// as fast as the machine allows. A regular file's size is known before it
// is read: the room for all of it is reserved, the file refused at once
// when it is more than a text or the address space left holds, and, from
// 4 MiB on a machine with several cores, read in parts on up to 8 threads
// straight into its place. Any other stream is read as dynstr reads one.
// The text is then split into lines window by window, on the same threads,
// and the memory of each turn's text given back as soon as its lines are
// made, so that the text and all its lines are never held at once.
#ifndef WUX_LOAD_H
#define WUX_LOAD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dynstr.h"

// How a load or a split shares its work: the threads it takes (the calling
// one among them) and the bytes of each part a thread takes at a time. A
// large text on a machine with several cores is read and split on up to 8
// threads; a small one, a stream, or a machine with one core takes one.
// The tests and the benchmarks choose plans of their own.
struct work_plan {
    unsigned threads;
    size_t part;
};
work_plan load_plan(size_t size);   // reading a regular file of `size` bytes
work_plan split_plan(size_t size);  // splitting a text of `size` bytes

// The bytes a turn of the split takes on one thread (the fuzz build makes
// the window small).
#ifndef WUX_SPLIT_WINDOW
#define WUX_SPLIT_WINDOW (size_t{4} << 20)
#endif
inline constexpr size_t split_window = WUX_SPLIT_WINDOW;

// How a stream is loaded: the size the system says its file holds (0: not a
// regular file, or empty), how the work is shared, where the bytes read are
// counted (null: nowhere), and the name of what is read, for the message
// when it is more than a text holds.
struct load_options {
    size_t size = 0;
    work_plan plan{.threads = 1, .part = 1};
    read_counter* counted = nullptr;
    const char* name = "the stream";
};
// Every byte of `stream` (closed then), as str_from_file reads it, with the
// work shared as `how` says. What the file holds when read is what counts:
// a file that grew is read to its end, one that shrank to its new end. A
// regular file of more than text_max bytes is refused before it is read,
// and a stream once it passes that.
dynstr load_from_file(FILE* stream, const load_options& how);

// The lines of a text that is no longer needed once split, as str_lines
// gives them, with the text released. The pieces are counted first, window
// by window, so that the array is made once at its final size and each
// window's lines go straight into their place in it; then the windows'
// lines are made a turn at a time, and the memory of each turn's text is
// given back as soon as its lines are made.
// What a text's lines may be: at most `longest` bytes each and `most` in
// all (the editor counts columns and lines in signed 32-bit fields; the
// tests make them small), and the name of what is split, for the message
// when the text has more: "NAME: a line of 2 GiB or more, the most wux
// holds", "NAME: 2147483648 lines or more, the most wux holds". The lines
// are counted before any is made, so that wux ends then.
struct split_limits {
    size_t longest = INT32_MAX;
    size_t most = INT32_MAX;
    const char* name = "the text";
};
dynstr* load_take_lines(dynstr* text, int* count);
dynstr* load_take_lines_with(dynstr* text, int* count, work_plan plan, const split_limits& limits = {});

// What a load tells the one who watches it: the bytes read are added to
// `counted` (from any of the load's threads), and `sized` learns the size
// the load will have where it is known. Either may be null.
struct load_feed {
    read_counter* counted = nullptr;
    void (*sized)(uint64_t size) = nullptr;
};
// The lines of a text, in an array of exactly `count` slots.
struct text_lines {
    dynstr* lines;
    uint32_t count;
};
// The lines of the file at `path` (none for the empty path), loaded and
// split; a path that cannot be opened, a FIFO with no writer and a terminal
// give none. Fatal errors end wux (a file too large, memory, a read that
// fails part way).
text_lines load_lines(const char* path, const load_feed& feed);

#endif
