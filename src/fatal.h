// fatal: how wux ends on an error it cannot go on from, and heap allocation
// that never returns null.
#ifndef WUX_FATAL_H
#define WUX_FATAL_H

#include <cstddef>
#include <cstdint>
#include <string>

// Run once by die() before its message; the front end restores the terminal
// here, so that the message lands on the shell's screen.
extern void (*die_hook)();

// Runs the hook, writes "wux: WHAT" and a newline to standard error and
// exits with status 1.
[[noreturn]] void die(const char* what);

// Ends wux over the file NAME: "wux: NAME: WHAT", NAME shown as the start
// trace shows it on standard error.
[[noreturn]] void die_about(const char* name, const std::string& what);

// Ends wux at one of its limits: "wux: NAME: WHAT or more, the most wux
// holds".
[[noreturn]] void die_at_limit(const char* name, const std::string& what);
// `n` bytes in the largest binary unit that tells it whole: "4 GiB",
// "64 KiB", "1000 bytes".
std::string whole_size(uint64_t n);

// Checks a precondition that a header states: in a debug, sanitizer or fuzz
// build (WUX_CHECKED) a broken one ends wux with the condition and its place
// (the terminal restored, then an abort, for a core dump or a sanitizer's
// report); an optimised build checks nothing.
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);
#ifdef WUX_CHECKED
#define WUX_ASSERT(condition) ((condition) ? static_cast<void>(0) : assertion_failed(#condition, __FILE__, __LINE__))
#else
#define WUX_ASSERT(condition) static_cast<void>(0)
#endif

// From now on, memory that the C++ library cannot have (operator new) ends
// wux with die("out of memory") on the thread that calls this, and throws
// std::bad_alloc on any other, for that thread to stop its work and the
// main thread to end wux.
void die_when_new_fails();

// malloc, calloc and realloc that end in die("out of memory") instead of
// returning null. A request for no bytes may give null, which free and
// realloc accept.
void* xmalloc(size_t n);
void* xcalloc(size_t count, size_t size);
void* xrealloc(void* block, size_t n);

#endif
