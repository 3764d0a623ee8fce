// sep_finder: the separators of a range of bytes, found one after the other.
//
// Loading and splitting look for every newline of a text, millions of them,
// most a few dozen bytes apart. With SSE2 the finder compares 64 bytes at a
// time and keeps a bit for each separator found, so that each one costs a
// few instructions rather than a call of memchr. Elsewhere, or when the
// build asks for it (WUX_PORTABLE_FINDER), it calls memchr.
#ifndef WUX_SEP_FINDER_H
#define WUX_SEP_FINDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(WUX_PORTABLE_FINDER)
#define WUX_SSE2_FINDER 1
#include <emmintrin.h>
#endif

#ifdef WUX_SSE2_FINDER

struct sep_finder {
    const char* block;  // the 64 bytes that `bits` describes
    const char* end;
    uint64_t bits;  // separators of the block not yet returned
    char sep;
};

inline constexpr size_t finder_block = 64;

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

inline sep_finder find_seps(const char* begin, const char* end, char sep)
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

struct sep_finder {
    const char* next;  // where the next search starts
    const char* end;
    char sep;
};

inline sep_finder find_seps(const char* begin, const char* end, char sep)
{
    return sep_finder{begin, end, sep};
}

// The next separator, or `end` once there is none.
inline const char* next_sep(sep_finder* f)
{
    if (f->next >= f->end)
        return f->end;
    const auto* at = static_cast<const char*>(std::memchr(f->next, f->sep, static_cast<size_t>(f->end - f->next)));
    if (at == nullptr)
        at = f->end;
    f->next = at + 1;
    return at;
}

#endif

#endif
