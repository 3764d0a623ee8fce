// cells: bytes drawn into the cells of curses' standard screen, and how far
// each row holds anything but blanks.
//
// A redraw clears only the cells that a row held beyond what it draws now,
// where erasing the whole window would write every cell of it: every cell
// from a row's extent on is known to be blank. Drawing in place widens a
// row's extent; a screen not drawn on before (another curses screen, or a
// new size) makes every extent the full width.
#ifndef WUX_CELLS_H
#define WUX_CELLS_H

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// Where drawing on a row ended: the column after the last cell written (the
// row's width once it is full), and the cells at the start of the row below
// that a byte shown wider than the room left spilled into (a control byte in
// the last column shows its second cell there).
struct row_end {
    int end;
    int spill;
};

// Writes exactly n bytes at the cursor, on its row, up to the row's last
// column, each as curses shows it; nothing behind the n bytes is read.
row_end cells_draw_bytes(const char* p, size_t n);
// Writes printable ASCII text (every byte printable) at the cursor as
// waddnstr would, as far as the row has room, and leaves the cursor where
// waddnstr leaves it: after the text or, once the text reaches the row's
// last column, at the start of the row below (on the bottom row, in its last
// column). What waddnstr would go on writing on the next row is left out.
void cells_put_text(std::string_view text);

// Row `row` may now hold something up to column `end`.
void cells_note_drawn(int row, int end);
// A byte is about to be inserted at the cursor, shifting the rest of its
// row right: by one cell for a printable byte, by as many as curses shows
// for any other.
void cells_note_insert(unsigned char byte);
// How far each row of the screen holds anything (every cell from there on
// is blank), looked up once for a redraw that goes over many of them; valid
// until the screen's size changes.
std::span<int> cells_rows_held();
// Row `row` now holds what was drawn up to column `end`: whatever it held
// beyond is blanked.
void cells_finish_row(std::span<int> rows, int row, int end);

#endif
