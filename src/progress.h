// progress: the line that shows how far a long load has come, so that a user
// who opens a large file sees more than the shell. It goes to the terminal
// on standard output, never to standard error (the trace), and only when
// standard output is a terminal. It shows once the time to the first screen
// has passed 0.3 s, even if nothing has arrived yet, and is written over
// itself at most ten times a second, while wux is the terminal's foreground
// job. The load and the split run before the screen starts, so that the
// line stands on the shell's screen only; it is erased there before the
// screen starts, for a stop, and on every way out:
//
//     reading big.txt: 412 MB of 1.07 GB (38 %)
//     reading big.fifo: 412 MB
#ifndef WUX_PROGRESS_H
#define WUX_PROGRESS_H

#include <atomic>
#include <cstdint>

#include "writes.h"

// The count the load under way adds the bytes it reads to, from any of its
// threads; the line shows it.
std::atomic<uint64_t>* progress_counter();

// Starts the clock and the thread that writes the line for the load of
// `name` (shown in its printable form).
void progress_begin(const char* name);
// The size the load will have, where it is known (a regular file).
void progress_size(uint64_t size);
// The line goes for good, erased: the load and the split are over and the
// screen is about to start. Its thread has ended when this returns.
void progress_end();
// The way out has begun (from a signal handler too): the line is erased,
// as far as that goes before `d`, and never written again, the thread let
// alone, however far it is.
void progress_end_now(const deadline& d);
// wux gives the terminal back for a stop (from its handler): the line is
// erased and written no more until progress_show_again, when wux is back
// in the foreground. (In the background, or stopped by a signal no
// handler sees, the thread writes nothing either: it writes only while wux
// is the terminal's foreground job.)
void progress_hide();
void progress_show_again();

#endif
