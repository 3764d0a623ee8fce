// The editor's drawing in its plainest form, call for call on a curses window
// of its own: wmove and werase, snprintf and waddnstr for the gutter, the
// text and the status text, the view's loops one step at a time, winsch and
// wdelch for an edit inside a line, with the mends wux makes of it (the last
// column after a delete, nothing deleted by Backspace at the very start).
// wux's drawing must leave the same cells and the same cursor, also on
// screens too small for the view's bounds, where this plain drawing is
// not a full redraw. Printable text and keys only: that is where the two
// are meant to agree byte for byte.
#ifndef WUX_TEST_REFERENCE_H
#define WUX_TEST_REFERENCE_H

#include <curses.h>

#include <cstdint>
#include <string>
#include <vector>

struct reference_editor {
    WINDOW* win;
    std::vector<std::string> lines;
    int32_t ln = 0;
    int32_t col = 0;
    uint32_t yoff = 0;
    uint32_t xoff = 0;
    bool insert_mode = false;
};

// Builds the editor of `text` on `win` and draws it.
reference_editor reference_open(WINDOW* win, const std::string& text);
// The view's bounds in their plainest form, one unit of scroll at a time:
// moves xoff and yoff until the cursor (x, y) lies within the margins of a
// rows x cols screen, and says whether either moved.
bool reference_view(uint32_t rows, uint32_t cols, uint32_t x, uint32_t y, uint32_t* xoff, uint32_t* yoff);
// Acts on one key code as wux's bindings do.
void reference_key(reference_editor* r, int key);
// Inserts pasted bytes as wux does: each byte as text, a CR or LF as Enter
// (a pasted ESC is text too, where the key would leave Insert mode).
void reference_paste(reference_editor* r, const std::string& bytes);
// Draws the whole screen again as a redraw shows it, whatever the bytes:
// each row's gutter, then its bytes in view one by one through waddch, as
// curses shows each (a control byte as two cells, a tab to the next stop, a
// byte from 160 up as a blank...), until the row is full (the second cell
// of a byte shown wider than the room left spills into the next row, whose
// own drawing covers it); then the status text and the cursor.
void reference_redraw(reference_editor* r);

#endif
