// dynstr: a length-counted, growable byte string; reading a stream into one
// and splitting one into pieces. (A file's load, on several threads, and its
// split into lines as it is released are the load's: load.h.)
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

// Where a read counts the bytes it has read, from any of the threads of a
// load, for whoever watches it.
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
// A text that would be more than a text holds: wux ends, naming what was
// read ("NAME: 4 GiB or more, the most wux holds", NAME as the start trace
// shows it).
[[noreturn]] void str_too_large(const char* name);
// A read that fails after the first bytes came ends wux: editing what came
// would pass for the whole file.
[[noreturn]] void str_read_failed(int error);

// How a stream is read onto a text: where the bytes read are counted (null:
// nowhere), and the name of what is read, for the message when it is more
// than a text holds.
struct stream_read {
    read_counter* counted = nullptr;
    const char* name = "the stream";
};
// Reads the rest of `stream`, from where it stands, onto the end of `text`
// as str_from_file reads a stream: in chunks of at most 63 bytes, each
// growing the text to exactly its new length, every byte kept; straight
// into the room behind the text where it has some (the newest buffer of an
// arena mapping). Ends wux when the text would pass text_max, or when a
// read fails once bytes have come.
void str_read_rest(dynstr* text, FILE* stream, const stream_read& how);
// Bytes that the content of `text` can grow over in place, counted from its
// end: its spare capacity and the room behind it, when it is the newest
// buffer of an arena mapping; 0 for any other buffer.
size_t str_room_to_grow(const dynstr* text);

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
