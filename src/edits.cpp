#include "edits.h"

#include <curses.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ascii.h"
#include "cells.h"
#include "lines.h"
#include "trace.h"
#include "view.h"

/* ---------- an edit inside a line on screen ---------- */

namespace {

// The screen row of the cursor line, when the screen cursor stands on the
// text cursor; -1 when it does not (a screen too small for the view's
// bounds, where a placement was refused, and where curses' one-cell insert
// and delete act wherever the cursor was left).
int cursor_row(const editor* e)
{
    const int row = screen_row(e, cursor_line(e));
    return getcury(stdscr) == row && getcurx(stdscr) == screen_col(e, cursor_column(e)) ? row : -1;
}

// Whether the bytes of line ln from `from` to `to` (cut to the line) are
// all printable: curses shows each as exactly one cell of itself, so that a
// cell inserted or deleted at the cursor moves the rest of them exactly as a
// redraw would place them.
bool plain_bytes(const editor* e, uint32_t ln, uint32_t from, uint32_t to)
{
    const dynstr* line = &e->lines[ln];
    to = std::min(to, str_len(line));
    // Without an early way out, so that the compiler can test many bytes at
    // once: this runs on every key typed.
    unsigned char other = 0;
    for (uint32_t i = from; i < to; ++i)
        other |= static_cast<unsigned char>(!is_printable(static_cast<unsigned char>(line->data[i])));
    return other == 0;
}

// Draws the cursor line's row `row` again as a full redraw would, and puts
// the screen cursor back. A control byte drawn in the last column spills its
// second cell into the start of the row below: there a full redraw draws
// the next line's gutter or the status text over it, and where neither
// comes the spill stays.
void redraw_row(const editor* e, int row)
{
    const int rows = getmaxy(stdscr);
    const int cols = getmaxx(stdscr);
    const int col = getcurx(stdscr);
    const int below = row + 1;
    const bool covered = below == rows - 1 || e->yoff + static_cast<uint32_t>(below) < e->line_count;
    std::vector<chtype> saved(static_cast<size_t>(cols) + 1);
    if (below < rows && covered)
        mvwinchnstr(stdscr, below, 0, saved.data(), cols);
    const row_end drawn = draw_line(e, cursor_line(e));
    const std::span<int> held = cells_rows_held();
    cells_finish_row(held, row, drawn.end);
    if (below < rows && covered)
        mvwaddchnstr(stdscr, below, 0, saved.data(), cols);
    else if (below < rows)
        cells_finish_row(held, below, drawn.spill);
    wmove(stdscr, row, col);
}

// After a one-cell delete at the cursor on row `row`: the row's last column
// shows the line's byte that slides into view there, as a redraw of the row
// would (the delete leaves a blank). On the bottom row only that column is
// written, so that the status text stays as the drawing left it.
void fill_last_column(const editor* e, int row)
{
    const int cols = getmaxx(stdscr);
    const uint32_t width = view_width(cols);
    const dynstr* line = &e->lines[e->ln];
    if (width == 0 || str_len(line) < e->xoff + width)
        return;
    const int col = getcurx(stdscr);
    wmove(stdscr, row, cols - 1);
    waddch(stdscr, static_cast<unsigned char>(line->data[e->xoff + width - 1]));
    cells_note_drawn(row, cols);
    wmove(stdscr, row, col);
}

// Shows the byte just inserted at the cursor. Where every byte the row
// shows is printable, curses' one-cell insert does it (a byte from 160 up,
// which curses shows as one blank, goes in as that blank); on any other row
// the row is drawn again, as a redraw would, unless it is the bottom row or
// the screen cursor is elsewhere, where the one-cell insert is all there is.
void show_insert(const editor* e, unsigned char byte)
{
    const uint32_t ln = cursor_line(e);
    const uint32_t col = cursor_column(e);
    const uint32_t end = e->xoff + view_width(getmaxx(stdscr));
    const int row = cursor_row(e);
    const bool others_plain = plain_bytes(e, ln, e->xoff, col) && plain_bytes(e, ln, col + 1, end);
    const bool redrawable = row >= 0 && row < getmaxy(stdscr) - 1;
    if (others_plain && !is_printable(byte) && byte >= 160)
        byte = ' ';
    else if (redrawable && !(others_plain && is_printable(byte))) {
        redraw_row(e, row);
        return;
    }
    cells_note_insert(byte);
    winsch(stdscr, byte);
}

// Shows the delete of the byte under the cursor, which has left the line.
// Curses' one-cell delete moves the rest of the row left as a redraw would
// place it only when every byte the row showed, and the one that slides
// into its last column, was printable (`plain`); any other row is drawn
// again (but the bottom row, or where the screen cursor is elsewhere).
void show_delete(const editor* e, int row, bool plain)
{
    if (!plain && row >= 0 && row < getmaxy(stdscr) - 1) {
        redraw_row(e, row);
        return;
    }
    wdelch(stdscr);
    if (row >= 0)
        fill_last_column(e, row);
}

}  // namespace

/* ---------- edits ---------- */

namespace {

// Deletes the byte under the cursor, which stands inside its line.
void delete_in_line(editor* e)
{
    const uint32_t ln = cursor_line(e);
    const int row = cursor_row(e);
    const bool plain = plain_bytes(e, ln, e->xoff, e->xoff + view_width(getmaxx(stdscr)) + 1);
    str_remove(&e->lines[ln], e->col);
    show_delete(e, row, plain);
}

// Joins the line after the cursor line onto it, and redraws.
void join_next_line(editor* e)
{
    join_lines(e, cursor_line(e));
    refresh_buffer(e);
}

}  // namespace

void newline(editor* e)
{
    // On a screen too small for the view's bounds the row may lie outside
    // it: the move is refused, and the gutter lands where the cursor was.
    wmove(stdscr, screen_row(e, cursor_line(e)), 0);
    trace_new_line(e);
    cells_note_drawn(getcury(stdscr), getcurx(stdscr) + gutter_width);
    draw_gutter(cursor_line(e) + 1);
    move_cursor_on_screen(e, cursor_column(e), cursor_line(e));
}

void addchar(editor* e, char ch)
{
    if (cursor_line(e) == e->line_count) {
        newline(e);
        add_line_slots(e, 1);
        e->lines[e->ln] = str_new();
    }
    insert_run(e, cursor_line(e), cursor_column(e), &ch, 1);
    show_insert(e, static_cast<unsigned char>(ch));
    move_cursor(e, 1, 0);
}

void pressed_enter(editor* e)
{
    add_line_slots(e, 1);
    const uint32_t ln = cursor_line(e);
    if (ln == e->line_count - 1) {
        e->lines[ln] = str_new();
    } else {
        // Lines below the cursor line move one slot toward the end.
        std::memmove(&e->lines[ln + 2], &e->lines[ln + 1], (e->line_count - ln - 2) * sizeof(dynstr));
        break_line(e, ln, cursor_column(e), ln + 1, {});
    }
    refresh_buffer(e);
    move_cursor(e, 1, 0);
}

void delchar(editor* e)
{
    const uint32_t ln = cursor_line(e);
    if (cursor_column(e) != line_len(e, ln))
        delete_in_line(e);
    else if (ln + 1 < e->line_count)
        join_next_line(e);
}
