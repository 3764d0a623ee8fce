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

namespace {

// A byte that is not printable ASCII (zero, a control byte, 128 and up),
// through waddch, which shows it as curses shows any such byte. The cells
// curses writes run from the cursor to where it leaves the cursor: further
// right, onto the next row (the row is full; a second cell may spill), or
// nowhere (a carriage return or a backspace moves back). Where it cannot
// move on, in the bottom row's last column, it fails after writing that
// column: the row is full, and a later byte must not take that column.
// False once the row takes no more.
bool draw_other(unsigned char byte, int row, int cols, row_end* drawn)
{
    if (waddch(stdscr, byte) == ERR) {
        drawn->end = cols;
        return false;
    }
    if (getcury(stdscr) != row) {
        *drawn = row_end{cols, getcury(stdscr) == row + 1 ? getcurx(stdscr) : 0};
        return false;
    }
    drawn->end = std::max(drawn->end, getcurx(stdscr));
    return true;
}

// The printable bytes at the start of the n at p, into the row from column
// x in one call, as far as the row has room; how many went.
int draw_printable_run(const char* p, size_t n, int x, int cols)
{
    constexpr size_t run_max = 256;
    chtype cells[run_max];
    const size_t most = std::min({n, run_max, static_cast<size_t>(cols - x)});
    size_t run = 0;
    while (run < most && is_printable(static_cast<unsigned char>(p[run]))) {
        cells[run] = static_cast<unsigned char>(p[run]);
        ++run;
    }
    waddchnstr(stdscr, cells, static_cast<int>(run));
    return static_cast<int>(run);
}

}  // namespace

// A run of printable ASCII bytes, which waddch would store unchanged, goes
// into the row in one call; any other byte goes through waddch. waddnstr
// would stop at a zero byte, and it looks at the byte behind its count.
row_end cells_draw_bytes(const char* p, size_t n)
{
    const int row = getcury(stdscr);
    const int cols = getmaxx(stdscr);
    row_end drawn{getcurx(stdscr), 0};
    for (size_t i = 0; i < n;) {
        if (!is_printable(static_cast<unsigned char>(p[i]))) {
            if (!draw_other(static_cast<unsigned char>(p[i++]), row, cols, &drawn))
                return drawn;
            continue;
        }
        const int x = getcurx(stdscr);
        const int run = draw_printable_run(p + i, n - i, x, cols);
        i += static_cast<size_t>(run);
        drawn.end = std::max(drawn.end, x + run);
        if (x + run >= cols)
            return drawn;  // the row is full
        wmove(stdscr, row, x + run);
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
