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

#endif
