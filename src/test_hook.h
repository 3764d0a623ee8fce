// test_hook: faults the tests inject into the real binary at chosen points,
// compiled in only when the tests are built (WUX_TEST_HOOKS): the variable
// WUX_TEST_HOOK names the point, and for a signal the signal too
// ("signal-before-load:15"). In any other build the hooks are nothing.
#ifndef WUX_TEST_HOOK_H
#define WUX_TEST_HOOK_H

#ifdef WUX_TEST_HOOKS
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The signal named with `point`, or 0 when the hook is another one.
inline int test_hook_wanted(const char* point)
{
    const char* hook = std::getenv("WUX_TEST_HOOK");
    const size_t n = std::strlen(point);
    if (hook == nullptr || std::strncmp(hook, point, n) != 0)
        return 0;
    return hook[n] == ':' ? std::atoi(hook + n + 1) : (hook[n] == '\0' ? -1 : 0);
}

// Raises the signal the hook names at `point`.
inline void test_hook_signal(const char* point)
{
    if (int sig = test_hook_wanted(point); sig > 0)
        std::raise(sig);
}

// Writes to an address that no mapping holds at `point`: a fault of wux's
// own (not a null pointer, which the undefined-behaviour checker would
// report before it faults).
inline void test_hook_fault(const char* point)
{
    if (test_hook_wanted(point) == 0)
        return;
    // A fault on purpose: the cast is the point (from a volatile, so that
    // the compiler cannot see the address and refuse it).
    static volatile std::uintptr_t address = 16;
    auto* nowhere = reinterpret_cast<volatile int*>(address);  // NOLINT(performance-no-int-to-ptr)
    *nowhere = 0;
}
#else
inline void test_hook_signal(const char*) {}
inline void test_hook_fault(const char*) {}
#endif

#endif
