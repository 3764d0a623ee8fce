// main: the command line, the editor's run from start to quit, the bindings
// of both modes and the key loop.
#ifndef WUX_MAIN_H
#define WUX_MAIN_H

#include <string>

#include "editor.h"
#include "input.h"

// Checks the terminal, loads the file at `path` (no file when `path` is
// empty), builds the editor, runs the key loop until the user quits or input
// ends, and restores the terminal. Returns 0. A terminal that cannot work,
// or a fatal error, ends the process with status 1; an ending signal ends it
// by the same signal once the terminal is restored.
int open_editor(const char* path);

// Acts on one key code. Returns false when the key ends the session (q in
// Normal mode).
bool handle_key(editor* e, int key);

// Acts on one input event: a key through handle_key; a paste's text is
// gathered in `paste` until its end marker and then goes in at once in
// Insert mode (nothing in Normal mode), with one redraw. Returns false when
// the event ends the session.
bool handle_event(editor* e, std::string* paste, const input_event& ev);
// The text of a paste gathered so far goes in (Insert mode) as it came: at
// its end marker, or when input ends before it.
void take_paste(editor* e, std::string* paste);

// Writes the usage text to standard output.
void help();

#endif
