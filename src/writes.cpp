#include "writes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "hooks.h"

namespace {

// The twins of standard output and standard error (-1: none), and whether
// each descriptor is a regular file, which writes take at once. Set before
// any handler runs; the handlers only read them.
constexpr int twin_slots = 3;
std::atomic<int> twin[twin_slots] = {-1, -1, -1};
std::atomic<bool> regular[twin_slots] = {false, false, false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool has_slot(int fd)
{
    return fd >= 0 && fd < twin_slots;
}

// Waits until `fd` takes bytes, at most until `d`; false when the time ran
// out or the descriptor failed. An interruption counts as ready: the
// caller's write then tells.
bool writable_before(int fd, const deadline& d)
{
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = poll(&p, 1, ms_left(d));
    return ready > 0 || (ready < 0 && errno == EINTR);
}

}  // namespace

deadline deadline_in(long ms)
{
    return deadline{now_ns() + ms * 1'000'000};
}

int ms_left(const deadline& d)
{
    if (d.ns < 0)
        return -1;
    const long long left = d.ns - now_ns();
    return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

void writes_open_twin(int fd)
{
    if (!has_slot(fd) || twin[fd] >= 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return;
    regular[fd] = S_ISREG(st.st_mode);
    if (regular[fd] || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return;
    // The magic link opens the same terminal or pipe as a new file
    // description, whose O_NONBLOCK is wux's alone.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    twin[fd] = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int nonblocking_fd(int fd)
{
    if (!has_slot(fd))
        return -1;
    if (twin[fd] >= 0)
        return twin[fd];
    return regular[fd] ? fd : -1;
}

bool write_all(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

size_t write_until(int fd, std::string_view bytes, const deadline& d)
{
    const int quick = nonblocking_fd(fd);
    // Without a descriptor that never blocks, a little at a time once the
    // descriptor says it takes bytes: a pipe then takes PIPE_BUF at once.
    constexpr size_t small = 512;
    size_t done = 0;
    while (done < bytes.size()) {
        const int to = quick >= 0 ? quick : fd;
        if (quick < 0 && !writable_before(fd, d))
            break;
        const size_t want = quick >= 0 ? bytes.size() - done : std::min(small, bytes.size() - done);
        const ssize_t n = write(to, bytes.data() + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!writable_before(quick, d) || ms_left(d) == 0)
                break;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (done < bytes.size() && d.ns != at_once.ns && ms_left(d) == 0)
        hook_deadline_passed(d.ns);
    return done;
}

bool in_foreground()
{
    const pid_t group = tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == getpgrp();
}
