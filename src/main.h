// main: the command line and the order of a run, from the start trace to
// the way out; the usage text.
#ifndef WUX_MAIN_H
#define WUX_MAIN_H

// Checks the terminal, loads the file at `path` (no file when `path` is
// empty), starts the screen, runs the key loop until the user quits or input
// ends, and restores the terminal. Returns 0. A terminal that cannot work,
// or a fatal error, ends the process with status 1; an ending signal ends it
// by the same signal once the terminal is restored.
int open_editor(const char* path);

// Writes the usage text to standard output. Nothing calls it: of the seven
// commands it lists, only open exists.
void help();

#endif
