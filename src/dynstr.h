// dynstr: a length-counted, growable byte string; loading a stream into one
// and splitting one into lines.
//
// The content of a string is exactly its first `len` bytes; no terminator is
// stored behind it and any byte value, zero included, may be part of it.
// Buffers are sized exactly: constructors allocate what they hold, appends
// grow to the new length, single-byte edits grow by one byte, and nothing
// ever shrinks. Where the bytes live is the arena's business (arena.h).
#ifndef WUX_DYNSTR_H
#define WUX_DYNSTR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

struct dynstr {
    uint32_t len;       // bytes of content at the start of `data`
    uint32_t capacity;  // bytes of the buffer
    char* data;         // the buffer, owned (from the arena or malloc); null when capacity is 0
};

// Constructors. Each returns a string with a buffer of its own.
// The sizes and positions passed are not negative, and a slice that is not
// empty ends within its string (to <= len).
dynstr str_with_capacity(int capacity);               // `capacity` zero bytes, len 0
dynstr str_new();                                     // str_with_capacity(1)
dynstr str_from_chars(const char* chars);             // copy of a zero-terminated string
dynstr str_from_slice(const char* src, int n);        // n bytes, strncpy-style fill
dynstr str_from_file(FILE* stream);                   // every byte of the stream; closes it;
                                                      // dies if it fails after its first bytes
dynstr str_slice(const dynstr* s, int from, int to);  // copy of [from, to)
// A new string holding the bytes of `a` then those of `b`, exactly sized.
dynstr str_from_parts(std::string_view a, std::string_view b);

int str_dealloc(dynstr* s);  // releases the buffer; always 0

uint32_t str_len(const dynstr* s);
char* to_chars(const dynstr* s);  // start of the content, not terminated

// Appending.
void str_push_str(dynstr* s, const char* chars);              // up to its zero
void str_push_bytes(dynstr* s, const char* bytes, size_t n);  // exactly n bytes

// Splitting: the non-empty runs of bytes between `sep` bytes, as a new array
// of exactly *count strings that the caller owns together with the array.
// The source is neither changed nor released.
dynstr* str_split(const dynstr* s, int* count, char sep);
dynstr* str_lines(const dynstr* s, int* count);  // split at newline bytes

// The lines of a text that is no longer needed once split, as str_lines
// gives them, with the text released. The pieces are counted first, window
// by window, so that the array is made once at its final size and each
// window's lines go straight into their place in it; then the windows'
// lines are made in turns of split_window bytes, and the memory of each
// turn's text is given back as soon as its lines are made, so that the text
// and all its lines are never held at once. (The fuzz build makes the
// window small.)
#ifndef WUX_SPLIT_WINDOW
#define WUX_SPLIT_WINDOW (size_t{4} << 20)
#endif
inline constexpr size_t split_window = WUX_SPLIT_WINDOW;
dynstr* str_take_lines(dynstr* text, int* count);

// How a load or a split shares its work: the threads it takes (the calling
// one among them) and the bytes of each part a thread takes at a time. A
// large text on a machine with several cores is read and split on up to 8
// threads; a small one, a stream, or a machine with one core takes one.
// str_from_file and str_take_lines follow these plans; the tests and the
// benchmarks choose plans of their own.
struct work_plan {
    unsigned threads;
    size_t part;
};
work_plan load_plan(size_t size);   // reading a regular file of `size` bytes
work_plan split_plan(size_t size);  // splitting a text of `size` bytes
// Where a load counts the bytes it has read, from any of its threads, for
// whoever watches it.
using read_counter = std::atomic<uint64_t>;

// The most bytes a text holds: its length is a 32-bit count. (A build with
// small limits makes it small, so that tests reach it with short inputs.)
#ifndef WUX_TEXT_MAX
#define WUX_TEXT_MAX UINT32_MAX
#endif
inline constexpr uint64_t text_max = WUX_TEXT_MAX;
// Whether a text of `size` bytes can be held.
inline bool text_size_fits(uint64_t size)
{
    return size <= text_max;
}

// How a stream is read: the size the system says its file holds (0: not a
// regular file, or empty), how the work is shared, where the bytes read are
// counted (null: nowhere), and the name of what is read, for the message
// when it is more than a text holds.
struct load_options {
    size_t size = 0;
    work_plan plan{.threads = 1, .part = 1};
    read_counter* counted = nullptr;
    const char* name = "the stream";
};
// str_from_file as `how` says. What the file holds when read is what
// counts: a file that grew is read to its end, one that shrank to its new
// end. A regular file of more than text_max bytes is refused before it is
// read, and a stream once it passes that, both with
// "NAME: 4 GiB or more, the most wux holds" (the name in its printable form).
dynstr str_from_file_with(FILE* stream, const load_options& how);
dynstr* str_take_lines_with(dynstr* text, int* count, work_plan plan);

// In-place edits of single bytes, and joining.
int str_insert(dynstr* s, int pos, char ch);  // 0, or -1 if pos > len
// Inserts n bytes at pos, leaving the string as n str_insert calls of them
// in turn would (the buffer grows to exactly what they would grow it to),
// with one move of the bytes behind; 0, or -1 if pos > len.
int str_insert_bytes(dynstr* s, int pos, const char* bytes, size_t n);
int str_remove(dynstr* s, int pos);                  // 0, or -1 if pos >= len
dynstr str_merge(const dynstr* a, const dynstr* b);  // new string: a then b
int str_push(dynstr* s, char ch);                    // appends one byte; always 0
char str_pop(dynstr* s);                             // last byte taken off; 0 if empty

#endif
