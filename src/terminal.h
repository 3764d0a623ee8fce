// terminal: wux's session on the terminal. The check that the terminal can
// be drawn on, the modes while the text loads and while the screen is up,
// bracketed paste, the signals, the wait for input, and the way out, which
// every ending (q, the end of input, a signal, a fatal error) takes.
//
// Signals. Every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSTKFLT and the real-time ones) ends wux by the same
// signal, with the terminal restored first (unless it was ignored when wux
// started, as for a job in the background); the faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU) restore the terminal
// and are handed on. SIGPIPE and SIGXFSZ are ignored, so that a trace nobody
// reads cannot end the session. While the text loads, the handler itself
// restores the modes and ends wux; from then on the ending signals are
// blocked except inside the wait for input, where the key loop sees them
// (terminal_pending_signal, terminal_take_resize).
#ifndef WUX_TERMINAL_H
#define WUX_TERMINAL_H

#include <cstddef>
#include <vector>

#include "input.h"

// Makes a fatal error restore the terminal before its message, refuses a
// terminal that curses cannot draw on (TERM unset, unknown, or without
// cursor addressing) with such a message before anything changes, and
// installs the signal handlers.
void terminal_begin();

// The modes while the text loads and is split into lines: nothing typed is
// echoed or acted on by the terminal, except that Ctrl-C still sends
// SIGINT, which ends the load.
void terminal_begin_load();
// The load and the split are over: the terminal's own modes are back, and
// the signals wait for the key loop's waits.
void terminal_end_load();

// Starts curses on the terminal with keys read raw, the escape delay chosen
// and bracketed paste on.
void terminal_start_screen();
// The screen takes the terminal's new size, after a resize.
void terminal_take_new_size();

// Job control. A stop (SIGTSTP; SIGTTIN or SIGTTOU in the foreground) gives
// the terminal back as any way out does, but for the drain, and stops wux;
// in the background it stops wux leaving the terminal alone. A load that
// goes on in the foreground takes its modes back at once.
// Whether wux was continued in the foreground since the last call, with
// the screen to take back.
bool terminal_take_continued();
// Takes the terminal back after a stop: curses' modes, the alternate
// screen, keypad mode, bracketed paste, the size; the next refresh sends
// the whole screen. False, with nothing done, in the background.
bool terminal_take_back();
// Whether the screen is wux's now (not given back for a stop).
bool terminal_screen_shown();

// Every sequence curses binds to a key code on the running screen (keypad
// on), as curses reads it.
std::vector<key_binding> terminal_keys();
// Sets curses' escape delay to 50 ms, unless ESCDELAY in the environment
// already chose one; terminal_start_screen does this.
void terminal_choose_escape_delay();
// How long the rest of a key sequence may take after its ESC, in ms.
int terminal_escape_delay();

// How a wait for input, or a read of it, ended.
enum class input_wait {
    bytes,    // input can be read (a wait), or came (a read)
    timeout,  // the time ran out first
    signal,   // a signal came (see terminal_pending_signal and terminal_take_resize)
    ended,    // input is gone: it ended, or the terminal went away
};
// Waits until input can be read, at most timeout_ms (0: only a look, -1: no
// limit). The caught signals reach wux only while it waits here.
input_wait terminal_wait(int timeout_ms);
// Reads what input there is into buf, at most `size` bytes; their number
// goes to *n when some came.
input_wait terminal_read(char* buf, size_t size, size_t* n);

// The ending signal that came, or 0.
int terminal_pending_signal();
// Whether the terminal was resized since the last call.
bool terminal_take_resize();

// The way out: the trace written, bracketed paste off, the screen left, the
// terminal's modes back and input typed ahead discarded.
void terminal_end();
// The same way out, then death by `sig`, so that the parent sees it.
[[noreturn]] void terminal_end_by_signal(int sig);

#endif
