#include "dynstr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

/* ---------- string memory ---------- */

// The loaded text and the line buffers a split makes come from an arena:
// large mappings that the buffers are carved from one after the other, with
// no header (a buffer's size is its string's capacity), so that ten million
// short lines cost their bytes and not a heap chunk each. Any other buffer comes from malloc. Every
// buffer can grow and be released whichever made it: an arena buffer that
// grows moves to malloc unless it is the newest of its mapping, which grows
// in place; a released arena buffer that is the newest gives its room back.
//
// Memcheck and AddressSanitizer are told about each arena buffer as a block
// of its own, so that one never released still shows as lost (memcheck) and
// a read past its end or after its release still fails (both).

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define WUX_HAVE_MEMCHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WUX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WUX_ASAN 1
#endif
#endif
#ifdef WUX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Sizes of the arena's mappings; the fuzz build makes them small, so that
// short inputs reach every path.
#ifndef WUX_ARENA_MAPPING
#define WUX_ARENA_MAPPING (size_t{64} << 20)
#endif
constexpr size_t arena_mapping = WUX_ARENA_MAPPING;
// Under AddressSanitizer each arena buffer is followed by poisoned bytes, so
// that a read past its end fails as it would for a heap block.
#ifdef WUX_ASAN
constexpr size_t arena_redzone = 16;
#else
constexpr size_t arena_redzone = 0;
#endif

struct arena_mapping_t {
    char* base;
    size_t size;
    size_t used;   // bytes carved from the start
    char* newest;  // the buffer carved last and not released, or null
    size_t live;   // buffers carved and not released
};

struct arena_state {
    std::vector<arena_mapping_t> mappings;
    bool unavailable = false;  // the system refused a mapping: malloc from now on
};
arena_state arena;

void mark_noaccess(char* p, size_t n)
{
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_NOACCESS(p, n);
#endif
#ifdef WUX_ASAN
    __asan_poison_memory_region(p, n);
#endif
    (void)p;
    (void)n;
}

arena_mapping_t* mapping_of(const char* p)
{
    for (arena_mapping_t& m : arena.mappings)
        if (p >= m.base && p < m.base + m.size)
            return &m;
    return nullptr;
}

// A new mapping with room for at least n bytes, or null.
arena_mapping_t* new_mapping(size_t n)
{
    if (arena.unavailable)
        return nullptr;
    size_t size = std::max(arena_mapping, n);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        arena.unavailable = true;
        return nullptr;
    }
    auto* base = static_cast<char*>(p);
    mark_noaccess(base, size);
    arena.mappings.push_back(arena_mapping_t{base, size, 0, nullptr, 0});
    return &arena.mappings.back();
}

// n bytes (n > 0) for a line buffer: from the arena, or from malloc when the
// system gives no mapping.
char* arena_alloc(size_t n)
{
    const size_t need = n + arena_redzone;
    // The newest mapping, or any that has room again, before a new one.
    arena_mapping_t* m = nullptr;
    for (auto it = arena.mappings.rbegin(); it != arena.mappings.rend() && m == nullptr; ++it)
        if (it->size - it->used >= need)
            m = &*it;
    if (m == nullptr)
        m = new_mapping(need);
    if (m == nullptr)
        return static_cast<char*>(xmalloc(n));
    char* p = m->base + m->used;
    m->used += need;
    m->newest = p;
    m->live += 1;
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_MALLOCLIKE_BLOCK(p, n, 0, 1);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(p, n);
#endif
    return p;
}

void arena_release(arena_mapping_t* m, char* p, size_t n)
{
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_FREELIKE_BLOCK(p, 0);
#endif
    mark_noaccess(p, n);
    m->live -= 1;
    if (m->live == 0) {
        // Nothing lives in the mapping any more: all of it is room again.
        m->used = 0;
        m->newest = nullptr;
    } else if (m->newest == p) {
        m->used = static_cast<size_t>(p - m->base);
        m->newest = nullptr;
    }
}
}  // namespace

void str_prepare_load(size_t text_size)
{
    // One mapping with room for the whole text, a little over, so that the
    // loaded text, carved first, stays the newest buffer of its mapping and
    // grows in place chunk by chunk however large it is; pages never touched
    // cost nothing. A text that fits an ordinary mapping needs none.
    if (text_size < arena_mapping || text_size > SIZE_MAX / 2)
        return;
    new_mapping(text_size + (size_t{1} << 20));
}

// Grows a string's buffer from `old_size` to `new_size` bytes, keeping its
// content.
static char* grow_buffer(char* data, size_t old_size, size_t new_size)
{
    arena_mapping_t* m = data == nullptr ? nullptr : mapping_of(data);
    if (m == nullptr)
        return static_cast<char*>(xrealloc(data, new_size));
    const size_t extra = new_size - old_size;
    if (m->newest == data && m->size - m->used >= extra) {
        m->used += extra;
#ifdef WUX_HAVE_MEMCHECK
        VALGRIND_RESIZEINPLACE_BLOCK(data, old_size, new_size, 0);
#endif
#ifdef WUX_ASAN
        __asan_unpoison_memory_region(data + old_size, extra);
#endif
        return data;
    }
    char* moved = static_cast<char*>(xmalloc(new_size));
    std::memcpy(moved, data, old_size);
    arena_release(m, data, old_size);
    return moved;
}

// Releases a string's buffer of `size` bytes.
static void release_buffer(char* data, size_t size)
{
    arena_mapping_t* m = data == nullptr ? nullptr : mapping_of(data);
    if (m == nullptr)
        std::free(data);
    else
        arena_release(m, data, size);
}

/* ---------- giving a large text back window by window ---------- */

void give_back(char* from, char* to)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    char* begin = from + (page - reinterpret_cast<uintptr_t>(from) % page) % page + page;
    char* end = to - reinterpret_cast<uintptr_t>(to) % page - page;
    if (end > begin)
        madvise(begin, static_cast<size_t>(end - begin), MADV_DONTNEED);
}

size_t window_end(const char* data, size_t len, size_t at)
{
    if (len - at <= split_window)
        return len;
    const auto* nl = static_cast<const char*>(memrchr(data + at, '\n', split_window));
    if (nl == nullptr)
        nl = static_cast<const char*>(std::memchr(data + at + split_window, '\n', len - at - split_window));
    return nl == nullptr ? len : static_cast<size_t>(nl - data) + 1;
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
    release_buffer(s->data, s->capacity);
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
        // The analyzer takes a buffer that grow_buffer moved out of the
        // arena for a heap block it lost; the arena keeps its own books.
        s->data = grow_buffer(s->data, s->capacity, need);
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

// Bytes in one appended chunk: a chunk ends after a newline byte, after this
// many bytes, or at the end of the stream.
static constexpr size_t chunk_max = 63;

dynstr str_from_file(FILE* stream)
{
    if (stream == nullptr)
        return str_new();
    // The text starts in the line arena, where, as the newest buffer of its
    // mapping, each exact growth is in place.
    dynstr text{0, 1, arena_alloc(1)};
    text.data[0] = '\0';

    // The stream is read in large blocks and cut into chunks here, so that
    // every byte is kept (zero bytes included) at the cost of one read call
    // per block rather than per chunk.
    static constexpr size_t block = 1 << 16;
    char* buf = static_cast<char*>(xmalloc(block));
    size_t have = 0;   // bytes read but not yet appended, at the start of buf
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

// Makes room for one more byte: a full buffer grows by exactly one byte.
static void grow_by_one(dynstr* s)
{
    if (s->len < s->capacity)
        return;
    if (s->capacity == UINT32_MAX)
        die("string too large");
    s->data = grow_buffer(s->data, s->capacity, size_t{s->capacity} + 1);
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
