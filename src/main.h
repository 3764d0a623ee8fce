// main: the command line, the start and end of curses, and the key loop
// with its bindings for both modes.
#ifndef WUX_MAIN_H
#define WUX_MAIN_H

#include "editor.h"

// Starts curses, builds the editor from the file at `path` (no file when
// `path` is empty), runs the key loop until the user quits, ends curses.
// Returns 0.
int open_editor(const char* path);

// Acts on one key code read by the key loop. Returns false when the key
// ends the session (q in Normal mode).
bool handle_key(editor* e, int key);

// Writes the usage text to standard output.
void help();

#endif
