// writes: bytes written to the terminal and to the trace, blocking as a
// plain write does or never past a deadline, and whether wux may write to
// its terminal at all now.
//
// A write that must end by a deadline (on a signal's way out) goes to a
// descriptor of wux's own for the same terminal, pipe or FIFO, opened
// again without blocking (its twin), so that the file description the shell
// shares keeps its flags; a regular file takes its writes at once and needs
// none. Everything here that says so is safe in a signal handler.
#ifndef WUX_WRITES_H
#define WUX_WRITES_H

#include <cstddef>
#include <string_view>

// A moment on the monotonic clock; `never` for no limit.
struct deadline {
    long long ns;
};
inline constexpr deadline never{-1};
// Long passed: a write that goes as far as it can without waiting.
inline constexpr deadline at_once{0};
// The moment `ms` milliseconds from now. Safe in a signal handler.
deadline deadline_in(long ms);
// Milliseconds left until `d` (0 once it has passed, -1 for never).
int ms_left(const deadline& d);

// Opens the twin of `fd` (a terminal, a pipe or a FIFO) that writes
// without blocking; called before any handler may need it. Where none can
// be had, writes until a deadline wait for the descriptor to be writable
// and then write a little at a time.
void writes_open_twin(int fd);
// The descriptor that writes to `fd` without blocking: its twin, `fd`
// itself for a regular file, -1 when there is neither.
int nonblocking_fd(int fd);

// Writes all of `bytes` to `fd`, going on after interruptions; false when a
// write fails or writes nothing. Safe in a signal handler.
bool write_all(int fd, std::string_view bytes);
// Writes as much of `bytes` to `fd` as goes before `d`, never blocking past
// it (with `never`, as long as it takes, a signal's handler free to come
// meanwhile); returns how many bytes went. To a pipe, bytes of at most
// PIPE_BUF go whole or not at all. Safe in a signal handler.
size_t write_until(int fd, std::string_view bytes, const deadline& d);

// Whether wux's process group is the foreground one of the terminal on
// standard output, so that it may write there and set its modes (true when
// standard output is no terminal). Safe in a signal handler.
bool in_foreground();

#endif
