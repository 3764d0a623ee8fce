#include "trace.h"

#include <climits>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signal_sets.h"

namespace {

// The bytes gathered, [0, used), of which [0, sent) are written out. Only
// the main thread changes them; a signal's handler may read them wherever
// it stops the main thread, so each count is stored once the bytes it
// covers are in place (release), and both go back to 0 once all is out,
// `used` first, so that the handler never sees bytes to write that were
// written already. While the trace is held (standard error is the screen's
// terminal), nothing is written, and the buffer is a larger one of its own,
// published by `bytes` once it holds what the first held.
constexpr size_t small_size = size_t{1} << 16;
constexpr size_t held_size = size_t{1} << 20;
struct trace_buffer {
    char small[small_size];
    std::atomic<char*> bytes{small};
    size_t size = small_size;
    std::atomic<size_t> used{0};
    std::atomic<size_t> sent{0};
    std::atomic<bool> holding{false};
    std::atomic<uint64_t> not_kept{0};  // bytes traced while held, past what the buffer keeps
    bool at_line_start = true;
    std::atomic<bool> broken{false};  // a write failed: nothing more is traced
    std::atomic<int> to_pipe{-1};     // standard error is a pipe (1) or not (0); -1 until known
};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<uint64_t>::is_always_lock_free && std::atomic<char*>::is_always_lock_free);
trace_buffer tracebuf;

bool writes_to_pipe()
{
    if (tracebuf.to_pipe < 0) {
        struct stat st {};
        tracebuf.to_pipe = fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) ? 1 : 0;
    }
    return tracebuf.to_pipe == 1;
}

// The length of the next write of `bytes`: to a pipe, the whole lines that
// fit in PIPE_BUF bytes (a longer line alone), which a pipe takes whole or
// not at all; elsewhere all of it.
size_t next_write(std::string_view bytes)
{
    if (!writes_to_pipe() || bytes.size() <= PIPE_BUF)
        return bytes.size();
    const size_t last_line_end = bytes.substr(0, PIPE_BUF).rfind('\n');
    if (last_line_end != std::string_view::npos)
        return last_line_end + 1;
    const size_t line_end = bytes.find('\n');
    return line_end == std::string_view::npos ? bytes.size() : line_end + 1;
}

// One write of `n` bytes from `sent` on, and the count of bytes sent moved
// past what it wrote, with every signal but the faults held meanwhile: a
// handler never finds bytes written and not yet counted. Where standard
// error has a descriptor that never blocks, the write cannot hold a signal
// back; where it has none, the write goes on the shared one, open to
// signals.
ssize_t write_counted(size_t sent, size_t n)
{
    const int quick = nonblocking_fd(STDERR_FILENO);
    if (quick < 0) {
        const ssize_t wrote = write(STDERR_FILENO, tracebuf.bytes.load(std::memory_order_relaxed) + sent, n);
        if (wrote > 0)
            tracebuf.sent.store(sent + static_cast<size_t>(wrote), std::memory_order_release);
        return wrote;
    }
    const sigset_t held = all_but_faults();
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &held, &before);
    const ssize_t wrote = write(quick, tracebuf.bytes.load(std::memory_order_relaxed) + sent, n);
    const int error = errno;
    if (wrote > 0)
        tracebuf.sent.store(sent + static_cast<size_t>(wrote), std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return wrote;
}

// Waits, open to signals, until standard error takes bytes again.
void wait_writable()
{
    pollfd p{.fd = nonblocking_fd(STDERR_FILENO), .events = POLLOUT, .revents = 0};
    poll(&p, 1, -1);
}

// "wux: 12 more bytes of the trace were not kept (2>FILE keeps them)" and a
// newline, into `out`; its length. Safe in a signal handler.
size_t not_kept_line(uint64_t n, char (&out)[96])
{
    constexpr std::string_view before = "wux: ";
    constexpr std::string_view after = " more bytes of the trace were not kept (2>FILE keeps them)\n";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto count = static_cast<size_t>(end - digits);
    std::memcpy(out, before.data(), before.size());
    std::memcpy(out + before.size(), digits, count);
    std::memcpy(out + before.size() + count, after.data(), after.size());
    return before.size() + count + after.size();
}

// Writes out everything gathered, and the line that tells what a held trace
// did not keep; the buffer is empty again after it, unless a write failed
// (the trace is broken then). Nothing while the trace is held.
void write_out()
{
    if (tracebuf.holding)
        return;
    for (;;) {
        const size_t used = tracebuf.used.load(std::memory_order_relaxed);
        const size_t sent = tracebuf.sent.load(std::memory_order_relaxed);
        if (sent == used || tracebuf.broken)
            break;
        const char* bytes = tracebuf.bytes.load(std::memory_order_relaxed);
        const ssize_t n = write_counted(sent, next_write(std::string_view(bytes + sent, used - sent)));
        if (n < 0 && errno == EAGAIN)
            wait_writable();
        else if (n == 0 || (n < 0 && errno != EINTR))
            tracebuf.broken = true;
    }
    tracebuf.used.store(0, std::memory_order_release);
    tracebuf.sent.store(0, std::memory_order_release);
    if (const uint64_t lost = tracebuf.not_kept.exchange(0); lost != 0 && !tracebuf.broken) {
        char line[96];
        write_all(STDERR_FILENO, std::string_view(line, not_kept_line(lost, line)));
    }
}

// Appends bytes that fit in the buffer; they count once all are in.
void append(std::string_view bytes)
{
    const size_t used = tracebuf.used.load(std::memory_order_relaxed);
    std::memcpy(tracebuf.bytes.load(std::memory_order_relaxed) + used, bytes.data(), bytes.size());
    tracebuf.used.store(used + bytes.size(), std::memory_order_release);
}

}  // namespace

bool trace_flush()
{
    write_out();
    return !tracebuf.broken;
}

void trace_hold()
{
    // The larger buffer's pages cost nothing until the trace reaches them.
    auto* held = static_cast<char*>(std::malloc(held_size));
    if (held == nullptr)
        return;  // held in the small buffer, what it keeps
    std::memcpy(held, tracebuf.small, tracebuf.used.load(std::memory_order_relaxed));
    tracebuf.bytes.store(held, std::memory_order_release);
    tracebuf.size = held_size;
    tracebuf.holding = true;
}

void trace_let_go()
{
    tracebuf.holding = false;
}

void trace_write_held(const deadline& d)
{
    size_t sent = tracebuf.sent.load(std::memory_order_acquire);
    const size_t used = tracebuf.used.load(std::memory_order_acquire);
    const char* bytes = tracebuf.bytes.load(std::memory_order_acquire);
    while (sent < used && !tracebuf.broken) {
        const std::string_view rest(bytes + sent, used - sent);
        const size_t want = next_write(rest);
        const size_t wrote = write_until(STDERR_FILENO, rest.substr(0, want), d);
        sent += wrote;
        if (wrote < want)
            break;
    }
    // What a held trace did not keep, and what of it the time left did not
    // write. (To a file or a pipe, at most the bytes the time cut go.)
    const bool was_held = tracebuf.holding || tracebuf.not_kept != 0;
    if (const uint64_t lost = tracebuf.not_kept.load() + (used - sent); was_held && lost != 0 && !tracebuf.broken) {
        char line[96];
        write_until(STDERR_FILENO, std::string_view(line, not_kept_line(lost, line)), d);
    }
}

void trace_bytes(std::string_view bytes)
{
    if (tracebuf.broken || bytes.empty())
        return;
    tracebuf.at_line_start = bytes.back() == '\n';
    if (tracebuf.holding) {
        // Held until the screen is put away, as far as the buffer keeps.
        if (tracebuf.size - tracebuf.used.load(std::memory_order_relaxed) >= bytes.size())
            append(bytes);
        else
            tracebuf.not_kept += bytes.size();
        return;
    }
    // Into the buffer, written out first when they do not fit, or written
    // out in buffer-sized parts when they are longer than it.
    while (!bytes.empty() && !tracebuf.broken) {
        if (tracebuf.size - tracebuf.used.load(std::memory_order_relaxed) < bytes.size())
            write_out();
        const std::string_view part = bytes.substr(0, tracebuf.size);
        append(part);
        bytes.remove_prefix(part.size());
    }
}

void trace_format(const char* format, ...)
{
    if (tracebuf.broken)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // clang-tidy 14's va_list check misses the va_start just above.
    const int n = vsnprintf(line, sizeof line, format, args);  // NOLINT(clang-analyzer-valist.*)
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof line) {
        trace_bytes(std::string_view(line, static_cast<size_t>(n)));
    } else if (n > 0) {
        // Too long for the line here: formatted again at its length.
        std::vector<char> longer(static_cast<size_t>(n) + 1);
        va_start(args, format);
        vsnprintf(longer.data(), longer.size(), format, args);  // NOLINT(clang-analyzer-valist.*)
        va_end(args);
        trace_bytes(std::string_view(longer.data(), static_cast<size_t>(n)));
    }
}

bool trace_at_line_start()
{
    return tracebuf.at_line_start;
}

void trace_key(int code)
{
    trace_line line;
    trace_put_int(&line, code);
    trace_put_text(&line, "\n");
    trace_bytes(line);
}
