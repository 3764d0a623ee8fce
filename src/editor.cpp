#include "editor.h"

#include <curses.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ascii.h"
#include "cells.h"
#include "fatal.h"
#include "trace.h"

/* ---------- the lines array ---------- */

namespace {

// A join leaves the slot it vacates at the end of the lines array allocated,
// holding an empty string of its own. They are counted per array (an array
// with none has no entry), so that their buffers can be released when the
// array grows over them.
struct spare_count {
    const dynstr* array;
    uint32_t count;
};
std::vector<spare_count> spare_counts;

void set_spare_slots(const dynstr* array, uint32_t count)
{
    auto it = std::find_if(spare_counts.begin(), spare_counts.end(),
                           [array](const spare_count& c) { return c.array == array; });
    if (it != spare_counts.end() && count == 0)
        spare_counts.erase(it);
    else if (it != spare_counts.end())
        it->count = count;
    else if (count != 0)
        spare_counts.push_back(spare_count{.array = array, .count = count});
}

// Grows the lines array to exactly line_count + n slots for n new lines; the
// new slots are uninitialised. The buffers of the spare slots go first.
void add_line_slots(editor* e, uint32_t n)
{
    if (n > INT32_MAX - e->line_count)
        die("too many lines");
    for (uint32_t i = 0; i < spare_slots(e); ++i)
        str_dealloc(&e->lines[e->line_count + i]);
    forget_spare_slots(e);
    e->line_count += n;
    e->lines = static_cast<dynstr*>(xrealloc(e->lines, e->line_count * sizeof(dynstr)));
    forget_spare_slots(e);  // a count left by an array freed at this address
}

// The record-only halves of the edits, which typing and pasting share.

// Inserts n bytes into line `ln` at byte `col`, as typing them one by one
// would leave the line, with one move of the bytes behind.
void insert_run(editor* e, uint32_t ln, uint32_t col, const char* bytes, size_t n)
{
    dynstr* line = &e->lines[ln];
    if (n > static_cast<size_t>(INT32_MAX) - str_len(line))
        die("line too long");
    str_insert_bytes(line, static_cast<int>(col), bytes, n);
}

// Breaks line `ln` at byte `col`: the text from there on goes into slot
// `slot`, which is free, behind `tail_prefix` (empty for an Enter), and
// the text before it stays in slot `ln`. Both are new exact copies.
void break_line(editor* e, uint32_t ln, uint32_t col, uint32_t slot, std::string_view tail_prefix)
{
    dynstr* line = &e->lines[ln];
    const std::string_view text(to_chars(line), str_len(line));
    if (text.size() - col > static_cast<size_t>(INT32_MAX) - tail_prefix.size())
        die("line too long");
    e->lines[slot] = str_from_parts(tail_prefix, text.substr(col));
    dynstr head = str_slice(line, 0, static_cast<int>(col));
    str_dealloc(line);
    *line = head;
}

}  // namespace

uint32_t line_len(const editor* e, uint32_t n)
{
    WUX_ASSERT(n <= e->line_count);
    return n < e->line_count ? str_len(&e->lines[n]) : 0;
}

uint32_t spare_slots(const editor* e)
{
    auto it = std::find_if(spare_counts.begin(), spare_counts.end(),
                           [e](const spare_count& c) { return c.array == e->lines; });
    return it != spare_counts.end() ? it->count : 0;
}

void forget_spare_slots(const editor* e)
{
    set_spare_slots(e->lines, 0);
}

/* ---------- building and drawing ---------- */

namespace {

// Puts the screen cursor on the text position (x, y).
void place_cursor(const editor* e, uint32_t x, uint32_t y)
{
    wmove(stdscr, screen_row(e, y), screen_col(e, x));
}

// Writes the gutter of line number `number` (1-based) at the current
// position: "%-5d" cut to four characters, then a blank, the cursor left
// behind it as curses' string output leaves it. A screen narrower than the
// gutter gets as much of it as fits.
void draw_gutter(uint32_t number)
{
    char text[16];
    char* end = std::to_chars(text, text + sizeof text, static_cast<int>(number)).ptr;
    std::fill(std::min(end, text + gutter_width - 1), text + gutter_width, ' ');
    cells_put_text(std::string_view(text, gutter_width));
}

// Draws line i (a real line) on its screen row: the gutter, then the part of
// the line the view shows.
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

}  // namespace

editor editor_from(dynstr text)
{
    int count = 0;
    dynstr* lines = str_take_lines(&text, &count);
    return editor_from_lines(lines, static_cast<uint32_t>(count));
}

editor editor_from_lines(dynstr* lines, uint32_t count)
{
    editor e{.line_count = count, .ln = 0, .col = 0, .yoff = 0, .xoff = 0, .insert_mode = false, .lines = lines};
    forget_spare_slots(&e);  // a count left by an array freed at this address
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

/* ---------- cursor and view ---------- */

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

// "ln: LN, col: COL" with no newline: a line is about to be added.
void trace_new_line(const editor* e)
{
    trace_line line;
    put_position(&line, e);
    trace_bytes(line);
}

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

// The view follows the cursor by the least scroll that meets each bound in
// turn, as if stepping one unit at a time; all arithmetic is unsigned 32-bit.
// Each bound is met in one step here, so that a jump far back on a long line
// costs no more than a single column. Returns whether the view moved.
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

// The cursor to where the view follows it, without drawing: the trace line,
// and the view's scroll.
void step_and_trace(editor* e, int dx, int dy)
{
    step_cursor(e, dx, dy);
    trace_move(e);
}

}  // namespace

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

// Joins the line after the cursor line onto it; the slot it vacates at the
// end of the array stays allocated and holds an empty string.
void join_next_line(editor* e)
{
    const uint32_t ln = cursor_line(e);
    dynstr* line = &e->lines[ln];
    dynstr* next = &e->lines[ln + 1];
    if (str_len(next) > INT32_MAX - str_len(line))
        die("line too long");
    dynstr merged = str_merge(line, next);
    str_dealloc(line);
    str_dealloc(next);
    *line = merged;
    std::memmove(&e->lines[ln + 1], &e->lines[ln + 2], (e->line_count - ln - 2) * sizeof(dynstr));
    e->lines[e->line_count - 1] = str_new();
    e->line_count -= 1;
    set_spare_slots(e->lines, spare_slots(e) + 1);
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

/* ---------- pasting ---------- */

namespace {

bool is_line_break(char byte)
{
    return byte == '\n' || byte == '\r';
}

const char* next_break(const char* p, const char* end)
{
    return std::find_if(p, end, is_line_break);
}

// The lines array while a paste goes in: lines [0, gap) sit in their
// slots, then come the free slots, then the lines from `gap` on;
// line_count counts the lines in place.
struct paste_gap {
    editor* e;
    uint32_t gap;
};

// Makes room for `added` lines right behind the cursor line, in one growth
// of the array and one move of the lines below it.
paste_gap open_gap(editor* e, size_t added)
{
    if (added > INT32_MAX - e->line_count)
        die("too many lines");
    const uint32_t count = e->line_count;
    const uint32_t gap = std::min(cursor_line(e) + 1, count);
    if (added != 0) {
        add_line_slots(e, static_cast<uint32_t>(added));
        std::memmove(&e->lines[gap + added], &e->lines[gap], (count - gap) * sizeof(dynstr));
        e->line_count = count;
    }
    return paste_gap{.e = e, .gap = gap};
}

// Puts `line` into the next free slot.
void fill_slot(paste_gap* p, dynstr line)
{
    p->e->lines[p->gap++] = line;
    ++p->e->line_count;
}

// The lines a paste of the bytes [p, end), holding at least one line
// break, makes from line `ln`, a real line, at byte `col`: the text before
// the cursor and the first piece stay in line `ln`, each piece between two
// breaks is a line of its own, and the last piece goes in front of the text
// that was behind the cursor. Each part is copied once.
void paste_breaks_into(paste_gap* p, uint32_t ln, uint32_t col, const char* from, const char* end)
{
    const char* first = next_break(from, end);
    const char* last = end;
    while (!is_line_break(*(last - 1)))
        --last;
    const uint32_t pieces_between = static_cast<uint32_t>(std::count_if(first + 1, last, is_line_break));
    break_line(p->e, ln, col, p->gap + pieces_between, std::string_view(last, static_cast<size_t>(end - last)));
    insert_run(p->e, ln, col, from, static_cast<size_t>(first - from));
    for (const char* q = first + 1; q < last;) {
        const char* stop = next_break(q, last);
        fill_slot(p, str_from_parts(std::string_view(q, static_cast<size_t>(stop - q)), {}));
        q = stop + 1;
    }
    ++p->e->line_count;  // the last slot, filled by the break
}

// The lines of a paste on the append line: each line break there adds an
// empty line, as Enter does; the first byte that is not one makes the line
// typing would, from which the rest goes as into any line.
void paste_on_append_line(paste_gap* p, const char* from, const char* end)
{
    for (; from < end && is_line_break(*from); ++from)
        fill_slot(p, str_new());
    if (from == end)
        return;
    const uint32_t ln = p->gap;
    fill_slot(p, str_new());
    const char* stop = next_break(from, end);
    insert_run(p->e, ln, 0, from, static_cast<size_t>(stop - from));
    if (stop != end)
        paste_breaks_into(p, ln, static_cast<uint32_t>(stop - from), stop, end);
}

// The cursor's way through the paste, as typing the bytes moves it, with
// the trace of typing them and the view following it, on the lines as the
// paste left them.
void follow_paste(editor* e, const char* bytes, size_t n, bool on_append)
{
    for (size_t i = 0; i < n; ++i) {
        if (!is_line_break(bytes[i])) {
            trace_key(static_cast<unsigned char>(bytes[i]));
            if (on_append) {
                trace_new_line(e);
                scroll_view(e, cursor_column(e), cursor_line(e));
                on_append = false;
            }
        }
        step_and_trace(e, 1, 0);
        scroll_view(e, cursor_column(e), cursor_line(e));
    }
}

}  // namespace

// Leaves the editor exactly as the same bytes typed one by one would (each
// line break an Enter, every other byte inserted with its key-code trace
// line), with the same trace, but draws nothing, makes room in the lines
// array once, and copies each part of the text once: the lines the paste
// adds are counted first, the array grows to its final size and the lines
// below the cursor move once, leaving a gap right behind the cursor line
// that the new lines fill in order; the bytes between two line breaks are
// inserted at once.
void paste_bytes(editor* e, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    const auto breaks = static_cast<size_t>(std::count_if(bytes, bytes + n, is_line_break));
    const bool on_append = cursor_line(e) == e->line_count;
    paste_gap gap = open_gap(e, breaks + (on_append && breaks < n ? 1 : 0));
    if (on_append)
        paste_on_append_line(&gap, bytes, bytes + n);
    else if (breaks == 0)
        insert_run(e, cursor_line(e), cursor_column(e), bytes, n);
    else
        paste_breaks_into(&gap, cursor_line(e), cursor_column(e), bytes, bytes + n);
    follow_paste(e, bytes, n, on_append);
}
