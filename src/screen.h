// screen: curses on the terminal. The check that the terminal can be drawn
// on, at a size wux can hold; curses' start with keys read raw, the escape
// delay and bracketed paste; the screen taken back after a stop and fitted
// to a new size; the key sequences curses knows; and the wait for input and
// its read, which the key loop does itself rather than through curses.
#ifndef WUX_SCREEN_H
#define WUX_SCREEN_H

#include <cstddef>
#include <vector>

#include "input.h"

// The size curses will take for a screen on the terminal `fd`: LINES and
// COLUMNS where they hold a size as curses reads them (strtol with base 0
// over the whole text, from 1 to INT_MAX), else the terminal's size, else
// its description's (which must be set up).
struct screen_size {
    long rows;
    long cols;
};
screen_size screen_size_curses_takes(int fd);

// Refuses, before anything changes, a terminal that curses cannot draw on
// (standard output no terminal; TERM unset, unknown, or without cursor
// addressing) or a screen too large to hold (more than 4,000,000 cells, or
// 10,000 rows or columns, at the size curses will take): a fatal error.
void screen_check_terminal();

// Starts curses on the terminal with keys read raw, the escape delay chosen
// and bracketed paste on, the screen marked as wux's before any of it.
void screen_start();
// The screen takes the terminal's new size, after a resize.
void screen_take_new_size();
// Takes the terminal back after a stop: curses' modes, the alternate
// screen, keypad mode, bracketed paste, the size; the next refresh sends
// the whole screen. False, with nothing done, in the background.
bool screen_take_back();
// Whether the screen is wux's now (not given back for a stop).
bool screen_shown();
// Brings the terminal up to date with what was drawn, as one run of output
// that a stop does not cut.
void screen_refresh();

// Every sequence curses binds to a key code on the running screen (keypad
// on), as curses reads it, but the start of a mouse report; and the VT100
// keypad's arrows and Delete (ESC O x, r, t, v and n, which rxvt-unicode
// sends) where the description does not list them.
std::vector<key_binding> screen_keys();
// Sets curses' escape delay to 50 ms, unless ESCDELAY in the environment
// holds a count from 0 to 10000; screen_start does this.
void screen_choose_escape_delay();
// How long the rest of a key sequence may take after its ESC, in ms.
int screen_escape_delay();

// How a wait for input, or a read of it, ended.
enum class input_wait {
    bytes,    // input can be read (a wait), or came (a read)
    timeout,  // the time ran out first
    signal,   // a resize or a continue came (signals_take_resize, signals_take_continue)
    ended,    // input is gone: it ended, or the terminal went away
};
// Waits until input can be read, at most timeout_ms (0: only a look, -1: no
// limit), or until a resize or a continue.
input_wait screen_wait(int timeout_ms);
// Reads what input there is into buf, at most `size` bytes; their number
// goes to *n when some came.
input_wait screen_read(char* buf, size_t size, size_t* n);

#endif
