// signals: what wux does when a signal comes.
//
// Every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
// SIGPWR, SIGSTKFLT and the real-time ones) takes the way out in its
// handler, at once, whatever wux is doing, and then ends wux by the same
// signal, so that the parent sees it (unless it was ignored when wux
// started, as for a job in the background). The faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU) take the same way out
// and are then handed on, to the handler that was there before (a
// sanitizer's) or to the default action. SIGPIPE and SIGXFSZ are ignored,
// so that a trace nobody reads cannot end the session.
//
// Job control: a stop (SIGTSTP; SIGTTIN or SIGTTOU) in the foreground gives
// the terminal back as the way out does but for the drain, and stops wux;
// in the background it stops wux leaving the terminal alone; during the
// way out it is ignored. On SIGCONT in the foreground a load takes its
// modes back at once, and a screen is the key loop's to take back; in the
// background wux stops again at once, until the shell brings it back. The
// handlers that return restart what they interrupt (SA_RESTART): a read or
// a write goes on after a stop, a continue or a resize; only the wait for
// input returns, so that they are acted on at once.
#ifndef WUX_SIGNALS_H
#define WUX_SIGNALS_H

#include <csignal>

// Installs the handlers (before curses starts, so that curses leaves the
// signals to wux) and makes a fatal error take the way out before its
// message.
void signals_install();

// Whether the terminal was resized, or wux continued in the foreground with
// its screen to take back, since the last call.
bool signals_take_resize();
bool signals_take_continue();
// Whether either has come and not been taken yet.
bool signals_to_act_on();
// The signals that end the wait for input (a resize, a continue), for a
// wait that lets them in only while it sleeps, so that one that comes just
// before it is not missed.
sigset_t signals_that_wake();

// Holds the catchable stops back while a run of terminal output goes out
// whole (a refresh, the start or the take-back of the screen): a stop that
// comes meanwhile acts once the run is out, so that no part of it reaches
// the shell's screen. An ending signal is not held back.
class stops_held {
public:
    stops_held();
    ~stops_held();
    stops_held(const stops_held&) = delete;
    stops_held& operator=(const stops_held&) = delete;

private:
    sigset_t before_;
};

#endif
