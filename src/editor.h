// editor: the editing state, the screen's geometry and the drawing of the
// screen from the state. (Cursor moves and the view: view.h; the edits:
// edits.h; a paste: paste.h; the lines array: lines.h.)
//
// Screen geometry. Row r shows line yoff + r. Columns 0 to 4 are the gutter
// (the line number in at most four characters, then a blank); column c from
// 5 on shows byte xoff + c - 5 of the row's line, counting one column per
// byte. The bottom row carries the status text over its first eight columns.
// Between operations the screen cursor stands on row ln - yoff, column
// col - xoff + 5.
//
// A known limitation: curses shows some bytes wider than one column (a tab
// up to the next tab stop, a control byte as ^X, a byte from 128 up as it
// sees fit), and the geometry does not allow for that: on a row with such
// bytes the rest of the line stands further right than the columns count.
//
// The append line is the position one past the last line (ln == line_count):
// it has no slot in `lines`, reads as an empty line, is never drawn, and
// becomes a real line when something is typed on it.
#ifndef WUX_EDITOR_H
#define WUX_EDITOR_H

#include <cstddef>
#include <cstdint>

#include "cells.h"
#include "dynstr.h"

struct editor {
    uint32_t line_count;  // lines held in `lines`
    int32_t ln;           // cursor line; line_count is the append line
    int32_t col;          // cursor column: byte index into the cursor line
    uint32_t yoff;        // first line shown, on screen row 0
    uint32_t xoff;        // first byte of every line shown, in screen column 5
    bool insert_mode;     // Insert mode when true, Normal mode when false
    dynstr* lines;        // owned; at least line_count slots, each owning its line
};

// Screen geometry. Columns taken by the line-number gutter; the status
// text's width on the bottom row ("[Normal]", "[Insert]"). The view keeps
// margins around the cursor: 3 rows above it (where the text reaches that
// far), 2 rows below it, the status row among them, 2 columns right of it,
// and, while scrolled right, 3 bytes of its line left of it.
inline constexpr int gutter_width = 5;
inline constexpr int status_width = 8;
inline constexpr uint32_t margin_above = 3;
inline constexpr uint32_t margin_below = 2;
inline constexpr uint32_t margin_right = 2;
inline constexpr uint32_t margin_left = 3;

// Bytes of a line shown in a view `cols` columns wide.
inline uint32_t view_width(int cols)
{
    return cols > gutter_width ? static_cast<uint32_t>(cols - gutter_width) : 0;
}
// The cursor's line and column, as the view counts them.
inline uint32_t cursor_line(const editor* e)
{
    return static_cast<uint32_t>(e->ln);
}
inline uint32_t cursor_column(const editor* e)
{
    return static_cast<uint32_t>(e->col);
}
// The screen row of line `ln` and the screen column of byte `x` of a line
// in the view, in the view's 32-bit arithmetic (off the screen they are
// what curses refuses).
inline int screen_row(const editor* e, uint32_t ln)
{
    return static_cast<int>(ln - e->yoff);
}
inline int screen_col(const editor* e, uint32_t x)
{
    return static_cast<int>(x + static_cast<uint32_t>(gutter_width) - e->xoff);
}

// Building. Curses must be running: each draws the first screen.
editor editor_from(dynstr text);  // takes over `text` and releases it
editor new_editor();
// editor_from's second half, for a run that splits its text before the
// screen starts: the editor of `count` lines already split, in an array of
// exactly that many slots, which it takes over.
editor editor_from_lines(dynstr* lines, uint32_t count);

// Drawing. None refreshes the terminal; the key loop does.
void refresh_buffer(const editor* e);  // redraws the whole screen, clearing what it held
void add_toolbar(const editor* e);     // "[Normal]" or "[Insert]" on the bottom row
void switch_mode(editor* e);
// Puts the screen cursor on the text position (x, y).
void place_cursor(const editor* e, uint32_t x, uint32_t y);
// Writes the gutter of line number `number` (1-based) at the current
// position: "%-5d" cut to four characters, then a blank, the cursor left
// behind it as curses' string output leaves it. A screen narrower than the
// gutter gets as much of it as fits.
void draw_gutter(uint32_t number);
// Draws line i (a real line) on its screen row: the gutter, then the part of
// the line the view shows; says where the drawing ended.
row_end draw_line(const editor* e, uint32_t i);

// Length of line n (n <= line_count), where the append line reads as empty.
uint32_t line_len(const editor* e, uint32_t n);

#endif
