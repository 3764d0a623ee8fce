// view: cursor moves and the view that follows the cursor. A move steps the
// cursor by one column or one line, wrapping at line ends and stopping at
// the ends of the text, writes its trace line, and scrolls the view, one
// bound at a time, until the cursor lies inside the margins (three rows
// above it where the text reaches that far, two below it with the status
// row, two columns right of it, and three bytes of its line left of it
// while the view is scrolled sideways); the screen is redrawn only when
// the view moved.
#ifndef WUX_VIEW_H
#define WUX_VIEW_H

#include <cstdint>

#include "editor.h"

// Moves the cursor by one step of columns (dx) or of lines (dy), wrapping at
// line ends and stopping at the ends of the text; writes the move trace line
// and keeps the cursor inside the view's margins.
void move_cursor(editor* e, int dx, int dy);
// Scrolls the view until (x, y) lies inside the margins, redraws if it
// scrolled, and puts the screen cursor there.
void move_cursor_on_screen(editor* e, uint32_t x, uint32_t y);

// The screen has a new size: the view is fitted to it and the whole screen
// drawn again in the new geometry.
void refit_view(editor* e);

// The halves of a move that draw nothing, for a paste that moves through
// many bytes and draws once: the cursor's step with its trace line, and the
// view's scroll to (x, y) (whether it moved).
void step_and_trace(editor* e, int dx, int dy);
bool scroll_view(editor* e, uint32_t x, uint32_t y);

// "ln: LN, col: COL" with no newline: typing is about to add a line (the
// move's trace line follows).
void trace_new_line(const editor* e);

#endif
