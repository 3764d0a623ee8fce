// The hooks of the binary that the tests drive when they need a fault at a
// chosen point (wux_hooked): the variable WUX_TEST_HOOK names the point, and
// for a signal the signal too ("signal-before-load:15").
#include <curses.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fatal.h"
#include "hooks.h"
#include "main.h"

namespace {

// What WUX_TEST_HOOK names after `point` and a colon ("" for the point
// named alone), or null when it names another point.
const char* argument(const char* point)
{
    const char* hook = std::getenv("WUX_TEST_HOOK");
    const size_t n = std::strlen(point);
    if (hook == nullptr || std::strncmp(hook, point, n) != 0)
        return nullptr;
    return hook[n] == ':' ? hook + n + 1 : (hook[n] == '\0' ? "" : nullptr);
}

// The signal named with `point`, -1 for a point named without one, or 0
// when the hook is another one.
int wanted(const char* point)
{
    const char* arg = argument(point);
    if (arg == nullptr)
        return 0;
    return arg[0] == '\0' ? -1 : std::atoi(arg);
}

// Holds the run at `point` until the file it names exists (slept through
// stops and continues).
void hold_at(const char* point)
{
    const char* path = argument(point);
    if (path == nullptr || path[0] == '\0')
        return;
    const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
    while (access(path, F_OK) != 0)
        nanosleep(&pause, nullptr);
}

void raise_wanted(const char* point)
{
    if (const int sig = wanted(point); sig > 0)
        std::raise(sig);
}

// raise_wanted, the first time the run comes to `point` only.
void raise_wanted_once(const char* point, bool* done)
{
    if (!*done)
        raise_wanted(point);
    *done = true;
}

// Writes to an address that no mapping holds: a fault of wux's own (not a
// null pointer, which the undefined-behaviour checker would report before
// it faults). The address comes from a volatile, so that the compiler
// cannot see it and refuse it.
void fault()
{
    static volatile std::uintptr_t address = 16;
    auto* nowhere = reinterpret_cast<volatile int*>(address);  // NOLINT(performance-no-int-to-ptr)
    *nowhere = 0;
}

// Two ways out at once: another thread faults 30 ms into the way out of
// the fatal error that the main thread takes now (which drains its input
// for 100 ms of quiet meanwhile).
void fault_beside_a_fatal_error()
{
    std::thread([] {
        const timespec pause{.tv_sec = 0, .tv_nsec = 30'000'000};
        nanosleep(&pause, nullptr);
        fault();
    }).detach();
    die("out of memory");
}

}  // namespace

void hook_before_load()
{
    raise_wanted("signal-before-load");
    // The usage text, which nothing in wux shows, for the case that reads it.
    if (wanted("usage") != 0) {
        help();
        std::exit(0);
    }
}

void hook_before_split()
{
    hold_at("hold-before-split");
    raise_wanted("signal-in-split");
    if (wanted("fail-in-split") != 0)
        die("out of memory");
    if (wanted("fault-beside-fatal") != 0)
        fault_beside_a_fatal_error();
}

void hook_key(int key)
{
    if (key == KEY_F(12) && wanted("fault-on-f12") != 0)
        fault();
}

void hook_in_take_back()
{
    static bool done = false;
    raise_wanted_once("signal-in-take-back", &done);
}

void hook_before_refresh()
{
    static bool done = false;
    raise_wanted_once("signal-before-refresh", &done);
}
