#include "cells.h"

#include <curses.h>

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "fatal.h"

namespace {

// What the cells know of the rows of the screen drawn on: the screen and the
// size the extents are for.
struct cells_state {
    const WINDOW* screen = nullptr;
    int rows = -1;
    int cols = -1;
    std::vector<int> extent;
};
cells_state state;

// The extents of the screen's rows. A screen not seen before (the first
// one, another one, or one resized) may hold anything anywhere.
std::vector<int>& row_extents()
{
    const int rows = getmaxy(stdscr);
    const int cols = getmaxx(stdscr);
    if (state.screen != stdscr || state.rows != rows || state.cols != cols)
        state = cells_state{.screen = stdscr,
                            .rows = rows,
                            .cols = cols,
                            .extent = std::vector<int>(static_cast<size_t>(std::max(rows, 0)), cols)};
    return state.extent;
}

// Writes blanks over columns [from, to) of row `row`.
void clear_cells(int row, int from, int to)
{
    const int cols = getmaxx(stdscr);
    if (to >= cols) {
        wmove(stdscr, row, from);
        wclrtoeol(stdscr);
        return;
    }
    constexpr int chunk = 64;
    chtype blanks[chunk];
    std::fill(std::begin(blanks), std::end(blanks), chtype{' '});
    for (int x = from; x < to; x += chunk) {
        wmove(stdscr, row, x);
        waddchnstr(stdscr, blanks, std::min(chunk, to - x));
    }
}

}  // namespace

// A run of printable ASCII bytes, which waddch would store unchanged, goes
// into the row in one call; any other byte (zero, a control byte, 128 and
// up) goes through waddch, which shows it as curses shows any such byte.
// waddnstr would stop at a zero byte, and it looks at the byte behind its
// count.
row_end cells_draw_bytes(const char* p, size_t n)
{
    constexpr size_t run_max = 256;
    chtype cells[run_max];
    const int row = getcury(stdscr);
    const int cols = getmaxx(stdscr);
    row_end drawn{getcurx(stdscr), 0};
    size_t i = 0;
    while (i < n && getcury(stdscr) == row) {
        const int x = getcurx(stdscr);
        if (!is_printable(static_cast<unsigned char>(p[i]))) {
            // The cells curses writes run from the cursor to where it leaves
            // the cursor: further right, onto the next row (the row is full;
            // a second cell may spill), or nowhere (a carriage return or a
            // backspace moves back). Where it cannot move on, in the bottom
            // row's last column, it fails after writing that column: the
            // row is full, and a later byte must not take that column.
            if (waddch(stdscr, static_cast<unsigned char>(p[i++])) == ERR) {
                drawn.end = cols;
                return drawn;
            }
            if (getcury(stdscr) != row)
                drawn = row_end{cols, getcury(stdscr) == row + 1 ? getcurx(stdscr) : 0};
            else
                drawn.end = std::max(drawn.end, getcurx(stdscr));
            continue;
        }
        size_t run = 0;
        while (i + run < n && run < run_max && x + static_cast<int>(run) < cols &&
               is_printable(static_cast<unsigned char>(p[i + run]))) {
            cells[run] = static_cast<unsigned char>(p[i + run]);
            ++run;
        }
        waddchnstr(stdscr, cells, static_cast<int>(run));
        i += run;
        drawn.end = std::max(drawn.end, x + static_cast<int>(run));
        if (x + static_cast<int>(run) >= cols)
            return drawn;  // the row is full
        wmove(stdscr, row, x + static_cast<int>(run));
    }
    return drawn;
}

void cells_put_text(std::string_view text)
{
    WUX_ASSERT(
        std::all_of(text.begin(), text.end(), [](char c) { return is_printable(static_cast<unsigned char>(c)); }));
    constexpr size_t cells_max = 16;
    chtype cells[cells_max] = {};
    const int row = getcury(stdscr);
    const int x = getcurx(stdscr);
    const auto room = static_cast<size_t>(getmaxx(stdscr) - x);
    const size_t n = std::min({text.size(), cells_max, room});
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), cells);
    waddchnstr(stdscr, cells, static_cast<int>(n));
    if (n < room)
        wmove(stdscr, row, x + static_cast<int>(n));
    else if (row < getmaxy(stdscr) - 1)
        wmove(stdscr, row + 1, 0);
    else
        wmove(stdscr, row, getmaxx(stdscr) - 1);
}

void cells_note_drawn(int row, int end)
{
    std::vector<int>& extent = row_extents();
    if (row >= 0 && static_cast<size_t>(row) < extent.size())
        extent[static_cast<size_t>(row)] = std::max(extent[static_cast<size_t>(row)], std::min(end, getmaxx(stdscr)));
}

void cells_note_insert(unsigned char byte)
{
    const int row = getcury(stdscr);
    std::vector<int>& extent = row_extents();
    if (row < 0 || static_cast<size_t>(row) >= extent.size())
        return;
    if (!is_printable(byte))
        cells_note_drawn(row, getmaxx(stdscr));
    else
        cells_note_drawn(row, std::max(extent[static_cast<size_t>(row)], getcurx(stdscr)) + 1);
}

std::span<int> cells_rows_held()
{
    return row_extents();
}

void cells_finish_row(std::span<int> rows, int row, int end)
{
    if (row < 0 || static_cast<size_t>(row) >= rows.size())
        return;
    int& held = rows[static_cast<size_t>(row)];
    if (end < held)
        clear_cells(row, end, held);
    held = end;
}
