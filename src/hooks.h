// hooks: the points of a run where the tests' own binary of wux injects
// faults (a signal before the load, a fault of wux's own on a key, a failure
// in the split), or widens a window between two steps so that a signal can
// be sent into it. In wux they do nothing: the binary the tests build for
// them, and only it, fills them in.
#ifndef WUX_HOOKS_H
#define WUX_HOOKS_H

// The signal handlers are in place and the load is about to begin.
void hook_before_load();
// The text is loaded and about to be split into lines.
void hook_before_split();
// A key is about to be acted on.
void hook_key(int key);
// The screen is being taken back after a stop: marked as wux's, its bytes
// not sent yet.
void hook_in_take_back();
// The terminal is about to be brought up to date.
void hook_before_refresh();
// A step that must end by a deadline (a write on a way out, the wait for
// the progress line's writer, the drain after q) gave up at the deadline
// `deadline_ns` on the monotonic clock. Safe in a signal handler.
void hook_deadline_passed(long long deadline_ns);

#endif
