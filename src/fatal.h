// fatal: how wux ends on an error it cannot go on from, and heap allocation
// that never returns null.
#ifndef WUX_FATAL_H
#define WUX_FATAL_H

#include <cstddef>

// Run once by die() before its message; the front end restores the terminal
// here, so that the message lands on the shell's screen.
extern void (*die_hook)();

// Runs the hook, writes "wux: WHAT" and a newline to standard error and
// exits with status 1.
[[noreturn]] void die(const char* what);

// malloc, calloc and realloc that end in die("out of memory") instead of
// returning null. A request for no bytes may give null, which free and
// realloc accept.
void* xmalloc(size_t n);
void* xcalloc(size_t count, size_t size);
void* xrealloc(void* block, size_t n);

#endif
