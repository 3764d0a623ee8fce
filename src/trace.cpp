#include "trace.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct trace_buffer {
    static constexpr size_t size = size_t{1} << 16;
    char bytes[size];
    size_t used = 0;
    bool at_line_start = true;
    bool broken = false;  // a write failed: nothing more is traced
    bool held = false;    // a write gave up: what is gathered waits for the next flush, nothing more is
    int to_pipe = -1;     // standard error is a pipe (1) or not (0); -1 until known
    bool (*give_up)() = nullptr;
};
trace_buffer tracebuf;

// Bytes written of `bytes`, and whether the writes stopped short: a write
// failed, or one that was interrupted gave up.
struct written {
    size_t n = 0;
    bool failed = false;
};

written write_some(int fd, std::string_view bytes, bool (*give_up)())
{
    written w;
    while (w.n < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + w.n, bytes.size() - w.n);
        if (n > 0) {
            w.n += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR || (give_up != nullptr && give_up())) {
            w.failed = n != 0 && errno != EINTR;
            return w;
        }
    }
    return w;
}

// The length of the first write of `bytes` to the trace: to a pipe, the
// whole lines that fit in PIPE_BUF bytes (a longer line alone), which a
// pipe takes whole or not at all; elsewhere all of it.
size_t first_write(std::string_view bytes)
{
    if (tracebuf.to_pipe < 0) {
        struct stat st {};
        tracebuf.to_pipe = fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) ? 1 : 0;
    }
    if (tracebuf.to_pipe == 0 || bytes.size() <= PIPE_BUF)
        return bytes.size();
    const size_t last_line_end = bytes.substr(0, PIPE_BUF).rfind('\n');
    if (last_line_end != std::string_view::npos)
        return last_line_end + 1;
    const size_t line_end = bytes.find('\n');
    return line_end == std::string_view::npos ? bytes.size() : line_end + 1;
}

// Writes `bytes` out to the trace; returns how many went out. A failed
// write ends the trace; an interrupted one that gives up holds it.
size_t write_out(std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size() && !tracebuf.broken) {
        const std::string_view rest = bytes.substr(done);
        const size_t want = first_write(rest);
        const written w = write_some(STDERR_FILENO, rest.substr(0, want), tracebuf.give_up);
        done += w.n;
        if (w.failed)
            tracebuf.broken = true;
        else if (w.n < want) {
            tracebuf.held = true;
            break;
        }
    }
    return done;
}

}  // namespace

bool write_all(int fd, std::string_view bytes, bool (*give_up)())
{
    return write_some(fd, bytes, give_up).n == bytes.size();
}

void trace_set_give_up(bool (*give_up)())
{
    tracebuf.give_up = give_up;
}

bool trace_flush()
{
    tracebuf.held = false;
    const size_t done = write_out(std::string_view(tracebuf.bytes, tracebuf.used));
    std::memmove(tracebuf.bytes, tracebuf.bytes + done, tracebuf.used - done);
    tracebuf.used -= done;
    return tracebuf.used == 0 && !tracebuf.broken;
}

void trace_bytes(std::string_view bytes)
{
    if (tracebuf.broken || tracebuf.held || bytes.empty())
        return;
    // Into the buffer, written out first when they do not fit, or written on
    // their own when they are longer than it.
    if (trace_buffer::size - tracebuf.used < bytes.size() && !trace_flush())
        return;
    if (bytes.size() < trace_buffer::size) {
        std::memcpy(tracebuf.bytes + tracebuf.used, bytes.data(), bytes.size());
        tracebuf.used += bytes.size();
    } else {
        write_out(bytes);
    }
    tracebuf.at_line_start = bytes.back() == '\n';
}

void trace_format(const char* format, ...)
{
    if (tracebuf.broken || tracebuf.held)
        return;
    va_list args;
    va_start(args, format);
    const size_t room = trace_buffer::size - tracebuf.used;
    // clang-tidy 14's va_list check misses the va_start just above.
    const int n = vsnprintf(tracebuf.bytes + tracebuf.used, room, format, args);  // NOLINT(clang-analyzer-valist.*)
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < room) {
        tracebuf.used += static_cast<size_t>(n);
        tracebuf.at_line_start = tracebuf.bytes[tracebuf.used - 1] == '\n';
    } else if (n > 0) {
        // Too long for what is left: formatted again on its own.
        std::vector<char> line(static_cast<size_t>(n) + 1);
        va_start(args, format);
        vsnprintf(line.data(), line.size(), format, args);  // NOLINT(clang-analyzer-valist.*)
        va_end(args);
        trace_bytes(std::string_view(line.data(), static_cast<size_t>(n)));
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
