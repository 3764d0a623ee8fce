// The hooks of the binary that the tests drive when they need a fault at a
// chosen point (wux_hooked): the variable WUX_TEST_HOOK names the point, and
// for a signal the signal too ("signal-before-load:15"). Where the variable
// WUX_TEST_DEADLINES names a file, every deadline that a step gave up at is
// a line there: how many milliseconds after it the step gave up.
#include <curses.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// The file of the deadlines given up at, open before anything can give up.
std::atomic<int> deadlines_fd{-1};

void open_deadlines()
{
    if (const char* path = std::getenv("WUX_TEST_DEADLINES"))
        deadlines_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

void hook_before_load()
{
    open_deadlines();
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

void hook_deadline_passed(long long deadline_ns)
{
    // Each deadline once: the steps after the one that gave up, bound by
    // the same deadline, give up at once.
    static std::atomic<long long> last{-1};
    const int fd = deadlines_fd.load();
    if (fd < 0 || last.exchange(deadline_ns) == deadline_ns)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long late_ms =
        (static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - deadline_ns) / 1'000'000;
    // The digits by hand: snprintf is not safe in a signal handler.
    char line[24];
    char* p = line + sizeof line;
    *--p = '\n';
    for (long long n = late_ms < 0 ? -late_ms : late_ms; p == line + sizeof line - 1 || n != 0; n /= 10)
        *--p = static_cast<char>('0' + n % 10);
    if (late_ms < 0)
        *--p = '-';
    const ssize_t wrote = write(fd, p, static_cast<size_t>(line + sizeof line - p));
    (void)wrote;
}
