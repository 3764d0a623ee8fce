#include "arena.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "fatal.h"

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

// Sizes of the mappings; the fuzz build makes them small, so that short
// inputs reach every path.
#ifndef WUX_ARENA_MAPPING
#define WUX_ARENA_MAPPING (size_t{64} << 20)
#endif
constexpr size_t mapping_size = WUX_ARENA_MAPPING;
// Under AddressSanitizer each buffer is followed by poisoned bytes, so that
// a read past its end fails as it would for a heap block.
#ifdef WUX_ASAN
constexpr size_t redzone = 16;
#else
constexpr size_t redzone = 0;
#endif

struct mapping {
    char* base;
    size_t size;
    size_t used;    // bytes carved from the start
    char* newest;   // the buffer carved last and not released, or null
    size_t live;    // buffers carved and not released
    size_t backed;  // bytes from the start whose pages may be in memory
                    // (whole pages); the pages behind were never touched
};

// Whole pages of a buffer that its owner has given back and will only
// release: still in memory, and ready to be moved under the part of a
// mapping that new buffers reach next, `step` bytes at a time.
struct page_run {
    char* begin;
    size_t size;
    size_t step = 0;
};

struct arena_state {
    // A list, so that a mapping stays where it is while others come and go
    // or move to the back.
    std::list<mapping> mappings;
    bool unavailable = false;  // the system refused a mapping: malloc from now on
    std::vector<page_run> given_back;
    size_t given_back_bytes = 0;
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

// Whether memcheck watches the process: a load tells it of millions of
// growths, and each request costs a little even when no one listens.
#ifdef WUX_HAVE_MEMCHECK
bool memcheck_watches()
{
    static const bool watched = RUNNING_ON_VALGRIND != 0;
    return watched;
}
#endif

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

void mark_writable(char* p, size_t n)
{
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(p, n);
#endif
    (void)p;
    (void)n;
}

mapping* mapping_of(const char* p)
{
    if (p == nullptr)
        return nullptr;
    for (mapping& m : arena.mappings)
        if (p >= m.base && p < m.base + m.size)
            return &m;
    return nullptr;
}

// A new mapping with room for at least n bytes, or null.
mapping* new_mapping(size_t n)
{
    if (arena.unavailable)
        return nullptr;
    size_t size = std::max(mapping_size, n);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        arena.unavailable = true;
        return nullptr;
    }
    auto* base = static_cast<char*>(p);
    mark_noaccess(base, size);
    arena.mappings.push_back(mapping{.base = base, .size = size, .used = 0, .newest = nullptr, .live = 0, .backed = 0});
    return &arena.mappings.back();
}

// An empty mapping of at least n bytes, made the newest so that the next
// buffer is carved from it: one that emptied again, or a new one; null when
// the system gives none.
mapping* empty_mapping(size_t n)
{
    auto empty = std::find_if(arena.mappings.rbegin(), arena.mappings.rend(),
                              [&](const mapping& m) { return m.live == 0 && m.size >= n; });
    if (empty == arena.mappings.rend())
        return new_mapping(n);
    arena.mappings.splice(arena.mappings.end(), arena.mappings, std::prev(empty.base()));
    return &arena.mappings.back();
}

// The whole pages inside [from, to); none (size 0) when no page fits.
page_run whole_pages(char* from, char* to)
{
    const size_t page = page_size();
    char* begin = from + (page - reinterpret_cast<uintptr_t>(from) % page) % page;
    char* end = to - reinterpret_cast<uintptr_t>(to) % page;
    return page_run{.begin = begin, .size = end > begin ? static_cast<size_t>(end - begin) : 0};
}

// Returns the memory of a run of pages to the system.
void return_pages(const page_run& run)
{
    if (run.size != 0)
        madvise(run.begin, run.size, MADV_DONTNEED);
}

void return_given_back()
{
    for (const page_run& r : arena.given_back)
        return_pages(r);
    arena.given_back.clear();
    arena.given_back_bytes = 0;
}

// Bytes of given-back pages moved at once: a quarter of what may wait, at
// most a quarter MiB, in whole pages.
size_t page_move_step(size_t waiting_max)
{
    return std::max(std::min(size_t{256} << 10, waiting_max / 4) / page_size() * page_size(), page_size());
}

// Called when m's buffers have grown to `used`: pages given back move in
// under the part never touched that the buffers now reach, so that writing
// them finds pages in memory rather than faulting in fresh zeroed ones.
// (Loading a large text and splitting it into lines would otherwise fault in
// the text's size twice.) A move the system refuses is not needed: the
// given-back pages then go to the system.
void reuse_given_back_pages(mapping& m)
{
    const size_t page = page_size();
    while (m.used > m.backed && !arena.given_back.empty()) {
        page_run& run = arena.given_back.back();
        // Pages move a step at a time, so that few wait ahead of the
        // buffers once the last lines are made.
        const size_t want = std::max(round_up(m.used - m.backed, page), run.step);
        const size_t n = std::min({run.size, want, (m.size - m.backed) / page * page});
        if (n == 0)
            break;
        char* to = m.base + m.backed;
        if (mremap(run.begin, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
            return_given_back();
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
        arena.given_back_bytes -= n;
        if (run.size == 0)
            arena.given_back.pop_back();
        m.backed += n;
    }
    m.backed = std::max(m.backed, round_up(m.used, page));
}

// Given-back pages of a buffer that is now released: its bytes are room of
// their mapping again, where no page may be moved from later.
void forget_given_back(char* p, size_t n)
{
    auto inside = [&](const page_run& r) { return r.begin >= p && r.begin < p + n; };
    for (const page_run& r : arena.given_back) {
        if (inside(r)) {
            return_pages(r);
            arena.given_back_bytes -= r.size;
        }
    }
    std::erase_if(arena.given_back, inside);
}

void release_in(mapping& m, char* p, size_t n)
{
    if (!arena.given_back.empty())
        forget_given_back(p, n);
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_FREELIKE_BLOCK(p, 0);
#endif
    mark_noaccess(p, n);
    // Pages that only this buffer held (a long line, a loaded text) go back
    // to the system now rather than when the whole mapping is room again:
    // a huge line moved out of the arena to grow must not cost its size
    // twice.
    return_pages(whole_pages(p, p + n));
    m.live -= 1;
    if (m.live == 0) {
        // Nothing lives in the mapping any more: all of it is room again.
        m.used = 0;
        m.newest = nullptr;
    } else if (m.newest == p) {
        m.used = static_cast<size_t>(p - m.base);
        m.newest = nullptr;
    }
}

// Grows `data`, the newest buffer of m, from `old_size` to `new_size` bytes
// in place; the caller has made sure that the room is there. The new bytes
// are undefined, as after realloc.
[[gnu::always_inline]] inline void grow_newest(mapping& m, char* data, size_t old_size, size_t new_size)
{
    m.used += new_size - old_size;
    if (m.used > m.backed)
        reuse_given_back_pages(m);
#ifdef WUX_HAVE_MEMCHECK
    if (memcheck_watches())
        VALGRIND_RESIZEINPLACE_BLOCK(data, old_size, new_size, 0);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(data + old_size, new_size - old_size);
#endif
    (void)data;
}

// A mapping with `need` bytes of room: the newest, or any that has room
// again, before a new one; null when the system gives none.
mapping* mapping_with_room(size_t need)
{
    auto room = std::find_if(arena.mappings.rbegin(), arena.mappings.rend(),
                             [&](const mapping& m) { return m.size - m.used >= need; });
    return room != arena.mappings.rend() ? &*room : new_mapping(need);
}

// The mapping that holds `data`, which the caller knows is an arena buffer.
mapping& mapping_holding(const char* data)
{
    mapping* m = mapping_of(data);
    if (m == nullptr)
        die("a string buffer was taken for one of the arena's");
    return *m;
}

// Carves `need` bytes from the end of m's buffers for `count` buffers, the
// given-back pages moved in under them.
char* carve(mapping& m, size_t need, size_t count)
{
    char* p = m.base + m.used;
    m.used += need;
    m.live += count;
    if (m.used > m.backed)
        reuse_given_back_pages(m);
    return p;
}

// The n bytes at p are a buffer of their own now: the checkers are told.
// Safe on several threads at once.
void mark_buffer(char* p, size_t n)
{
#ifdef WUX_HAVE_MEMCHECK
    VALGRIND_MALLOCLIKE_BLOCK(p, n, 0, 1);
#endif
#ifdef WUX_ASAN
    __asan_unpoison_memory_region(p, n);
#endif
    (void)p;
    (void)n;
}

}  // namespace

char* arena_alloc(size_t n)
{
    WUX_ASSERT(n > 0);
    const size_t need = n + redzone;
    mapping* m = mapping_with_room(need);
    if (m == nullptr)
        return static_cast<char*>(xmalloc(n));
    char* p = carve(*m, need, 1);
    m->newest = p;
    mark_buffer(p, n);
    return p;
}

char* arena_alloc_run(size_t count, size_t bytes)
{
    const size_t need = bytes + count * redzone;
    mapping* m = mapping_with_room(need);
    if (m == nullptr)
        return nullptr;
    char* p = carve(*m, need, count);
    m->newest = nullptr;  // which buffer comes last is the threads' business
    return p;
}

char* arena_run_buffer(char* p, size_t n)
{
    WUX_ASSERT(n > 0);
    mark_buffer(p, n);
    return p + n + redzone;
}

namespace {

// Buffers from this size on that must grow and cannot grow where they are
// move to a mapping of their own rather than to malloc: their pages move
// there instead of being copied, and there they grow in place.
constexpr size_t own_mapping_from = size_t{1} << 20;

// Moves a buffer of `size` bytes of mapping `from` (not its newest) to a
// new mapping with room for `room` bytes, where it is the only and newest
// buffer, at the same offset within its pages: the whole pages it alone
// holds are moved there (mremap, no copy), the parts of pages it shares with
// its neighbours copied. Its old place is released (fresh pages in place of
// those moved). Null, with nothing moved, when the system gives no mapping.
char* move_to_own_mapping(mapping& from, char* data, size_t size, size_t room)
{
    const size_t page = page_size();
    const size_t offset = reinterpret_cast<uintptr_t>(data) % page;
    mapping* m = new_mapping(round_up(offset + room, page));
    if (m == nullptr)
        return nullptr;
    char* moved = m->base + offset;
    mark_buffer(moved, size);
    const page_run whole = whole_pages(data, data + size);
    const auto before = static_cast<size_t>(whole.begin - data);
    if (whole.size != 0 &&
        mremap(whole.begin, whole.size, whole.size, MREMAP_MAYMOVE | MREMAP_FIXED, moved + before) != MAP_FAILED) {
        // The old place gets fresh pages that cost nothing until touched,
        // so that its mapping stays whole for later buffers.
        if (mmap(whole.begin, whole.size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED)
            die("out of memory");
        std::memcpy(moved, data, before);
        std::memcpy(moved + before + whole.size, whole.begin + whole.size, size - before - whole.size);
    } else {
        std::memcpy(moved, data, size);
    }
    m->used = offset + size;
    m->newest = moved;
    m->live = 1;
    m->backed = round_up(m->used, page);
    release_in(from, data, size);
    return moved;
}

// Grows `data` of m, which cannot grow in place, to `new_size` bytes
// somewhere else: a large buffer to a mapping of its own, any other to
// malloc. The bytes [at, at + tail) land `by` bytes further on, the others
// where they were; both in one pass when the buffer is copied.
char* grow_elsewhere(mapping& m, char* data, size_t old_size, size_t new_size, size_t at, size_t tail, size_t by)
{
    if (old_size >= own_mapping_from) {
        if (char* moved = move_to_own_mapping(m, data, old_size, new_size + mapping_size)) {
            grow_newest(mapping_holding(moved), moved, old_size, new_size);
            std::memmove(moved + at + by, moved + at, tail);
            return moved;
        }
    }
    char* moved = static_cast<char*>(xmalloc(new_size));
    std::memcpy(moved, data, at);
    std::memcpy(moved + at + by, data + at, tail);
    if (at + tail < old_size)
        std::memcpy(moved + at + tail + by, data + at + tail, old_size - at - tail);
    release_in(m, data, old_size);
    return moved;
}

}  // namespace

char* arena_grow(char* data, size_t old_size, size_t new_size)
{
    WUX_ASSERT(new_size >= old_size);
    return arena_grow_with_gap(data, old_size, new_size, old_size, 0, 0);
}

char* arena_grow_with_gap(char* data, size_t old_size, size_t new_size, size_t at, size_t tail, size_t by)
{
    WUX_ASSERT(at + tail <= old_size && at + tail + by <= new_size);
    mapping* m = mapping_of(data);
    if (m == nullptr) {
        auto* grown = static_cast<char*>(xrealloc(data, new_size));
        std::memmove(grown + at + by, grown + at, tail);
        return grown;
    }
    if (m->newest == data && m->size - m->used >= new_size - old_size) {
        grow_newest(*m, data, old_size, new_size);
        std::memmove(data + at + by, data + at, tail);
        return data;
    }
    return grow_elsewhere(*m, data, old_size, new_size, at, tail, by);
}

void arena_release(char* data, size_t size)
{
    mapping* m = mapping_of(data);
    if (m == nullptr)
        std::free(data);
    else
        release_in(*m, data, size);
}

bool arena_address_space_for(size_t n)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // The address space in use: the first figure of /proc/self/statm, in pages.
    size_t used_pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &used_pages) != 1)
            used_pages = 0;
        std::fclose(statm);
    }
    const size_t used = used_pages * page_size();
    return used < limit.rlim_cur && n <= limit.rlim_cur - used;
}

void arena_reserve(size_t text_size)
{
    // A little over the text's size, so that the text, carved first, stays
    // the newest buffer of its mapping and grows in place chunk by chunk;
    // pages never touched cost nothing. A text that fits an ordinary
    // mapping needs none.
    if (text_size < mapping_size || text_size > SIZE_MAX / 2)
        return;
    empty_mapping(text_size + (size_t{1} << 20));
}

bool arena_is_newest(const char* data)
{
    mapping* m = mapping_of(data);
    return m != nullptr && m->newest == data;
}

size_t arena_room_behind(const char* data)
{
    mapping* m = mapping_of(data);
    return m == nullptr || m->newest != data ? 0 : m->size - m->used;
}

void arena_open_room(const char* data, size_t size, char* from, size_t n)
{
    char* end = from + n;
    from = std::max(from, const_cast<char*>(data) + size);
    if (from < end)
        mark_writable(from, static_cast<size_t>(end - from));
}

void arena_close_room(const char* data, size_t size, char* from, size_t n)
{
    char* end = from + n;
    from = std::max(from, const_cast<char*>(data) + size);
    if (from < end)
        mark_noaccess(from, static_cast<size_t>(end - from));
}

void arena_grow_over(char* data, size_t old_size, size_t new_size)
{
    mapping& m = mapping_holding(data);
    WUX_ASSERT(m.newest == data && m.size - m.used >= new_size - old_size);
    grow_newest(m, data, old_size, new_size);
#ifdef WUX_HAVE_MEMCHECK
    // Growing marks the new bytes undefined; they hold what was written.
    if (memcheck_watches())
        VALGRIND_MAKE_MEM_DEFINED(data + old_size, new_size - old_size);
#endif
}

char* arena_move(char* data, size_t size, size_t keep, size_t room)
{
    if (empty_mapping(room) == nullptr)
        return nullptr;
    char* moved = arena_alloc(size);  // carved from that newest mapping
    arena_open_room(moved, size, moved + size, keep > size ? keep - size : 0);
    std::memcpy(moved, data, keep);
    arena_close_room(data, size, data + size, keep > size ? keep - size : 0);
    return_pages(whole_pages(data, data + keep));
    arena_release(data, size);
    return moved;
}

void arena_give_back(char* from, char* to, size_t waiting_max)
{
    // Only whole pages of the buffer go: no other buffer and no allocator
    // bookkeeping lies in them (an arena buffer has no header, and a heap
    // block's lies before its first byte and after its last), and the
    // owner never reads these bytes again.
    page_run run = whole_pages(from, to);
    if (run.size == 0)
        return;
    if (mapping_of(run.begin) == nullptr) {
        return_pages(run);
        return;
    }
    // What is given back beyond waiting_max, the oldest first, goes back to
    // the system.
    run.step = page_move_step(waiting_max);
    arena.given_back.push_back(run);
    arena.given_back_bytes += run.size;
    while (arena.given_back_bytes > waiting_max) {
        const page_run oldest = arena.given_back.front();
        return_pages(oldest);
        arena.given_back.erase(arena.given_back.begin());
        arena.given_back_bytes -= oldest.size;
    }
}
