// edits: the edits at the cursor, each of which brings the screen up to
// date itself: a byte inserted or deleted inside a line with curses'
// one-cell insert or delete where that shows what a redraw would (the row
// drawn again where it does not), a split or a join with a redraw.
#ifndef WUX_EDITS_H
#define WUX_EDITS_H

#include "editor.h"

void addchar(editor* e, char ch);  // inserts a byte and steps right
void newline(editor* e);           // gutter of the line typing is about to add
void pressed_enter(editor* e);     // splits the cursor line at the cursor
void delchar(editor* e);           // deletes the byte under the cursor, or joins

#endif
