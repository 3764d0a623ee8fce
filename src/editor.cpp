#include "editor.h"

#include <curses.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ---------- helpers ---------- */

// Signed 32-bit sum that wraps instead of overflowing.
static int32_t wrapping_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

uint32_t line_len(const editor* e, uint32_t n)
{
    return n < e->line_count ? str_len(&e->lines[n]) : 0;
}

// Writes the gutter of line number `number` (1-based) at the current
// position: "%-5d" cut to four characters, then a blank. A screen narrower
// than the gutter gets as much of it as fits.
static void draw_gutter(uint32_t number, int cols)
{
    char text[gutter_width];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    std::snprintf(text, sizeof text, "%-5d", static_cast<int>(number));  // keeps four characters
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    waddnstr(stdscr, text, std::min(gutter_width - 1, cols));
    if (cols >= gutter_width)
        waddch(stdscr, ' ');
}

static bool is_printable(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7e;
}

// Writes exactly n bytes on the current row, up to its last column. A run of
// printable ASCII bytes, which waddch would store unchanged, goes into the
// row in one call; any other byte (zero, a control byte, 128 and up) goes
// through waddch, which shows it as curses shows any such byte. Nothing
// behind the n bytes is read: waddnstr would stop at a zero byte, and it
// looks at the byte behind its count.
static void draw_bytes(const char* p, size_t n)
{
    constexpr size_t run_max = 256;
    chtype cells[run_max];
    const int row = getcury(stdscr);
    const int cols = getmaxx(stdscr);
    size_t i = 0;
    while (i < n && getcury(stdscr) == row) {
        const int x = getcurx(stdscr);
        if (!is_printable(static_cast<unsigned char>(p[i]))) {
            waddch(stdscr, static_cast<unsigned char>(p[i++]));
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
        if (x + static_cast<int>(run) >= cols)
            return;  // the row is full
        wmove(stdscr, row, x + static_cast<int>(run));
    }
}

// Puts the screen cursor on the text cursor.
static void place_cursor(const editor* e, uint32_t x, uint32_t y)
{
    wmove(stdscr, static_cast<int>(y - e->yoff), static_cast<int>(x + gutter_width - e->xoff));
}

// Grows the lines array by exactly one slot for a new line.
static void add_line_slot(editor* e)
{
    if (e->line_count >= INT32_MAX)
        die("too many lines");
    e->line_count += 1;
    e->lines = static_cast<dynstr*>(xrealloc(e->lines, e->line_count * sizeof(dynstr)));
}

/* ---------- building and drawing ---------- */

// A large text is split in windows of about this many bytes, each ending
// at a newline, so that the part already split can be given back at once.
static constexpr size_t split_window = size_t{4} << 20;

// Returns the memory of bytes [from, to) of a buffer the caller owns and will
// only release, never read again, to the system. A page's margin at either
// end stays, so that no allocator bookkeeping near the buffer is touched.
static void give_back(char* from, char* to)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    char* begin = from + (page - reinterpret_cast<uintptr_t>(from) % page) % page + page;
    char* end = to - reinterpret_cast<uintptr_t>(to) % page - page;
    if (end > begin)
        madvise(begin, static_cast<size_t>(end - begin), MADV_DONTNEED);
}

// Where the window of the text that starts at `at` ends: just after the last
// newline within split_window bytes, or after the line's end when one line
// is longer than that, or at the end of the text.
static size_t window_end(const char* data, size_t len, size_t at)
{
    if (len - at <= split_window)
        return len;
    const auto* nl = static_cast<const char*>(memrchr(data + at, '\n', split_window));
    if (nl == nullptr)
        nl = static_cast<const char*>(std::memchr(data + at + split_window, '\n', len - at - split_window));
    return nl == nullptr ? len : static_cast<size_t>(nl - data) + 1;
}

// Appends the lines of one window of the text to the editor's lines.
static void add_lines_of(editor* e, const dynstr* window)
{
    int count = 0;
    dynstr* lines = str_lines(window, &count);
    if (static_cast<size_t>(e->line_count) + static_cast<size_t>(count) > INT32_MAX)
        die("too many lines");
    if (e->line_count == 0) {
        std::free(e->lines);
        e->lines = lines;
    } else if (count != 0) {
        size_t total = e->line_count + static_cast<size_t>(count);
        e->lines = static_cast<dynstr*>(xrealloc(e->lines, total * sizeof(dynstr)));
        std::memcpy(&e->lines[e->line_count], lines, static_cast<size_t>(count) * sizeof(dynstr));
        std::free(lines);
    }
    e->line_count += static_cast<uint32_t>(count);
}

editor editor_from(dynstr text)
{
    editor e{0, 0, 0, 0, 0, false, nullptr};
    // The lines are copies, so each window of the text is given back as soon
    // as its lines are made: the peak memory stays near the size of the lines
    // rather than the text and the lines together.
    const size_t len = str_len(&text);
    size_t at = 0;
    do {
        size_t end = window_end(text.data, len, at);
        dynstr window{static_cast<uint32_t>(end - at), static_cast<uint32_t>(end - at), text.data + at};
        add_lines_of(&e, &window);
        if (end < len)
            give_back(text.data + at, text.data + end);
        at = end;
    } while (at < len);
    str_dealloc(&text);
    refresh_buffer(&e);
    return e;
}

editor new_editor()
{
    return editor_from(str_new());
}

void refresh_buffer(const editor* e)
{
    wmove(stdscr, 0, 0);
    werase(stdscr);
    int rows = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    auto width = static_cast<uint32_t>(std::max(cols - gutter_width, 0));
    auto last = e->yoff + static_cast<uint32_t>(std::max(rows, 0));
    for (uint32_t i = e->yoff; i < e->line_count && i < last; ++i) {
        wmove(stdscr, static_cast<int>(i - e->yoff), 0);
        draw_gutter(i + 1, cols);
        const dynstr* line = &e->lines[i];
        uint32_t end = std::min(str_len(line), e->xoff + width);
        dynstr piece = str_slice(line, static_cast<int>(e->xoff), static_cast<int>(end));
        draw_bytes(to_chars(&piece), str_len(&piece));
        str_dealloc(&piece);
    }
    add_toolbar(e);
    place_cursor(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
}

void add_toolbar(const editor* e)
{
    int rows = getmaxy(stdscr);
    wmove(stdscr, rows - 1, 0);
    char text[9];
    std::snprintf(text, sizeof text, "[%6s]", e->insert_mode ? "Insert" : "Normal");
    waddnstr(stdscr, text, 8);
}

void switch_mode(editor* e)
{
    e->insert_mode = !e->insert_mode;
    refresh_buffer(e);
}

/* ---------- cursor and view ---------- */

void move_cursor(editor* e, int dx, int dy)
{
    int32_t target = wrapping_add(e->ln, dy);
    if (dy != 0 && target >= 0 && static_cast<uint32_t>(target) <= e->line_count) {
        e->ln = target;
        uint32_t len = line_len(e, static_cast<uint32_t>(e->ln));
        if (len < static_cast<uint32_t>(e->col))
            e->col = static_cast<int32_t>(len);
    } else {
        int32_t step = wrapping_add(e->col, dx);
        if (step < 0) {
            if (e->ln > 0) {
                e->ln -= 1;
                e->col = static_cast<int32_t>(line_len(e, static_cast<uint32_t>(e->ln)));
            }
        } else if (line_len(e, static_cast<uint32_t>(e->ln)) < static_cast<uint32_t>(step)) {
            if (static_cast<uint32_t>(e->ln) < e->line_count) {
                e->col = 0;
                e->ln += 1;
            }
        } else if (dx != 0) {
            e->col = step;
        }
    }
    std::fprintf(stderr, "ln: %d, col: %d xoff: %d yoff: %d\n", e->ln, e->col, static_cast<int>(e->xoff),
                 static_cast<int>(e->yoff));
    move_cursor_on_screen(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
}

// The view follows the cursor by the least scroll that meets each bound in
// turn, as if stepping one unit at a time; all arithmetic is unsigned 32-bit.
// Each bound is met in one step here, so that a jump far back on a long line
// costs no more than a single column.
void move_cursor_on_screen(editor* e, uint32_t x, uint32_t y)
{
    auto rows = static_cast<uint32_t>(getmaxy(stdscr));
    auto cols = static_cast<uint32_t>(getmaxx(stdscr));
    bool moved = false;
    // The cursor's screen column stays at most cols - 3.
    if (cols + e->xoff < x + 8) {
        e->xoff = x + 8 - cols;
        moved = true;
    }
    // While scrolled right, the cursor stays 3 bytes right of the first shown.
    if (e->xoff > 0 && x < e->xoff + 3) {
        e->xoff = x < 3 ? 0 : x - 3;
        moved = true;
    }
    // The cursor's screen row stays at most rows - 3 ...
    if (rows + e->yoff < y + 3) {
        e->yoff = y + 3 - rows;
        moved = true;
    }
    // ... and at least 3, where the text reaches that far.
    if (y - 3 < e->yoff) {
        e->yoff = y - 3;
        moved = true;
    }
    if (moved)
        refresh_buffer(e);
    place_cursor(e, x, y);
}

/* ---------- edits ---------- */

void newline(editor* e)
{
    wmove(stdscr, static_cast<int>(static_cast<uint32_t>(e->ln) - e->yoff), 0);
    std::fprintf(stderr, "ln: %d, col: %d", e->ln, e->col);
    draw_gutter(static_cast<uint32_t>(e->ln) + 1, getmaxx(stdscr));
    move_cursor_on_screen(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
}

void addchar(editor* e, char ch)
{
    if (static_cast<uint32_t>(e->ln) == e->line_count) {
        newline(e);
        add_line_slot(e);
        e->lines[e->ln] = str_new();
    }
    dynstr* line = &e->lines[e->ln];
    if (str_len(line) >= INT32_MAX)
        die("line too long");
    winsch(stdscr, static_cast<unsigned char>(ch));
    str_insert(line, e->col, ch);
    move_cursor(e, 1, 0);
}

void pressed_enter(editor* e)
{
    add_line_slot(e);
    auto ln = static_cast<uint32_t>(e->ln);
    if (ln == e->line_count - 1) {
        e->lines[ln] = str_new();
    } else {
        // Lines below the cursor line move one slot toward the end.
        std::memmove(&e->lines[ln + 2], &e->lines[ln + 1], (e->line_count - ln - 2) * sizeof(dynstr));
        dynstr* line = &e->lines[ln];
        e->lines[ln + 1] = str_slice(line, e->col, static_cast<int>(str_len(line)));
        dynstr head = str_slice(line, 0, e->col);
        str_dealloc(line);
        *line = head;
    }
    refresh_buffer(e);
    move_cursor(e, 1, 0);
}

void delchar(editor* e)
{
    auto ln = static_cast<uint32_t>(e->ln);
    if (static_cast<uint32_t>(e->col) != line_len(e, ln)) {
        str_remove(&e->lines[ln], e->col);
        wdelch(stdscr);
        return;
    }
    if (ln + 1 >= e->line_count)
        return;
    dynstr* line = &e->lines[ln];
    dynstr* next = &e->lines[ln + 1];
    if (str_len(next) > INT32_MAX - str_len(line))
        die("line too long");
    dynstr merged = str_merge(line, next);
    str_dealloc(line);
    str_dealloc(next);
    *line = merged;
    // Lines below the joined one move one slot toward the start; the slot
    // they vacate at the end stays allocated and holds an empty string.
    std::memmove(&e->lines[ln + 1], &e->lines[ln + 2], (e->line_count - ln - 2) * sizeof(dynstr));
    e->lines[e->line_count - 1] = str_new();
    e->line_count -= 1;
    refresh_buffer(e);
}
