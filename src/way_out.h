// way_out: what wux changes on its terminal, and the one way out that
// undoes it, whichever ending comes: q, the end of input, a fatal error
// (memory that runs out among them), an ending signal or a fault.
//
// What wux changes is the terminal's modes (its own while the text loads,
// curses' while the screen is up) and the screen (the alternate screen,
// keypad mode, bracketed paste). Each is marked as wux's before the first
// byte or mode that changes it is sent, and unmarked once it is given back
// (for a stop, or by the way out), so that a way out that comes at any
// moment undoes exactly what is on.
//
// The way out's steps, in this order, are the same for every ending:
//   1. it is claimed: one way out runs, once, on one thread; an ending on
//      another thread meanwhile waits for it to end wux;
//   2. the progress line is erased, for good;
//   3. the screen is put away: a CAN byte (which ends an escape sequence
//      that curses had half sent), then the bytes that leave the alternate
//      screen (on a terminal without one: the cursor to a cleared bottom
//      row), bracketed paste and keypad mode;
//   4. what still arrives is drained, in wux's own modes, until 100 ms of
//      quiet (10 s at most), so that none of it reaches the shell;
//   5. the modes the terminal had when wux started come back;
//   6. the trace is written out.
// On a signal's way out the steps run in its handler, each in the form that
// is safe there (no allocation, no stdio, no locks, no curses; every value
// it reads a lock-free atomic, or bytes published by one) and bounded in
// time: a terminal that takes no more output has what is queued for it
// discarded, so that the way-out bytes still go; no write waits past a
// deadline; input that has arrived is discarded rather than
// drained; the modes are set at once. Only in the foreground does a way out
// touch the terminal.
#ifndef WUX_WAY_OUT_H
#define WUX_WAY_OUT_H

#include <string>
#include <string_view>

#include "writes.h"

// Saves the modes of the terminal on standard input and output before wux
// changes anything, and opens the descriptors that the way out writes to
// without blocking.
void way_out_begin();

// The modes while the text loads and is split: nothing typed is echoed or
// acted on by the terminal, except that Ctrl-C still sends SIGINT. Marked
// as wux's, then set.
void way_out_set_load_modes();
// The load is over: the terminal's own modes are back (what was typed stays
// for the editor).
void way_out_end_load_modes();

// The way out's bytes for the description curses uses now and a screen of
// `rows` rows (where the terminal has no alternate screen, the way out
// clears its bottom row). Made in advance, so that a handler can write
// them; made again at every resize.
void way_out_prepare(int rows);
// The screen and curses' modes are wux's from now on: called before the
// first byte or mode that changes them, at the start and at a take-back.
void way_out_mark_screen();
// Whether the screen is wux's now (not given back for a stop).
bool way_out_screen_ours();

// A capability string of the description in use, or `fallback` where it has
// none.
std::string_view capability(const char* name, std::string_view fallback);
// A capability's bytes as they are sent: its padding ($<5>) left out, never
// waited for.
std::string without_padding(std::string_view text);

// For a stop (from its handler): the screen put away and the modes back, as
// on the way out but for the drain (what was typed ahead stays for wux),
// and the progress line hidden; in the foreground only.
void way_out_give_back();
// wux goes on after a stop, in the foreground (from the handler): a load
// takes its modes back and shows its line again. Whether the screen is up,
// to be taken back by the key loop.
bool way_out_go_on();
// wux goes on in the background: the shell has the terminal, whatever wux
// had on it when a stop that no handler sees came. Safe in a handler.
void way_out_lost_terminal();
// Whether the way out has begun. Safe in a signal handler.
bool way_out_begun();

// The way out after q or the end of input: returns with the terminal the
// shell's and the trace written out.
void way_out_leave();
// The way out of a fatal error, before its message, which then stands on a
// line of its own.
void way_out_for_fatal();
// The way out of a signal, from its handler: returns when it is done, for
// the handler to end wux by the signal. Where another thread's way out
// runs, it waits for that to end wux instead.
void way_out_for_signal();

#endif
