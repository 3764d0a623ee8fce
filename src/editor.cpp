#include "editor.h"

#include <curses.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>

#include "cells.h"
#include "fatal.h"

uint32_t line_len(const editor* e, uint32_t n)
{
    WUX_ASSERT(n <= e->line_count);
    return n < e->line_count ? str_len(&e->lines[n]) : 0;
}

/* ---------- drawing ---------- */

void place_cursor(const editor* e, uint32_t x, uint32_t y)
{
    wmove(stdscr, screen_row(e, y), screen_col(e, x));
}

void draw_gutter(uint32_t number)
{
    char text[16];
    char* end = std::to_chars(text, text + sizeof text, static_cast<int>(number)).ptr;
    std::fill(std::min(end, text + gutter_width - 1), text + gutter_width, ' ');
    cells_put_text(std::string_view(text, gutter_width));
}

row_end draw_line(const editor* e, uint32_t i)
{
    const int cols = getmaxx(stdscr);
    wmove(stdscr, screen_row(e, i), 0);
    draw_gutter(i + 1);
    const dynstr* line = &e->lines[i];
    const uint32_t end = std::min(str_len(line), e->xoff + view_width(cols));
    dynstr piece = str_slice(line, static_cast<int>(e->xoff), static_cast<int>(end));
    row_end drawn = cells_draw_bytes(to_chars(&piece), str_len(&piece));
    str_dealloc(&piece);
    drawn.end = std::max(drawn.end, std::min(gutter_width, cols));
    return drawn;
}

/* ---------- building ---------- */

editor editor_from(dynstr text)
{
    int count = 0;
    dynstr* lines = str_lines(&text, &count);
    str_dealloc(&text);
    return editor_from_lines(lines, static_cast<uint32_t>(count));
}

editor editor_from_lines(dynstr* lines, uint32_t count)
{
    editor e{.line_count = count, .ln = 0, .col = 0, .yoff = 0, .xoff = 0, .insert_mode = false, .lines = lines};
    refresh_buffer(&e);
    return e;
}

editor new_editor()
{
    return editor_from(str_new());
}

void refresh_buffer(const editor* e)
{
    // Each row is drawn, then whatever it held beyond what was drawn now is
    // cleared: the same screen as erasing the window first, at the cost of
    // the cells that change. What the row above spilled into this row's
    // first cells was drawn now too, and stays where this row draws nothing.
    const int rows = getmaxy(stdscr);
    const std::span<int> held = cells_rows_held();
    int spill = 0;
    for (int r = 0; r < rows; ++r) {
        const uint32_t i = e->yoff + static_cast<uint32_t>(r);
        row_end drawn{.end = 0, .spill = 0};
        if (i < e->line_count)
            drawn = draw_line(e, i);
        cells_finish_row(held, r, std::max(drawn.end, spill));
        spill = drawn.spill;
    }
    add_toolbar(e);
    place_cursor(e, cursor_column(e), cursor_line(e));
}

void add_toolbar(const editor* e)
{
    const int rows = getmaxy(stdscr);
    wmove(stdscr, rows - 1, 0);
    cells_put_text(e->insert_mode ? "[Insert]" : "[Normal]");
    cells_note_drawn(rows - 1, status_width);
}

void switch_mode(editor* e)
{
    e->insert_mode = !e->insert_mode;
    refresh_buffer(e);
}
