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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

/* ---------- finding separators ---------- */

// Finds the `sep` bytes of a range one after the other. Loading and
// splitting look for every newline of the text, millions of them, most a
// few dozen bytes apart: with SSE2 the finder compares 64 bytes at a time
// and keeps a bit per separator found, so that each one costs a few
// instructions rather than a call of memchr.
namespace {
struct sep_finder {
    // With SSE2, the 64 bytes that `bits` describes; else where the next
    // search starts.
    const char* block;
    const char* end;
    uint64_t bits;  // separators of the block not yet returned
    char sep;
};

#ifdef __SSE2__
constexpr size_t finder_block = 64;

// One bit per byte of block[0, n) (n <= 64) that is sep.
[[gnu::always_inline]] inline uint64_t sep_bits(const char* block, size_t n, char sep)
{
    if (n < finder_block) {
        uint64_t bits = 0;
        for (size_t i = 0; i < n; ++i)
            bits |= uint64_t{block[i] == sep} << i;
        return bits;
    }
    const __m128i wanted = _mm_set1_epi8(sep);
    uint64_t bits = 0;
    for (size_t i = 0; i < finder_block; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))} << i;
    }
    return bits;
}

sep_finder find_seps(const char* begin, const char* end, char sep)
{
    return sep_finder{begin, end, sep_bits(begin, static_cast<size_t>(end - begin), sep), sep};
}

// The next separator, or `end` once there is none.
inline const char* next_sep(sep_finder* f)
{
    while (f->bits == 0) {
        if (static_cast<size_t>(f->end - f->block) <= finder_block)
            return f->end;
        f->block += finder_block;
        f->bits = sep_bits(f->block, std::min(finder_block, static_cast<size_t>(f->end - f->block)), f->sep);
    }
    const char* at = f->block + __builtin_ctzll(f->bits);
    f->bits &= f->bits - 1;
    return at;
}
#else
sep_finder find_seps(const char* begin, const char* end, char sep)
{
    return sep_finder{begin, end, 0, sep};
}

inline const char* next_sep(sep_finder* f)
{
    if (f->block >= f->end)
        return f->end;
    const auto* at = static_cast<const char*>(std::memchr(f->block, f->sep, static_cast<size_t>(f->end - f->block)));
    if (at == nullptr)
        at = f->end;
    f->block = at + 1;
    return at;
}
#endif
}  // namespace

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
    size_t used;     // bytes carved from the start
    char* newest;    // the buffer carved last and not released, or null
    size_t live;     // buffers carved and not released
    size_t touched;  // bytes from the start whose pages may be in memory
                     // (whole pages); the pages behind were never touched
};

// Whole pages of an arena buffer that its owner has given back (give_back)
// and will only release: still in memory, and ready to be moved under the
// part of a mapping that new buffers reach next.
struct page_run {
    char* begin;
    size_t size;
};

struct arena_state {
    std::vector<arena_mapping_t> mappings;
    bool unavailable = false;  // the system refused a mapping: malloc from now on
    std::vector<page_run> spare;
    size_t spare_bytes = 0;
};
arena_state arena;

size_t page_size()
{
    static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t round_up(size_t n, size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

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
    arena.mappings.push_back(arena_mapping_t{base, size, 0, nullptr, 0, 0});
    return &arena.mappings.back();
}

// An empty mapping of at least n bytes, made the newest so that the next
// buffer is carved from it: one that emptied again, or a new one; null when
// the system gives none.
arena_mapping_t* empty_mapping(size_t n)
{
    auto empty = std::find_if(arena.mappings.rbegin(), arena.mappings.rend(),
                              [&](const arena_mapping_t& m) { return m.live == 0 && m.size >= n; });
    if (empty == arena.mappings.rend())
        return new_mapping(n);
    std::rotate(empty.base() - 1, empty.base(), arena.mappings.end());
    return &arena.mappings.back();
}

// The whole pages inside [from, to); none (size 0) when no page fits.
page_run whole_pages(char* from, char* to)
{
    const size_t page = page_size();
    char* begin = from + (page - reinterpret_cast<uintptr_t>(from) % page) % page;
    char* end = to - reinterpret_cast<uintptr_t>(to) % page;
    return page_run{begin, end > begin ? static_cast<size_t>(end - begin) : 0};
}

// Returns the memory of a run of pages to the system.
void return_pages(const page_run& run)
{
    if (run.size != 0)
        madvise(run.begin, run.size, MADV_DONTNEED);
}

// Bytes of given-back pages moved at once (whole pages).
constexpr size_t page_move_step = std::min(size_t{256} << 10, split_window / 4);

// Called when m's buffers have grown to `used`: pages given back move in
// under the untouched part they now reach, so that writing the new buffers
// finds them in memory rather than faulting in fresh zeroed pages. (Loading
// a large text and splitting it into lines would otherwise fault in the
// text's size twice.) A move the system refuses is not needed: the spare
// pages are then given to the system.
void reach_used(arena_mapping_t* m)
{
    if (m->used <= m->touched)
        return;
    const size_t page = page_size();
    while (m->used > m->touched && !arena.spare.empty()) {
        page_run& run = arena.spare.back();
        // Pages move a step at a time, so that few wait ahead of the
        // buffers once the last lines are made.
        const size_t want = std::max(round_up(m->used - m->touched, page), page_move_step);
        const size_t n = std::min({run.size, want, (m->size - m->touched) / page * page});
        if (n == 0)
            break;
        char* to = m->base + m->touched;
        if (mremap(run.begin, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
            for (const page_run& r : arena.spare)
                return_pages(r);
            arena.spare.clear();
            arena.spare_bytes = 0;
            break;
        }
        // The pages' old place, inside the given-back buffer, gets fresh
        // pages that cost nothing until touched, so that its mapping stays
        // whole for later buffers.
        if (mmap(run.begin, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1,
                 0) == MAP_FAILED)
            die("out of memory");
        mark_noaccess(to, n);  // moved bytes belong to no buffer
        run.begin += n;
        run.size -= n;
        arena.spare_bytes -= n;
        if (run.size == 0)
            arena.spare.pop_back();
        m->touched += n;
    }
    m->touched = std::max(m->touched, round_up(m->used, page));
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
    reach_used(m);
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_MALLOCLIKE_BLOCK(p, n, 0, 1);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(p, n);
#endif
    return p;
}

// Pages given back from a buffer that is now released: its bytes become
// room of their mapping again, where no moved page may come from later.
void forget_spare(char* p, size_t n)
{
    auto inside = [&](const page_run& r) { return r.begin >= p && r.begin < p + n; };
    for (const page_run& r : arena.spare) {
        if (inside(r)) {
            return_pages(r);
            arena.spare_bytes -= r.size;
        }
    }
    std::erase_if(arena.spare, inside);
}

void arena_release(arena_mapping_t* m, char* p, size_t n)
{
    if (!arena.spare.empty())
        forget_spare(p, n);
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
    empty_mapping(text_size + (size_t{1} << 20));
}

// Whether memcheck watches the process: a load tells it of millions of
// growths, and each request costs a little even when no one listens.
#ifdef WUX_HAVE_MEMCHECK
static inline bool memcheck_watches()
{
    static const bool watched = RUNNING_ON_VALGRIND != 0;
    return watched;
}
#endif

// Grows `data`, the newest buffer of m, from `old_size` to `new_size` bytes
// in place; the caller has made sure that the room is there.
[[gnu::always_inline]] static inline void grow_newest(arena_mapping_t* m, char* data, size_t old_size, size_t new_size)
{
    m->used += new_size - old_size;
    if (m->used > m->touched)
        reach_used(m);
#ifdef WUX_HAVE_MEMCHECK
    if (memcheck_watches())
        VALGRIND_RESIZEINPLACE_BLOCK(data, old_size, new_size, 0);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(data + old_size, new_size - old_size);
#endif
    (void)data;
}

// Grows a string's buffer from `old_size` to `new_size` bytes, keeping its
// content.
static char* grow_buffer(char* data, size_t old_size, size_t new_size)
{
    arena_mapping_t* m = data == nullptr ? nullptr : mapping_of(data);
    if (m == nullptr)
        return static_cast<char*>(xrealloc(data, new_size));
    if (m->newest == data && m->size - m->used >= new_size - old_size) {
        grow_newest(m, data, old_size, new_size);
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

// Bytes that the content of `s` can grow over in place, counted from its
// end: its spare capacity and the room behind it, when s is the newest
// buffer of an arena mapping; 0 for any other buffer.
static size_t room_in_place(const dynstr* s, arena_mapping_t** mapping)
{
    arena_mapping_t* m = s->data == nullptr ? nullptr : mapping_of(s->data);
    if (m == nullptr || m->newest != s->data)
        return 0;
    *mapping = m;
    return (s->capacity - s->len) + (m->size - m->used);
}

// Bytes [from, from + n) of the room behind `s` become writable (`open`),
// or no part of any buffer again; bytes inside the buffer keep their marks.
static void mark_room(const dynstr* s, char* from, size_t n, bool open)
{
    char* end = from + n;
    from = std::max(from, s->data + s->capacity);
    if (from >= end)
        return;
    if (open) {
#ifdef WUX_HAVE_MEMCHECK
        VALGRIND_MAKE_MEM_UNDEFINED(from, end - from);
#endif
#ifdef WUX_ASAN
        __asan_unpoison_memory_region(from, static_cast<size_t>(end - from));
#endif
    } else {
        mark_noaccess(from, static_cast<size_t>(end - from));
    }
}

// Grows the content of `s` over the n bytes that already lie behind it, in
// the room of its mapping m that room_in_place counts: the buffer grows to
// exactly its new length, and the bytes stay as they are.
[[gnu::always_inline]] static inline void grow_in_place(dynstr* s, arena_mapping_t* m, size_t n)
{
    if (n > UINT32_MAX - s->len)
        die("text too large");
    auto need = static_cast<uint32_t>(s->len + n);
    if (need > s->capacity) {
        grow_newest(m, s->data, s->capacity, need);
#ifdef WUX_HAVE_MEMCHECK
        // Growing marks the new bytes undefined; they hold what was read.
        if (memcheck_watches())
            VALGRIND_MAKE_MEM_DEFINED(s->data + s->capacity, need - s->capacity);
#endif
        s->capacity = need;
    }
    s->len = need;
}

/* ---------- giving a large text back window by window ---------- */

void give_back(char* from, char* to)
{
    const size_t page = page_size();
    page_run run = whole_pages(from, to);
    if (run.size <= 2 * page)
        return;
    run.begin += page;
    run.size -= 2 * page;
    // The pages of an arena buffer wait for the next buffers (reach_used).
    // One window's worth is all that splitting a text needs, since each
    // window's lines are a little smaller than the window; what is left of
    // the older ones goes back to the system, so that the peak memory is
    // the same as with every window returned at once.
    if (mapping_of(run.begin) == nullptr) {
        return_pages(run);
        return;
    }
    arena.spare.push_back(run);
    arena.spare_bytes += run.size;
    while (arena.spare_bytes > split_window) {
        const page_run oldest = arena.spare.front();
        return_pages(oldest);
        arena.spare.erase(arena.spare.begin());
        arena.spare_bytes -= oldest.size;
    }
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

// Calls append(from, n) for each whole chunk at the start of the `have`
// bytes at `bytes` (at the end of the stream, `eof`, what is left is a chunk
// too) and returns how many bytes they took.
template <typename F>
static size_t cut_chunks(const char* bytes, size_t have, bool eof, F append)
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

// Bytes read from a stream at a time.
static constexpr size_t load_block = 1 << 16;

// Moves the text `s`, and the `pending` bytes read behind its content, to an
// empty mapping with room for as much again, where it goes on growing in
// place: a text of unknown size that outgrows its mapping moves once per
// doubling. False, and nothing moved, when the system gives no mapping.
static bool move_to_larger_mapping(dynstr* s, size_t pending)
{
    const size_t keep = size_t{s->len} + pending;
    if (empty_mapping(2 * (keep + load_block)) == nullptr)
        return false;
    char* data = arena_alloc(s->capacity);  // carved from that newest mapping
    dynstr moved{s->len, s->capacity, data};
    mark_room(&moved, data + s->len, pending, true);
    std::memcpy(data, s->data, keep);
    mark_room(s, s->data + s->len, pending, false);
    return_pages(whole_pages(s->data, s->data + keep));
    release_buffer(s->data, s->capacity);
    *s = moved;
    return true;
}

dynstr str_from_file(FILE* stream)
{
    if (stream == nullptr)
        return str_new();
    // The text starts in the arena, where, as the newest buffer of its
    // mapping, it has room behind it. The stream is read in large blocks
    // straight into that room and cut into chunks there, so that appending a
    // chunk is only the exact growth of the text over bytes already in place.
    // A text that outgrows its mapping moves to a larger one. Only when the
    // system gives no mapping (or the text is not an arena buffer) do the
    // blocks go through a buffer of their own, each chunk copied.
    dynstr text{0, 1, arena_alloc(1)};
    text.data[0] = '\0';
    const size_t block = load_block;
    char* buf = nullptr;  // the block buffer, once reads in place have ended
    size_t have = 0;      // bytes read but not yet appended, at the start of
                          // buf or, read in place, at the end of the content
    size_t total = 0;     // bytes read in all
    bool eof = false;
    while (!eof || have != 0) {
        arena_mapping_t* m = nullptr;  // the text's mapping, while read in place
        size_t room = buf != nullptr ? 0 : room_in_place(&text, &m);
        if (buf == nullptr && !eof && room == have) {
            if (move_to_larger_mapping(&text, have)) {
                room = room_in_place(&text, &m);
            } else {
                buf = static_cast<char*>(xmalloc(block));
                std::memcpy(buf, text.data + text.len, have);
                mark_room(&text, text.data + text.len, have, false);
            }
        }
        char* pending = buf != nullptr ? buf : text.data + text.len;
        if (!eof) {
            const size_t space = std::min(block, buf != nullptr ? block : room) - have;
            if (buf == nullptr)
                mark_room(&text, pending + have, space, true);
            size_t got = std::fread(pending + have, 1, space, stream);
            if (buf == nullptr)
                mark_room(&text, pending + have + got, space - got, false);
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
        size_t used = 0;
        if (buf == nullptr) {
            used = cut_chunks(pending, have, eof, [&](const char*, size_t n) { grow_in_place(&text, m, n); });
        } else {
            used = cut_chunks(pending, have, eof, [&](const char* p, size_t n) { str_push_bytes(&text, p, n); });
            std::memmove(buf, buf + used, have - used);
        }
        have -= used;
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
    const char* end = s->data + s->len;
    sep_finder seps = find_seps(s->data, end, sep);
    const char* p = s->data;
    while (p < end) {
        const char* q = next_sep(&seps);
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
