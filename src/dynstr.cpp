#include "dynstr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "arena.h"
#include "fatal.h"
#include "pieces.h"
#include "sep_finder.h"

namespace {

// A string of `len` bytes copied from `bytes`, with no spare room.
dynstr exact_copy(const char* bytes, uint32_t len)
{
    dynstr s{len, len, nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        std::memcpy(s.data, bytes, len);
    }
    return s;
}

}  // namespace

/* ---------- construction ---------- */

dynstr str_with_capacity(int capacity)
{
    WUX_ASSERT(capacity >= 0);
    if (capacity <= 0)
        return dynstr{0, 0, nullptr};
    auto cap = static_cast<uint32_t>(capacity);
    return dynstr{0, cap, static_cast<char*>(xcalloc(cap, 1))};
}

dynstr str_new()
{
    return str_with_capacity(1);
}

dynstr str_from_chars(const char* chars)
{
    size_t n = std::strlen(chars);
    if (n > UINT32_MAX)
        die("string too large");
    return exact_copy(chars, static_cast<uint32_t>(n));
}

dynstr str_from_slice(const char* src, int n)
{
    WUX_ASSERT(n >= 0);
    dynstr s = str_with_capacity(n);
    if (s.capacity != 0)
        std::strncpy(s.data, src, s.capacity);
    s.len = s.capacity;
    return s;
}

dynstr str_from_parts(std::string_view a, std::string_view b)
{
    if (a.size() + b.size() > UINT32_MAX)
        die("string too large");
    const auto len = static_cast<uint32_t>(a.size() + b.size());
    dynstr s{.len = len, .capacity = len, .data = nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        if (!a.empty())
            std::memcpy(s.data, a.data(), a.size());
        if (!b.empty())
            std::memcpy(s.data + a.size(), b.data(), b.size());
    }
    return s;
}

dynstr str_slice(const dynstr* s, int from, int to)
{
    WUX_ASSERT(from >= 0 && (to <= from || static_cast<uint32_t>(to) <= s->len));
    if (to <= from)
        return dynstr{0, 0, nullptr};
    return exact_copy(s->data + from, static_cast<uint32_t>(to - from));
}

int str_dealloc(dynstr* s)
{
    arena_release(s->data, s->capacity);
    s->data = nullptr;
    return 0;
}

uint32_t str_len(const dynstr* s)
{
    return s->len;
}

char* to_chars(const dynstr* s)
{
    return s->data;
}

/* ---------- appending ---------- */

void str_push_bytes(dynstr* s, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    if (n > UINT32_MAX - s->len)
        die("text too large");
    auto need = static_cast<uint32_t>(s->len + n);
    if (need > s->capacity) {
        // The analyzer takes a buffer that arena_grow moved out of the
        // arena for a heap block it lost; the arena keeps its own books.
        s->data = arena_grow(s->data, s->capacity, need);
        s->capacity = need;  // NOLINT(clang-analyzer-unix.Malloc)
    }
    std::memcpy(s->data + s->len, bytes, n);
    s->len = need;
}

void str_push_str(dynstr* s, const char* chars)
{
    str_push_bytes(s, chars, std::strlen(chars));
}

/* ---------- loading ---------- */

namespace {

// Bytes in one appended chunk: a chunk ends after a newline byte, after this
// many bytes, or at the end of the stream.
constexpr size_t chunk_max = 63;
// Bytes read from a stream at a time.
constexpr size_t load_block = 1 << 16;

// Calls append(from, n) for each whole chunk at the start of the `have`
// bytes at `bytes` (at the end of the stream, `eof`, what is left is a chunk
// too) and returns how many bytes they took.
template <typename F>
size_t cut_chunks(const char* bytes, size_t have, bool eof, F append)
{
    sep_finder lines = find_seps(bytes, bytes + have, '\n');
    size_t start = 0;
    while (start < have) {
        const char* nl = next_sep(&lines);
        if (nl == bytes + have)
            nl = nullptr;
        const size_t line_end = nl == nullptr ? have : static_cast<size_t>(nl - bytes) + 1;
        while (line_end - start >= chunk_max) {
            append(bytes + start, chunk_max);
            start += chunk_max;
        }
        if (nl == nullptr && !eof)
            break;  // the chunk goes on in the next block
        if (line_end > start)
            append(bytes + start, line_end - start);
        start = line_end;
    }
    return start;
}

// A stream being read into a text.
struct text_load {
    dynstr* text;
    FILE* stream;
    const stream_read* how;
    size_t pending = 0;  // bytes read and not yet appended
    size_t total = 0;    // bytes read in all
    bool eof = false;    // the stream has ended
};

[[noreturn]] void die_too_large(const text_load* ld)
{
    str_too_large(ld->how->name);
}

void count_read(const text_load* ld, size_t n)
{
    if (ld->how->counted != nullptr)
        ld->how->counted->fetch_add(n, std::memory_order_relaxed);
}

// At most `space` bytes, as many as a read of the stream takes now without
// waiting where its descriptor tells how many wait (a pipe's, the rest of a
// file), and at least one; all of `space` where it does not (a device).
size_t readable_now(FILE* stream, size_t space)
{
    int waiting = 0;
    if (space == 0 || ioctl(fileno(stream), FIONREAD, &waiting) != 0)
        return space;
    return std::clamp<size_t>(static_cast<size_t>(std::max(waiting, 1)), 1, space);
}

// Reads at most `space` bytes to `at`: what has come, waiting only for a
// first byte, so that a slow writer's bytes are counted as they arrive
// (fread waits to fill all it is asked for). A stream that fails before its
// first byte (a directory) ends as an empty one does.
size_t read_block(text_load* ld, char* at, size_t space)
{
    space = readable_now(ld->stream, space);
    // A read that a signal interrupts (a stop and a continue) goes on.
    size_t got = std::fread(at, 1, space, ld->stream);
    while (got == 0 && std::ferror(ld->stream) && errno == EINTR) {
        std::clearerr(ld->stream);
        got = std::fread(at, 1, space, ld->stream);
    }
    ld->pending += got;
    ld->total += got;
    count_read(ld, got);
    if (!text_size_fits(ld->total))
        die_too_large(ld);
    if (got == 0 && std::ferror(ld->stream) && ld->total != 0)
        str_read_failed(errno);
    if (got == 0)
        ld->eof = true;
    return got;
}

// Reads the stream in blocks straight into the room behind the text, and
// cuts them into chunks there: appending a chunk is the text's exact growth
// over bytes already in place, with no copy. A text that outgrows its
// mapping moves to one with room for as much again, so that a text of
// unknown size moves once per doubling. False, with the bytes read and not
// yet appended left behind the content, when there is no room to be had.
bool read_in_place(text_load* ld)
{
    dynstr* text = ld->text;
    while (!ld->eof || ld->pending != 0) {
        size_t room = str_room_to_grow(text);
        if (!ld->eof && room == ld->pending) {
            const size_t keep = size_t{text->len} + ld->pending;
            char* moved = arena_move(text->data, text->capacity, keep, 2 * (keep + load_block));
            if (moved == nullptr)
                return false;
            text->data = moved;
            room = str_room_to_grow(text);
        }
        char* pending = text->data + text->len;
        if (!ld->eof) {
            char* at = pending + ld->pending;
            const size_t space = std::min(load_block, room) - ld->pending;
            arena_open_room(text->data, text->capacity, at, space);
            const size_t got = read_block(ld, at, space);
            arena_close_room(text->data, text->capacity, at + got, space - got);
        }
        // Each chunk grows the record to exactly its new length; the arena
        // is told of the growth once for the block.
        const uint32_t old_capacity = text->capacity;
        const size_t used = cut_chunks(pending, ld->pending, ld->eof, [text](const char*, size_t n) {
            WUX_ASSERT(n <= UINT32_MAX - text->len);  // the reads are bounded
            text->len += static_cast<uint32_t>(n);
            text->capacity = std::max(text->capacity, text->len);
        });
        if (text->capacity > old_capacity)
            arena_grow_over(text->data, old_capacity, text->capacity);
        ld->pending -= used;
    }
    return true;
}

// Reads the rest of the stream through a block buffer of its own, each chunk
// copied onto the text; the bytes read behind the content and not yet
// appended come first.
void read_through_buffer(text_load* ld)
{
    dynstr* text = ld->text;
    auto* buf = static_cast<char*>(xmalloc(load_block));
    std::memcpy(buf, text->data + text->len, ld->pending);
    arena_close_room(text->data, text->capacity, text->data + text->len, ld->pending);
    while (!ld->eof || ld->pending != 0) {
        if (!ld->eof)
            read_block(ld, buf + ld->pending, load_block - ld->pending);
        const size_t used =
            cut_chunks(buf, ld->pending, ld->eof, [text](const char* p, size_t n) { str_push_bytes(text, p, n); });
        std::memmove(buf, buf + used, ld->pending - used);
        ld->pending -= used;
    }
    std::free(buf);
}

}  // namespace

[[noreturn]] void str_too_large(const char* name)
{
    die_at_limit(name, whole_size(text_max + 1));
}

[[noreturn]] void str_read_failed(int error)
{
    std::string what = "cannot read the file to its end: ";
    what += std::strerror(error);
    die(what.c_str());
}

size_t str_room_to_grow(const dynstr* text)
{
    if (!arena_is_newest(text->data))
        return 0;
    return (text->capacity - text->len) + arena_room_behind(text->data);
}

void str_read_rest(dynstr* text, FILE* stream, const stream_read& how)
{
    text_load ld{.text = text, .stream = stream, .how = &how, .total = text->len};
    if (!read_in_place(&ld))
        read_through_buffer(&ld);
}

dynstr str_from_file(FILE* stream)
{
    if (stream == nullptr)
        return str_new();
    // The text starts as the newest buffer of an arena mapping, with room
    // behind it; only when the system gives no mapping do the blocks go
    // through a buffer of their own.
    dynstr text{.len = 0, .capacity = 1, .data = arena_alloc(1)};
    text.data[0] = '\0';
    str_read_rest(&text, stream, stream_read{});
    std::fclose(stream);
    return text;
}

/* ---------- splitting ---------- */

dynstr* str_split(const dynstr* s, int* count, char sep)
{
    if (s->len == 0) {
        *count = 0;
        return static_cast<dynstr*>(xmalloc(0));
    }
    // Count first, so that the array is allocated once at its final size.
    const window all{.from = 0, .to = s->len, .inside = false};
    size_t pieces = 0;
    for_each_piece_of(s->data, s->len, all, sep, [&](const char* from, const char* to) {
        if (to - from > INT32_MAX)
            die("line too long");
        ++pieces;
    });
    if (pieces > INT32_MAX)
        die("too many lines");
    *count = static_cast<int>(pieces);

    auto* out = static_cast<dynstr*>(xmalloc(pieces * sizeof(dynstr)));
    size_t i = 0;
    for_each_piece_of(s->data, s->len, all, sep, [&](const char* from, const char* to) {
        auto len = static_cast<uint32_t>(to - from);
        char* data = arena_alloc(len);
        std::memcpy(data, from, len);
        out[i++] = dynstr{len, len, data};
    });
    return out;
}

dynstr* str_lines(const dynstr* s, int* count)
{
    return str_split(s, count, '\n');
}

/* ---------- single-byte edits and joining ---------- */

namespace {

// Makes room for one more byte: a full buffer grows by exactly one byte.
void grow_by_one(dynstr* s)
{
    if (s->len < s->capacity)
        return;
    if (s->capacity == UINT32_MAX)
        die("string too large");
    s->data = arena_grow(s->data, s->capacity, size_t{s->capacity} + 1);
    s->capacity += 1;
}

}  // namespace

int str_insert(dynstr* s, int pos, char ch)
{
    auto at = static_cast<uint32_t>(pos);
    if (at > s->len)
        return -1;
    grow_by_one(s);
    std::memmove(s->data + at + 1, s->data + at, s->len - at);
    s->data[at] = ch;
    s->len += 1;
    return 0;
}

int str_insert_bytes(dynstr* s, int pos, const char* bytes, size_t n)
{
    const auto at = static_cast<uint32_t>(pos);
    if (at > s->len)
        return -1;
    if (n > UINT32_MAX - s->len)
        die("string too large");
    const auto len = static_cast<uint32_t>(s->len + n);
    const uint32_t tail = s->len - at;
    if (len > s->capacity) {
        s->data = arena_grow_with_gap(s->data, s->capacity, len, at, tail, n);
        s->capacity = len;
    } else if (n != 0) {
        std::memmove(s->data + at + n, s->data + at, tail);
    }
    if (n != 0)
        std::memcpy(s->data + at, bytes, n);
    s->len = len;
    return 0;
}

int str_remove(dynstr* s, int pos)
{
    auto at = static_cast<uint32_t>(pos);
    if (at >= s->len)
        return -1;
    std::memmove(s->data + at, s->data + at + 1, s->len - at - 1);
    s->len -= 1;
    return 0;
}

dynstr str_merge(const dynstr* a, const dynstr* b)
{
    if (b->len > UINT32_MAX - a->len)
        die("string too large");
    uint32_t len = a->len + b->len;
    dynstr s{len, len, nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        if (a->len != 0)
            std::memcpy(s.data, a->data, a->len);
        if (b->len != 0)
            std::memcpy(s.data + a->len, b->data, b->len);
    }
    return s;
}

int str_push(dynstr* s, char ch)
{
    grow_by_one(s);
    s->data[s->len] = ch;
    s->len += 1;
    return 0;
}

char str_pop(dynstr* s)
{
    if (s->len == 0)
        return 0;
    s->len -= 1;
    return s->data[s->len];
}
