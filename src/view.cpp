#include "view.h"

#include <curses.h>

#include <cstdint>

#include "trace.h"

namespace {

// Signed 32-bit sum that wraps instead of overflowing.
int32_t wrapping_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// "ln: LN, col: COL", the start of a move line.
void put_position(trace_line* line, const editor* e)
{
    trace_put_text(line, "ln: ");
    trace_put_int(line, e->ln);
    trace_put_text(line, ", col: ");
    trace_put_int(line, e->col);
}

// "ln: LN, col: COL xoff: XOFF yoff: YOFF", then a newline.
void trace_move(const editor* e)
{
    trace_line line;
    put_position(&line, e);
    trace_put_text(&line, " xoff: ");
    trace_put_int(&line, static_cast<int>(e->xoff));
    trace_put_text(&line, " yoff: ");
    trace_put_int(&line, static_cast<int>(e->yoff));
    trace_put_text(&line, "\n");
    trace_bytes(line);
}

}  // namespace

void trace_new_line(const editor* e)
{
    trace_line line;
    put_position(&line, e);
    trace_bytes(line);
}

namespace {

// The cursor step of move_cursor, without the trace and the view.
void step_cursor(editor* e, int dx, int dy)
{
    const int32_t target = wrapping_add(e->ln, dy);
    if (dy != 0 && target >= 0 && static_cast<uint32_t>(target) <= e->line_count) {
        e->ln = target;
        const uint32_t len = line_len(e, cursor_line(e));
        if (len < cursor_column(e))
            e->col = static_cast<int32_t>(len);
        return;
    }
    const int32_t step = wrapping_add(e->col, dx);
    if (step < 0) {
        if (e->ln > 0) {
            e->ln -= 1;
            e->col = static_cast<int32_t>(line_len(e, cursor_line(e)));
        }
    } else if (line_len(e, cursor_line(e)) < static_cast<uint32_t>(step)) {
        if (cursor_line(e) < e->line_count) {
            e->col = 0;
            e->ln += 1;
        }
    } else if (dx != 0) {
        e->col = step;
    }
}

}  // namespace

bool scroll_view(editor* e, uint32_t x, uint32_t y)
{
    const auto rows = static_cast<uint32_t>(getmaxy(stdscr));
    const auto cols = static_cast<uint32_t>(getmaxx(stdscr));
    // The columns the cursor may not stand on, from its line's first byte:
    // the gutter, then the margin right of it.
    constexpr uint32_t right_reach = gutter_width + margin_right + 1;
    bool moved = false;
    if (cols + e->xoff < x + right_reach) {
        e->xoff = x + right_reach - cols;
        moved = true;
    }
    if (e->xoff > 0 && x < e->xoff + margin_left) {
        e->xoff = x < margin_left ? 0 : x - margin_left;
        moved = true;
    }
    if (rows + e->yoff < y + margin_below + 1) {
        e->yoff = y + margin_below + 1 - rows;
        moved = true;
    }
    // Near the top of the text y - margin_above wraps, and the view stays.
    if (y - margin_above < e->yoff) {
        e->yoff = y - margin_above;
        moved = true;
    }
    return moved;
}

void step_and_trace(editor* e, int dx, int dy)
{
    step_cursor(e, dx, dy);
    trace_move(e);
}

void move_cursor(editor* e, int dx, int dy)
{
    step_and_trace(e, dx, dy);
    move_cursor_on_screen(e, cursor_column(e), cursor_line(e));
}

void move_cursor_on_screen(editor* e, uint32_t x, uint32_t y)
{
    if (scroll_view(e, x, y))
        refresh_buffer(e);
    place_cursor(e, x, y);
}

void refit_view(editor* e)
{
    // The view's bounds keep lines 0 to 2 on rows 0 to 2 whenever the
    // cursor is on one of them, but only on a screen that has kept 6 rows or
    // more; one that was smaller may have scrolled past them.
    constexpr int rows_for_every_bound = static_cast<int>(margin_above + margin_below + 1);
    if (getmaxy(stdscr) >= rows_for_every_bound && cursor_line(e) < margin_above)
        e->yoff = 0;
    move_cursor_on_screen(e, cursor_column(e), cursor_line(e));
    refresh_buffer(e);
}
