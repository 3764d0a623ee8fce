/*
 * Funnels failed allocations into die, which runs the hook if one is set, prints the message and
 * exits.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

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

void* xmalloc(size_t n)
{
    // Zero is ruled out first, so a null from malloc below means failure.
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
    // Null for zero bytes is no failure: realloc may have freed the block.
    if (p == nullptr && n != 0)
        die("out of memory");
    return p;
}
