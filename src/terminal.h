// terminal: wux's session on the terminal. The check that the terminal can
// be drawn on, the modes while the text loads and while the screen is up,
// bracketed paste, the signals, the wait for input, and the way out, which
// every ending (q, the end of input, a signal, a fatal error) takes.
//
// Signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT end wux by the same signal,
// with the terminal restored first (unless they were ignored when wux
// started, as for a job in the background); SIGPIPE is ignored, so that a
// trace nobody reads cannot end the session. While the text loads, the
// handler itself restores the modes and ends wux; from then on the signals
// are blocked except inside the wait for input, where the key loop sees them
// (pending_signal, take_resize).
#ifndef WUX_TERMINAL_H
#define WUX_TERMINAL_H

#include <sys/types.h>

#include <cstddef>

// Makes a fatal error restore the terminal before its message, refuses a
// terminal that curses cannot draw on (TERM unset, unknown, or without
// cursor addressing) with such a message before anything changes, and
// installs the signal handlers.
void begin_session();

// The modes while the text loads: nothing typed is echoed or acted on by the
// terminal, except that Ctrl-C still sends SIGINT, which ends the load.
void begin_load();
// The load is over: the terminal's own modes are back, and the signals wait
// for the key loop's waits.
void end_load();

// Starts curses on the terminal with keys read raw and bracketed paste on.
void start_screen();
// The screen takes the terminal's new size, after a resize.
void take_new_size();

enum class wait_result {
    ready,        // input can be read
    timeout,      // the time ran out first
    interrupted,  // a signal came (see pending_signal and take_resize)
    ended,        // the wait failed: input is gone
};
// Waits until input can be read, at most timeout_ms (0: only a look, -1: no
// limit). The caught signals reach wux only while it waits here.
wait_result wait_for_input(int timeout_ms);
// Reads what input there is: the number of bytes, 0 when input has ended
// (or the terminal is gone), -1 when a signal came first.
ssize_t read_input(char* buf, size_t size);

// The ending signal that came, or 0.
int pending_signal();
// Whether the terminal was resized since the last call.
bool take_resize();

// The way out: the trace written, bracketed paste off, curses ended, the
// terminal's modes back and input typed ahead discarded.
void end_session();
// The same way out, then death by `sig`, so that the parent sees it.
[[noreturn]] void end_by_signal(int sig);

#endif
