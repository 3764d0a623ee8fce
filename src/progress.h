// progress: the line that shows how far a long load has come, so that a user
// who opens a large file sees more than the shell. It goes to the terminal
// on standard output, never to standard error (the trace), and only when
// standard output is a terminal. It shows once the time to the first screen
// has passed 0.3 s, even if nothing has arrived yet, is written again at
// most ten times a second, and is erased before the first screen and on
// every way out:
//
//     reading big.txt: 412 MB of 1.07 GB (38 %)
//     reading big.fifo: 412 MB
#ifndef WUX_PROGRESS_H
#define WUX_PROGRESS_H

#include <atomic>
#include <cstdint>

// The count the load under way adds the bytes it reads to, from any of its
// threads; the line shows it.
std::atomic<uint64_t>* progress_counter();

// Starts the clock and the thread that writes the line for the load of
// `name` (shown in its printable form).
void progress_begin(const char* name);
// The size the load will have, where it is known (a regular file).
void progress_size(uint64_t size);
// The line goes for good, erased: the first screen is about to be shown.
// (It stands on the shell's screen throughout, the split into lines
// included: curses leaves that screen only at its first refresh.)
void progress_end();
// The same from a signal handler (a way out during the load).
void progress_end_now();

#endif
