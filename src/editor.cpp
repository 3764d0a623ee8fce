#include "editor.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

/* ---------- trace ---------- */

namespace {
struct trace_buffer {
    static constexpr size_t size = size_t{1} << 16;
    char bytes[size];
    size_t used = 0;
    bool at_line_start = true;
    bool broken = false;  // a write failed: nothing more is traced
};
trace_buffer tracebuf;
}  // namespace

// Writes bytes to standard error, unless an earlier write failed.
static void trace_write(const char* bytes, size_t n)
{
    size_t done = 0;
    while (done < n && !tracebuf.broken) {
        ssize_t w = write(STDERR_FILENO, bytes + done, n - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno != EINTR)
            tracebuf.broken = true;
    }
}

void trace_flush()
{
    trace_write(tracebuf.bytes, tracebuf.used);
    tracebuf.used = 0;
}

// Adds n bytes (n > 0) to the trace: into the buffer, written out first when
// they do not fit, or written on their own when they are longer than it.
static void trace_append(const char* bytes, size_t n)
{
    if (trace_buffer::size - tracebuf.used < n)
        trace_flush();
    if (n < trace_buffer::size) {
        std::memcpy(tracebuf.bytes + tracebuf.used, bytes, n);
        tracebuf.used += n;
    } else {
        trace_write(bytes, n);
    }
    tracebuf.at_line_start = bytes[n - 1] == '\n';
}

void trace(const char* format, ...)
{
    if (tracebuf.broken)
        return;
    va_list args;
    va_start(args, format);
    const size_t room = trace_buffer::size - tracebuf.used;
    // clang-tidy 14's va_list check misses the va_start just above.
    const int n = vsnprintf(tracebuf.bytes + tracebuf.used, room, format, args);  // NOLINT(clang-analyzer-valist.*)
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < room) {
        tracebuf.used += static_cast<size_t>(n);
        tracebuf.at_line_start = tracebuf.bytes[tracebuf.used - 1] == '\n';
    } else if (n > 0) {
        // Too long for what is left: formatted again on its own.
        std::vector<char> line(static_cast<size_t>(n) + 1);
        va_start(args, format);
        vsnprintf(line.data(), line.size(), format, args);  // NOLINT(clang-analyzer-valist.*)
        va_end(args);
        trace_append(line.data(), static_cast<size_t>(n));
    }
}

bool trace_at_line_start()
{
    return tracebuf.at_line_start;
}

// The trace lines written for every key are put together here rather than
// by printf, which costs more than the rest of a typed key.
namespace {
struct trace_line {
    char bytes[128];
    size_t used = 0;
};

void put(trace_line* line, std::string_view text)
{
    std::memcpy(line->bytes + line->used, text.data(), text.size());
    line->used += text.size();
}

void put(trace_line* line, int value)
{
    auto end = std::to_chars(line->bytes + line->used, line->bytes + sizeof line->bytes, value).ptr;
    line->used = static_cast<size_t>(end - line->bytes);
}

void trace_out(const trace_line* line)
{
    if (!tracebuf.broken && line->used != 0)
        trace_append(line->bytes, line->used);
}

// "ln: LN, col: COL", the start of a move line.
void put_position(trace_line* line, const editor* e)
{
    put(line, "ln: ");
    put(line, e->ln);
    put(line, ", col: ");
    put(line, e->col);
}
}  // namespace

void trace_key(int code)
{
    trace_line line;
    put(&line, code);
    put(&line, "\n");
    trace_out(&line);
}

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
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(number)).ptr;
    chtype cells[gutter_width];
    std::fill(std::begin(cells), std::end(cells), chtype{' '});
    std::copy(digits, std::min(end, digits + gutter_width - 1), cells);
    const int y = getcury(stdscr);
    const int x = getcurx(stdscr);
    const int n = std::min(gutter_width, cols - x);
    waddchnstr(stdscr, cells, n);
    wmove(stdscr, y, std::min(x + n, cols - 1));
}

static bool is_printable(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7e;
}

// Where drawing on a row ended: the column after the last cell written (the
// row's width once it is full), and the cells at the start of the row below
// that a byte shown wider than the room left spilled into (a control byte in
// the last column shows its second cell there).
struct row_end {
    int end;
    int spill;
};

// Writes exactly n bytes on the current row, up to its last column. A run of
// printable ASCII bytes, which waddch would store unchanged, goes into the
// row in one call; any other byte (zero, a control byte, 128 and up) goes
// through waddch, which shows it as curses shows any such byte. Nothing
// behind the n bytes is read: waddnstr would stop at a zero byte, and it
// looks at the byte behind its count.
static row_end draw_bytes(const char* p, size_t n)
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
            // row's last column, it fails after writing that column.
            bool stuck = waddch(stdscr, static_cast<unsigned char>(p[i++])) == ERR;
            if (getcury(stdscr) != row)
                drawn = row_end{cols, getcury(stdscr) == row + 1 ? getcurx(stdscr) : 0};
            else
                drawn.end = std::max(drawn.end, stuck ? cols : getcurx(stdscr));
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

// How far each screen row may hold anything but blanks: every cell from a
// row's extent on is known to be blank, so a redraw clears only the cells
// that held something, where erasing the whole window would write every
// cell of it. Drawing in place widens a row's extent; a new screen or a new
// size makes every extent the full width.
namespace {
struct screen_extents {
    const WINDOW* window = nullptr;
    int rows = 0;
    int cols = 0;
    std::vector<int> extent;
};
screen_extents drawn_rows;

std::vector<int>& row_extents()
{
    const int rows = getmaxy(stdscr);
    const int cols = getmaxx(stdscr);
    if (drawn_rows.window != stdscr || drawn_rows.rows != rows || drawn_rows.cols != cols)
        drawn_rows = screen_extents{stdscr, rows, cols, std::vector<int>(static_cast<size_t>(std::max(rows, 0)), cols)};
    return drawn_rows.extent;
}

// Row `row` may now hold something up to column `end`.
void widen(int row, int end)
{
    std::vector<int>& extent = row_extents();
    if (row >= 0 && static_cast<size_t>(row) < extent.size())
        extent[static_cast<size_t>(row)] = std::max(extent[static_cast<size_t>(row)], std::min(end, getmaxx(stdscr)));
}

// Inserting `byte` at the screen cursor shifts the rest of its row right:
// by one cell for a printable byte, by as many cells as curses shows for any
// other (a tab up to the next tab stop, a control byte as two), so that row
// may then hold anything up to its end.
void widen_by_insert(unsigned char byte)
{
    const int row = getcury(stdscr);
    std::vector<int>& extent = row_extents();
    if (row < 0 || static_cast<size_t>(row) >= extent.size())
        return;
    if (!is_printable(byte))
        widen(row, getmaxx(stdscr));
    else
        widen(row, std::max(extent[static_cast<size_t>(row)], getcurx(stdscr)) + 1);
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

// Puts the screen cursor on the text cursor.
static void place_cursor(const editor* e, uint32_t x, uint32_t y)
{
    wmove(stdscr, static_cast<int>(y - e->yoff), static_cast<int>(x + gutter_width - e->xoff));
}

// A join leaves the slot it vacates at the end of the lines array allocated,
// holding an empty string of its own. These spare slots are counted here, for
// the one array they belong to, so that their buffers can be released when
// the array grows over them.
namespace {
struct spare_count {
    const dynstr* array = nullptr;
    uint32_t spares = 0;
};
spare_count spare;
}  // namespace

uint32_t spare_slots(const editor* e)
{
    return spare.array == e->lines ? spare.spares : 0;
}

// Grows the lines array to exactly line_count + n slots for n new lines; the
// new slots are uninitialised. The buffers of the spare slots go first.
static void add_line_slots(editor* e, uint32_t n)
{
    if (n > INT32_MAX - e->line_count)
        die("too many lines");
    for (uint32_t i = 0; i < spare_slots(e); ++i)
        str_dealloc(&e->lines[e->line_count + i]);
    e->line_count += n;
    e->lines = static_cast<dynstr*>(xrealloc(e->lines, e->line_count * sizeof(dynstr)));
    spare = spare_count{e->lines, 0};
}

// Grows the lines array by exactly one slot for a new line.
static void add_line_slot(editor* e)
{
    add_line_slots(e, 1);
}

/* ---------- building and drawing ---------- */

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
    spare = spare_count{e.lines, 0};
    refresh_buffer(&e);
    return e;
}

editor new_editor()
{
    return editor_from(str_new());
}

// Bytes of a line shown in a view `cols` columns wide.
static uint32_t text_width(int cols)
{
    return static_cast<uint32_t>(std::max(cols - gutter_width, 0));
}

// Draws line i (a real line) on its screen row: the gutter, then the part of
// the line the view shows.
static row_end draw_line(const editor* e, uint32_t i)
{
    int cols = getmaxx(stdscr);
    wmove(stdscr, static_cast<int>(i - e->yoff), 0);
    draw_gutter(i + 1, cols);
    const dynstr* line = &e->lines[i];
    uint32_t end = std::min(str_len(line), e->xoff + text_width(cols));
    dynstr piece = str_slice(line, static_cast<int>(e->xoff), static_cast<int>(end));
    row_end drawn = draw_bytes(to_chars(&piece), str_len(&piece));
    str_dealloc(&piece);
    drawn.end = std::max(drawn.end, std::min(gutter_width, cols));
    return drawn;
}

void refresh_buffer(const editor* e)
{
    // Each row is drawn, then whatever it held beyond what was drawn now is
    // cleared: the same screen as erasing the window first, at the cost of
    // the cells that change. What the row above spilled into this row's
    // first cells was drawn now too, and stays where this row draws nothing.
    std::vector<int>& extent = row_extents();
    const int rows = getmaxy(stdscr);
    int spill = 0;
    for (int r = 0; r < rows; ++r) {
        const uint32_t i = e->yoff + static_cast<uint32_t>(r);
        row_end drawn{0, 0};
        if (i < e->line_count)
            drawn = draw_line(e, i);
        const int end = std::max(drawn.end, spill);
        if (end < extent[static_cast<size_t>(r)])
            clear_cells(r, end, extent[static_cast<size_t>(r)]);
        extent[static_cast<size_t>(r)] = end;
        spill = drawn.spill;
    }
    add_toolbar(e);
    place_cursor(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
}

void add_toolbar(const editor* e)
{
    int rows = getmaxy(stdscr);
    wmove(stdscr, rows - 1, 0);
    const char* text = e->insert_mode ? "[Insert]" : "[Normal]";
    chtype cells[8];
    std::copy(text, text + 8, cells);
    waddchnstr(stdscr, cells, 8);
    widen(rows - 1, 8);
}

void switch_mode(editor* e)
{
    e->insert_mode = !e->insert_mode;
    refresh_buffer(e);
}

/* ---------- cursor and view ---------- */

// The cursor step of move_cursor, without the trace and the view.
static void step_cursor(editor* e, int dx, int dy)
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
}

// "ln: LN, col: COL xoff: XOFF yoff: YOFF", then a newline.
static void trace_move(const editor* e)
{
    trace_line line;
    put_position(&line, e);
    put(&line, " xoff: ");
    put(&line, static_cast<int>(e->xoff));
    put(&line, " yoff: ");
    put(&line, static_cast<int>(e->yoff));
    put(&line, "\n");
    trace_out(&line);
}

// "ln: LN, col: COL" with no newline: a line is about to be added.
static void trace_new_line(const editor* e)
{
    trace_line line;
    put_position(&line, e);
    trace_out(&line);
}

void move_cursor(editor* e, int dx, int dy)
{
    step_cursor(e, dx, dy);
    trace_move(e);
    move_cursor_on_screen(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
}

// The view follows the cursor by the least scroll that meets each bound in
// turn, as if stepping one unit at a time; all arithmetic is unsigned 32-bit.
// Each bound is met in one step here, so that a jump far back on a long line
// costs no more than a single column. Returns whether the view moved.
static bool scroll_view(editor* e, uint32_t x, uint32_t y)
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
    return moved;
}

void move_cursor_on_screen(editor* e, uint32_t x, uint32_t y)
{
    if (scroll_view(e, x, y))
        refresh_buffer(e);
    place_cursor(e, x, y);
}

/* ---------- edits ---------- */

void newline(editor* e)
{
    wmove(stdscr, static_cast<int>(static_cast<uint32_t>(e->ln) - e->yoff), 0);
    trace_new_line(e);
    widen(getcury(stdscr), gutter_width);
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
    widen_by_insert(static_cast<unsigned char>(ch));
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

// The character delete shifts the cursor row left and leaves a blank in its
// last column; where the line goes on past the view, that column must show
// the line's next byte, as a redraw of the row would. The row is drawn again,
// and the start of the row below, which a control byte drawn in the last
// column would spill into, is put back as it was.
static void redraw_last_column(const editor* e)
{
    int rows = getmaxy(stdscr);
    int cols = getmaxx(stdscr);
    int row = getcury(stdscr);
    int col = getcurx(stdscr);
    auto ln = static_cast<uint32_t>(e->ln);
    if (row == rows - 1 || str_len(&e->lines[ln]) < e->xoff + text_width(cols))
        return;
    std::vector<chtype> below(static_cast<size_t>(cols) + 1);
    bool spill = row + 1 < rows;
    if (spill)
        mvwinchnstr(stdscr, row + 1, 0, below.data(), cols);
    widen(row, draw_line(e, ln).end);
    if (spill)
        mvwaddchnstr(stdscr, row + 1, 0, below.data(), cols);
    wmove(stdscr, row, col);
}

void delchar(editor* e)
{
    auto ln = static_cast<uint32_t>(e->ln);
    if (static_cast<uint32_t>(e->col) != line_len(e, ln)) {
        str_remove(&e->lines[ln], e->col);
        wdelch(stdscr);
        redraw_last_column(e);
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
    spare = spare_count{e->lines, spare_slots(e) + 1};
    refresh_buffer(e);
}

/* ---------- pasting ---------- */

static bool is_line_break(char byte)
{
    return byte == '\n' || byte == '\r';
}

// Leaves the editor exactly as the same bytes typed one by one would (each
// line break an Enter, every other byte inserted with its key-code trace
// line), with the same trace, but draws nothing and makes room in the lines
// array once: every line the bytes add is counted first, the array grows to
// its final size and the lines below the cursor move once, leaving a gap
// right behind the cursor line that the new lines fill in order.
void paste_bytes(editor* e, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    const auto breaks = static_cast<size_t>(std::count_if(bytes, bytes + n, is_line_break));
    const bool on_append = static_cast<uint32_t>(e->ln) == e->line_count;
    const size_t added = breaks + (on_append && breaks < n ? 1 : 0);
    if (added > INT32_MAX - e->line_count)
        die("too many lines");

    // Lines [0, gap) sit in their slots, then come `room` free slots, then
    // the lines from `gap` on. The cursor line is always gap - 1, or the
    // append line when the gap is at the end.
    uint32_t count = e->line_count;
    uint32_t gap = std::min(static_cast<uint32_t>(e->ln) + 1, count);
    if (added != 0) {
        add_line_slots(e, static_cast<uint32_t>(added));
        std::memmove(&e->lines[gap + added], &e->lines[gap], (count - gap) * sizeof(dynstr));
        e->line_count = count;  // the logical count while the gap is open
    }
    const auto fit = [e] { scroll_view(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln)); };

    for (size_t i = 0; i < n; ++i) {
        const char byte = bytes[i];
        auto ln = static_cast<uint32_t>(e->ln);
        if (is_line_break(byte)) {
            if (ln == count) {
                e->lines[gap] = str_new();
            } else {
                dynstr* line = &e->lines[ln];
                e->lines[gap] = str_slice(line, e->col, static_cast<int>(str_len(line)));
                dynstr head = str_slice(line, 0, e->col);
                str_dealloc(line);
                *line = head;
            }
            ++gap;
            e->line_count = ++count;
            step_cursor(e, 1, 0);
            trace_move(e);
            fit();
            continue;
        }
        trace_key(static_cast<unsigned char>(byte));
        if (ln == count) {
            trace_new_line(e);
            fit();
            e->lines[gap] = str_new();
            ++gap;
            e->line_count = ++count;
        }
        dynstr* line = &e->lines[ln];
        if (str_len(line) >= INT32_MAX)
            die("line too long");
        str_insert(line, e->col, byte);
        step_cursor(e, 1, 0);
        trace_move(e);
        fit();
    }
}
