#include "trace.h"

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
};
trace_buffer tracebuf;

void write_out(std::string_view bytes)
{
    if (!tracebuf.broken && !write_all(STDERR_FILENO, bytes))
        tracebuf.broken = true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

void trace_flush()
{
    write_out(std::string_view(tracebuf.bytes, tracebuf.used));
    tracebuf.used = 0;
}

void trace_bytes(std::string_view bytes)
{
    if (tracebuf.broken || bytes.empty())
        return;
    // Into the buffer, written out first when they do not fit, or written on
    // their own when they are longer than it.
    if (trace_buffer::size - tracebuf.used < bytes.size())
        trace_flush();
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
    if (tracebuf.broken)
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
