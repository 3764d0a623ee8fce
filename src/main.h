// main: the command line, the start and end of the terminal session, the
// reading of keys and pastes from the terminal, and the bindings of both
// modes.
#ifndef WUX_MAIN_H
#define WUX_MAIN_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"

// Sets up the terminal, builds the editor from the file at `path` (no file
// when `path` is empty), runs the key loop until the user quits or input
// ends, and restores the terminal. Returns 0. A terminal that cannot work,
// or a fatal error, ends the process with status 1; SIGINT, SIGTERM, SIGHUP
// and SIGQUIT end it by the same signal once the terminal is restored.
int open_editor(const char* path);

// Acts on one key code. Returns false when the key ends the session (q in
// Normal mode).
bool handle_key(editor* e, int key);

// Writes the usage text to standard output.
void help();

/* ---------- terminal input ---------- */

// A key sequence of the terminal description and the code curses gives it.
struct key_binding {
    std::string bytes;
    int code;
};

// Every sequence curses binds to a key code on the running screen (keypad
// on), as curses reads it.
std::vector<key_binding> terminal_keys();

// Sets curses' escape delay to 50 ms, unless ESCDELAY in the environment
// already chose one.
void choose_escape_delay();

enum class input_kind {
    key,          // `key` holds a key code, as curses would return it
    paste_text,   // `text` holds bytes from inside a bracketed paste
    paste_start,  // the paste's start marker
    paste_end,    // the paste's end marker
    dropped,      // a key sequence no binding knows, read and thrown away
    more,         // nothing can be decided before more bytes come
};

struct input_event {
    input_kind kind;
    int key;                // for key
    std::string_view text;  // for paste_text: valid until the next feed
};

// Bytes read from the terminal and not yet taken as events.
struct input_reader {
    const std::vector<key_binding>* keys;
    std::string bytes;
    size_t start;   // bytes before this are taken
    bool in_paste;  // between the paste markers
};

input_reader new_reader(const std::vector<key_binding>* keys);
void reader_feed(input_reader* r, const char* bytes, size_t n);
// Bytes fed and not yet taken.
size_t reader_pending(const input_reader* r);

// Takes the next event from the bytes fed so far. `wait_over` says that no
// more bytes will come in time (the escape delay ran out, or input ended):
// then a sequence cut short is taken as the single bytes it has so far, and a
// paste's text is taken to its last byte.
input_event next_event(input_reader* r, bool wait_over);

#endif
