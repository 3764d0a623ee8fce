/*
 * Applies keys and pasted bytes to a vector of strings and draws the result on a curses window.
 * reference_key and reference_paste hand over to local edit functions, which change the lines and
 * then either redraw through refresh_buffer or patch the cursor's row with winsch or wdelch. Those
 * patches act at the window's cursor, so they rely on earlier calls having left it on the text
 * cursor. Moves end in move_cursor_on_screen, which lets reference_view adjust the scroll offsets
 * and redraws if it reports a change. reference_redraw draws the same record byte by byte without
 * changing it.
 */
#include "reference.h"

#include <cstdio>

#include "editor.h"
#include "edits.h"
#include "test_strings.h"
#include "view.h"

namespace {

int rows_of(const reference_editor* r)
{
    return getmaxy(r->win);
}

int cols_of(const reference_editor* r)
{
    return getmaxx(r->win);
}

// The append line, one past the last, counts as empty, so callers need no bounds check of their
// own.
uint32_t length(const reference_editor* r, uint32_t n)
{
    return n < r->lines.size() ? static_cast<uint32_t>(r->lines[n].size()) : 0;
}

void write_gutter(const reference_editor* r, uint32_t i)
{
    // "%-5d" through a 5-byte buffer: its first four characters.
    char gutter[16];
    std::snprintf(gutter, sizeof gutter, "%-5d", static_cast<int>(i + 1));
    gutter[gutter_width - 1] = '\0';
    waddnstr(r->win, gutter, -1);
    waddch(r->win, ' ');
}

void add_toolbar(const reference_editor* r)
{
    // This takes the window's cursor to the bottom row, so both drawing functions put it back on
    // the text cursor afterwards.
    wmove(r->win, rows_of(r) - 1, 0);
    char text[16];
    std::snprintf(text, sizeof text, "[%6s]", r->insert_mode ? "Insert" : "Normal");
    waddnstr(r->win, text, -1);
}

void refresh_buffer(const reference_editor* r)
{
    wmove(r->win, 0, 0);
    werase(r->win);
    const auto rows = static_cast<uint32_t>(rows_of(r));
    const int cols = cols_of(r);
    for (uint32_t i = r->yoff; i < r->lines.size() && i < r->yoff + rows; ++i) {
        wmove(r->win, static_cast<int>(i - r->yoff), 0);
        write_gutter(r, i);
        const std::string& line = r->lines[i];
        // With 80 columns, a gutter of 5 and xoff 10, a line of 100 bytes ends at 85 and shows
        // bytes 10 to 84. A line that ends before xoff shows its gutter alone.
        const uint32_t end =
            std::min(static_cast<uint32_t>(line.size()), r->xoff + static_cast<uint32_t>(cols - gutter_width));
        if (end > r->xoff)
            waddnstr(r->win, line.c_str() + r->xoff, static_cast<int>(end - r->xoff));
    }
    add_toolbar(r);
    wmove(r->win, static_cast<int>(static_cast<uint32_t>(r->ln) - r->yoff),
          static_cast<int>(static_cast<uint32_t>(r->col) - r->xoff + gutter_width));
}

void move_cursor_on_screen(reference_editor* r, uint32_t x, uint32_t y)
{
    // A redraw places the cursor from the record, so ln and col must already hold the new position
    // when this is called.
    if (reference_view(static_cast<uint32_t>(rows_of(r)), static_cast<uint32_t>(cols_of(r)), x, y, &r->xoff, &r->yoff))
        refresh_buffer(r);
    wmove(r->win, static_cast<int>(y - r->yoff), static_cast<int>(x + gutter_width - r->xoff));
}

void move_cursor(reference_editor* r, int dx, int dy)
{
    // A vertical move may land on the append line, and the column is clamped to the new line's
    // length. A target outside the text falls through to the horizontal cases, where a dx of 0
    // changes nothing.
    const int32_t target = r->ln + dy;
    if (dy != 0 && target >= 0 && static_cast<uint32_t>(target) <= r->lines.size()) {
        r->ln = target;
        if (length(r, static_cast<uint32_t>(r->ln)) < static_cast<uint32_t>(r->col))
            r->col = static_cast<int32_t>(length(r, static_cast<uint32_t>(r->ln)));
    } else if (r->col + dx < 0) {
        if (r->ln > 0) {
            r->ln -= 1;
            r->col = static_cast<int32_t>(length(r, static_cast<uint32_t>(r->ln)));
        }
    } else if (length(r, static_cast<uint32_t>(r->ln)) < static_cast<uint32_t>(r->col + dx)) {
        // A step right from the end of a line goes to column 0 of the next, and from the last line
        // to the append line, where it stops.
        if (static_cast<uint32_t>(r->ln) < r->lines.size()) {
            r->col = 0;
            r->ln += 1;
        }
    } else if (dx != 0) {
        r->col += dx;
    }
    move_cursor_on_screen(r, static_cast<uint32_t>(r->col), static_cast<uint32_t>(r->ln));
}

void addchar(reference_editor* r, char ch)
{
    // Typing on the append line creates that line. Its gutter is drawn first, and the cursor is
    // then set back on the text column, because winsch inserts wherever the window's cursor
    // stands.
    if (static_cast<uint32_t>(r->ln) == r->lines.size()) {
        wmove(r->win, static_cast<int>(static_cast<uint32_t>(r->ln) - r->yoff), 0);
        write_gutter(r, static_cast<uint32_t>(r->ln));
        move_cursor_on_screen(r, static_cast<uint32_t>(r->col), static_cast<uint32_t>(r->ln));
        r->lines.emplace_back();
    }
    winsch(r->win, static_cast<unsigned char>(ch));
    // The byte must be in the line before the move: in a line of 3 bytes with the cursor at column
    // 3, move_cursor would otherwise step to the next line.
    r->lines[static_cast<size_t>(r->ln)].insert(static_cast<size_t>(r->col), 1, ch);
    move_cursor(r, 1, 0);
}

void pressed_enter(reference_editor* r)
{
    const auto ln = static_cast<size_t>(r->ln);
    if (ln == r->lines.size()) {
        r->lines.emplace_back();
    } else {
        // "hello" split at column 2 becomes "he" and "llo". The cursor is then at the end of "he",
        // so the step right below carries it to the start of "llo".
        std::string tail = r->lines[ln].substr(static_cast<size_t>(r->col));
        r->lines[ln].resize(static_cast<size_t>(r->col));
        r->lines.insert(r->lines.begin() + static_cast<std::ptrdiff_t>(ln) + 1, tail);
    }
    refresh_buffer(r);
    move_cursor(r, 1, 0);
}

void delchar(reference_editor* r)
{
    const auto ln = static_cast<size_t>(r->ln);
    // At the end of a line the next line is joined on instead; on the last line and the append
    // line there is none, and nothing happens.
    if (static_cast<uint32_t>(r->col) != length(r, static_cast<uint32_t>(ln))) {
        r->lines[ln].erase(static_cast<size_t>(r->col), 1);
        wdelch(r->win);
        // The mend: where the screen cursor stands on the text cursor and
        // the line goes on past the view, the last column shows its byte.
        int y = 0;
        int x = 0;
        getyx(r->win, y, x);
        const int cols = cols_of(r);
        // wdelch shifts the row left and leaves its last cell blank. With 80 columns, a gutter of
        // 5 and xoff 10, that cell belongs to byte 84 of the shortened line.
        const size_t last = r->xoff + static_cast<size_t>(cols - gutter_width) - 1;
        if (y == static_cast<int>(ln - r->yoff) &&
            x == static_cast<int>(r->col + gutter_width - static_cast<int>(r->xoff)) && cols > gutter_width &&
            r->lines[ln].size() > last) {
            mvwaddch(r->win, y, cols - 1, static_cast<unsigned char>(r->lines[ln][last]));
            wmove(r->win, y, x);
        }
        return;
    }
    if (ln + 1 >= r->lines.size())
        return;
    r->lines[ln] += r->lines[ln + 1];
    r->lines.erase(r->lines.begin() + static_cast<std::ptrdiff_t>(ln) + 1);
    refresh_buffer(r);
}

void switch_mode(reference_editor* r)
{
    r->insert_mode = !r->insert_mode;
    refresh_buffer(r);
}

}  // namespace

bool reference_view(uint32_t rows, uint32_t cols, uint32_t x, uint32_t y, uint32_t* xoff, uint32_t* yoff)
{
    // Each loop keeps one bound: the cursor's screen column at most
    // cols - 1 - margin_right; while scrolled, at least margin_left bytes
    // shown left of it; its row at most rows - 1 - margin_below, and at
    // least margin_above (where y - margin_above does not wrap).
    bool moved = false;
    // The sums are kept on both sides because an unsigned subtraction could wrap. Where the screen
    // is too narrow for both margins, the next loop runs later and its bound wins. The result is
    // true even if the two loops cancel out.
    for (; cols + *xoff < x + gutter_width + margin_right + 1; moved = true)
        ++*xoff;
    for (; *xoff > 0 && x < *xoff + margin_left; moved = true)
        --*xoff;
    for (; rows + *yoff < y + margin_below + 1; moved = true)
        ++*yoff;
    for (; y - margin_above < *yoff; moved = true)
        --*yoff;
    return moved;
}

void reference_redraw(reference_editor* r)
{
    werase(r->win);
    const int rows = rows_of(r);
    const uint32_t width = view_width(cols_of(r));
    for (int row = 0; row < rows && r->yoff + static_cast<uint32_t>(row) < r->lines.size(); ++row) {
        const uint32_t i = r->yoff + static_cast<uint32_t>(row);
        wmove(r->win, row, 0);
        write_gutter(r, i);
        // Counting bytes does not bound the cells: 40 control bytes at two cells each overfill a
        // width of 75, so the loop also stops once the cursor leaves the row.
        const std::string& line = r->lines[i];
        // Past the bottom row's last column curses cannot move on: it fails
        // once that column is written.
        for (size_t b = r->xoff; b < line.size() && b < r->xoff + width && getcury(r->win) == row; ++b)
            if (waddch(r->win, static_cast<unsigned char>(line[b])) == ERR)
                break;
    }
    add_toolbar(r);
    wmove(r->win, static_cast<int>(static_cast<uint32_t>(r->ln) - r->yoff),
          static_cast<int>(static_cast<uint32_t>(r->col) - r->xoff + gutter_width));
}

reference_editor reference_open(WINDOW* win, const std::string& text)
{
    reference_editor r{.win = win, .lines = reference_lines(text)};
    refresh_buffer(&r);
    return r;
}

void reference_paste(reference_editor* r, const std::string& bytes)
{
    // A CR LF pair counts as two Enters. The mode is not checked here.
    for (const char byte : bytes) {
        if (byte == '\r' || byte == '\n')
            pressed_enter(r);
        else
            addchar(r, byte);
    }
}

void reference_key(reference_editor* r, int key)
{
    if (!r->insert_mode) {
        if (key == 'i')
            switch_mode(r);
        return;
    }
    switch (key) {
    case 27:
        switch_mode(r);
        break;
    case KEY_DOWN:
        move_cursor(r, 0, 1);
        break;
    case KEY_UP:
        move_cursor(r, 0, -1);
        break;
    case KEY_LEFT:
        move_cursor(r, -1, 0);
        break;
    case KEY_RIGHT:
        move_cursor(r, 1, 0);
        break;
    // Backspace is a step left followed by a delete. From the start of "cd" below "ab" the cursor
    // goes to the end of "ab", and the delete joins them into "abcd". Without the comparison,
    // Backspace at the start of the text would delete the first byte.
    case KEY_BACKSPACE: {
        const int32_t ln = r->ln;
        const int32_t col = r->col;
        move_cursor(r, -1, 0);
        if (r->ln != ln || r->col != col)
            delchar(r);
        break;
    }
    case KEY_DC:
        delchar(r);
        break;
    case '\n':
    case KEY_ENTER:
        pressed_enter(r);
        break;
    default:
        // A key constant without a binding is no text.
        if (key >= 0 && key <= 255)
            addchar(r, static_cast<char>(key));
        break;
    }
}
