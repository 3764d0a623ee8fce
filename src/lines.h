// lines: the editor's lines array, and the halves of the edits that change
// only the record, which typing and pasting share. The array grows by
// exactly the slots of the lines added; a join leaves the slot it vacates
// at the array's end allocated, holding an empty string of its own (a
// spare slot), whose buffer goes when the array next grows over it.
#ifndef WUX_LINES_H
#define WUX_LINES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "editor.h"

// Grows the lines array to exactly line_count + n slots for n new lines;
// the new slots are uninitialised. The buffers of the spare slots go first.
void add_line_slots(editor* e, uint32_t n);
// Inserts n bytes into line `ln` at byte `col`, as typing them one by one
// would leave the line, with one move of the bytes behind.
void insert_run(editor* e, uint32_t ln, uint32_t col, const char* bytes, size_t n);
// Breaks line `ln` at byte `col`: the text from there on goes into slot
// `slot`, which is free, behind `tail_prefix` (empty for an Enter), and
// the text before it stays in slot `ln`. Both are new exact copies.
void break_line(editor* e, uint32_t ln, uint32_t col, uint32_t slot, std::string_view tail_prefix);
// Joins line ln + 1 onto line ln; the slot it vacates at the array's end
// becomes a spare slot.
void join_lines(editor* e, uint32_t ln);

#endif
