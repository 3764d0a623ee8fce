#include "dynstr.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

/* ---------- fatal errors and allocation ---------- */

void (*die_hook)() = nullptr;

void die(const char* what)
{
    if (die_hook != nullptr) {
        void (*hook)() = die_hook;
        die_hook = nullptr;  // a failure inside the hook must not loop
        hook();
    }
    std::fprintf(stderr, "wux: %s\n", what);
    std::exit(1);
}

// A request for no bytes gets no block: null, which free and realloc accept.
void* xmalloc(size_t n)
{
    if (n == 0)
        return nullptr;
    void* p = std::malloc(n);
    if (p == nullptr)
        die("out of memory");
    return p;
}

void* xcalloc(size_t count, size_t size)
{
    void* p = std::calloc(count, size);
    if (p == nullptr && count != 0 && size != 0)
        die("out of memory");
    return p;
}

void* xrealloc(void* block, size_t n)
{
    void* p = std::realloc(block, n);
    if (p == nullptr && n != 0)
        die("out of memory");
    return p;
}

/* ---------- construction ---------- */

// A string of `len` bytes copied from `bytes`, with no spare room.
static dynstr exact_copy(const char* bytes, uint32_t len)
{
    dynstr s{len, len, nullptr};
    if (len != 0) {
        s.data = static_cast<char*>(xmalloc(len));
        std::memcpy(s.data, bytes, len);
    }
    return s;
}

dynstr str_with_capacity(int capacity)
{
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
    dynstr s = str_with_capacity(n);
    if (s.capacity != 0)
        std::strncpy(s.data, src, s.capacity);
    s.len = s.capacity;
    return s;
}

dynstr str_slice(const dynstr* s, int from, int to)
{
    if (to <= from)
        return dynstr{0, 0, nullptr};
    return exact_copy(s->data + from, static_cast<uint32_t>(to - from));
}

int str_dealloc(dynstr* s)
{
    std::free(s->data);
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
        s->data = static_cast<char*>(xrealloc(s->data, need));
        s->capacity = need;
    }
    std::memcpy(s->data + s->len, bytes, n);
    s->len = need;
}

void str_push_str(dynstr* s, const char* chars)
{
    str_push_bytes(s, chars, std::strlen(chars));
}

/* ---------- loading ---------- */

// Bytes in one appended chunk: a chunk ends after a newline byte, after this
// many bytes, or at the end of the stream.
static constexpr size_t chunk_max = 63;

dynstr str_from_file(FILE* stream)
{
    dynstr text = str_new();
    if (stream == nullptr)
        return text;

    // The stream is read in large blocks and cut into chunks here, so that
    // every byte is kept (zero bytes included) at the cost of one read call
    // per block rather than per chunk.
    static constexpr size_t block = 1 << 16;
    char* buf = static_cast<char*>(xmalloc(block));
    size_t have = 0;  // bytes read but not yet appended, at the start of buf
    size_t total = 0;  // bytes read in all
    bool eof = false;
    while (!eof || have != 0) {
        if (!eof) {
            size_t got = std::fread(buf + have, 1, block - have, stream);
            have += got;
            total += got;
            if (got == 0 && std::ferror(stream) && total != 0) {
                // Part of the text came: editing what is left of it would
                // pass for the whole file.
                std::string what = "cannot read the file to its end: ";
                what += std::strerror(errno);
                die(what.c_str());
            }
            // The end, or a stream that fails before its first byte (a
            // directory): an empty text, as for a file that is not there.
            if (got == 0)
                eof = true;
        }
        size_t start = 0;
        while (start < have) {
            size_t room = std::min(chunk_max, have - start);
            const char* p = buf + start;
            const auto* nl = static_cast<const char*>(std::memchr(p, '\n', room));
            size_t n = 0;
            if (nl != nullptr)
                n = static_cast<size_t>(nl - p) + 1;
            else if (room == chunk_max || eof)
                n = room;
            else
                break;  // the chunk goes on in the next block
            str_push_bytes(&text, p, n);
            start += n;
        }
        std::memmove(buf, buf + start, have - start);
        have -= start;
    }
    std::free(buf);
    std::fclose(stream);
    return text;
}

/* ---------- splitting ---------- */

// Calls piece(from, to) for every non-empty run of bytes between separators.
template <typename F>
static void for_each_piece(const dynstr* s, char sep, F piece)
{
    const char* begin = s->data;
    const char* end = begin + s->len;
    const char* p = begin;
    while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
        if (q == nullptr)
            q = end;
        if (q > p)
            piece(p, q);
        p = q + 1;
    }
}

dynstr* str_split(const dynstr* s, int* count, char sep)
{
    if (s->len == 0) {
        *count = 0;
        return static_cast<dynstr*>(xmalloc(0));
    }
    // Count first, so that the array is allocated once at its final size.
    size_t pieces = 0;
    for_each_piece(s, sep, [&](const char* from, const char* to) {
        if (to - from > INT32_MAX)
            die("line too long");
        ++pieces;
    });
    if (pieces > INT32_MAX)
        die("too many lines");
    *count = static_cast<int>(pieces);

    auto* out = static_cast<dynstr*>(xmalloc(pieces * sizeof(dynstr)));
    size_t i = 0;
    for_each_piece(s, sep, [&](const char* from, const char* to) {
        out[i++] = exact_copy(from, static_cast<uint32_t>(to - from));
    });
    return out;
}

dynstr* str_lines(const dynstr* s, int* count)
{
    return str_split(s, count, '\n');
}

/* ---------- single-byte edits and joining ---------- */

// Makes room for one more byte: a full buffer grows by exactly one byte.
static void grow_by_one(dynstr* s)
{
    if (s->len < s->capacity)
        return;
    if (s->capacity == UINT32_MAX)
        die("string too large");
    s->data = static_cast<char*>(xrealloc(s->data, s->capacity + 1));
    s->capacity += 1;
}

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
