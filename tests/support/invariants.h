// The editor record's invariants, the view's margins and the screen
// cursor's place where the screen is large enough for all of them to hold:
// what the unit tests and the fuzz targets check after every key.
#ifndef WUX_TEST_INVARIANTS_H
#define WUX_TEST_INVARIANTS_H

#include <curses.h>

#include <cstdint>
#include <string>

#include "editor.h"

// What is wrong with the editor and the screen, or an empty string.
inline std::string broken_invariant(const editor& e)
{
    if (e.ln < 0 || static_cast<uint32_t>(e.ln) > e.line_count)
        return "the cursor line is outside the text";
    if (e.col < 0 || static_cast<uint32_t>(e.col) > line_len(&e, static_cast<uint32_t>(e.ln)))
        return "the cursor column is outside its line";
    if (static_cast<uint32_t>(e.ln) == e.line_count && e.col != 0)
        return "the cursor column is not 0 on the append line";
    for (uint32_t i = 0; i < e.line_count; ++i)
        if (e.lines[i].len > e.lines[i].capacity)
            return "line " + std::to_string(i) + " is longer than its buffer";
    // The bounds all hold on a screen with room for every margin and a
    // cell for the cursor.
    const int rows = getmaxy(stdscr);
    const int cols = getmaxx(stdscr);
    constexpr int rows_needed = static_cast<int>(margin_above + margin_below) + 1;
    constexpr int cols_needed = gutter_width + static_cast<int>(margin_left + margin_right) + 1;
    if (rows < rows_needed || cols < cols_needed)
        return "";
    const int64_t srow = static_cast<int64_t>(e.ln) - e.yoff;
    const int64_t scol = static_cast<int64_t>(e.col) - e.xoff + gutter_width;
    if (scol > cols - 1 - static_cast<int>(margin_right))
        return "the cursor is right of the margin";
    if (e.xoff != 0 && scol < gutter_width + static_cast<int>(margin_left))
        return "the view is scrolled right with the cursor left of the margin";
    if (srow > rows - 1 - static_cast<int>(margin_below))
        return "the cursor is below the margin";
    if (e.ln >= static_cast<int32_t>(margin_above) && srow < static_cast<int64_t>(margin_above))
        return "the cursor is above the margin";
    if (getcury(stdscr) != srow || getcurx(stdscr) != scol)
        return "the screen cursor is not on the text cursor";
    return "";
}

#endif
