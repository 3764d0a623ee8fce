/*
 * Runs curses on a pseudo-terminal and reads its cells back, diverts a descriptor into a temporary
 * file, and converts between std::string and the editor's strings. Readers such as row() look at
 * the global stdscr, not at the object's own screen, so with two screens alive use() must come
 * before a read. Constructing or resizing a screen also makes it the current one.
 */
#include "screen.h"

#include <curses.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "trace.h"

/* ---------- test_screen ---------- */

test_screen::test_screen(int rows, int cols)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    // Nothing is refreshed, but curses may still write its start-up strings:
    // the master side must never fill up and block them.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Each stream gets its own duplicate, because fclose closes the descriptor under it; slave_
    // stays open for the ioctl in resize.
    FILE* out = fdopen(dup(slave_), "w");
    FILE* in = fdopen(dup(slave_), "r");
    out_ = out;
    in_ = in;
    SCREEN* screen = newterm("xterm", out, in);
    if (screen == nullptr)
        throw std::runtime_error("newterm failed");
    screen_ = screen;
    set_term(screen);
    resize(rows, cols);
}

test_screen::~test_screen()
{
    endwin();
    delscreen(static_cast<SCREEN*>(screen_));
    std::fclose(static_cast<FILE*>(out_));
    std::fclose(static_cast<FILE*>(in_));
    char sink[4096];
    // The master is non-blocking, so read fails instead of waiting once the pending output is
    // gone.
    while (read(master_, sink, sizeof sink) > 0) {
    }
    close(slave_);
    close(master_);
}

void test_screen::use()
{
    set_term(static_cast<SCREEN*>(screen_));
}

void test_screen::resize(int rows, int cols)
{
    use();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    // The terminal's size and curses' size are separate, so both are set. The editor is not told
    // here: tests hand it KEY_RESIZE themselves.
    ioctl(slave_, TIOCSWINSZ, &size);
    resizeterm(rows, cols);
}

std::string test_screen::row(int r) const
{
    int y = 0;
    int x = 0;
    getyx(stdscr, y, x);
    std::string text;
    int cols = getmaxx(stdscr);
    for (int c = 0; c < cols; ++c)
        text += static_cast<char>(mvwinch(stdscr, r, c) & A_CHARTEXT);
    wmove(stdscr, y, x);  // reading cells moves the cursor; put it back
    return text;
}

std::vector<std::string> test_screen::rows() const
{
    std::vector<std::string> all;
    all.reserve(static_cast<size_t>(getmaxy(stdscr)));
    for (int r = 0; r < getmaxy(stdscr); ++r)
        all.push_back(row(r));
    return all;
}

int test_screen::cursor_row() const
{
    return getcury(stdscr);
}

int test_screen::cursor_col() const
{
    return getcurx(stdscr);
}

std::string test_screen::dump() const
{
    std::string text;
    for (const std::string& r : rows())
        text += r + "|\n";
    return text;
}

test_screen::picture test_screen::shown() const
{
    // row() puts the cursor back, so reading the cells first does not disturb the position taken
    // after them.
    return picture{rows(), cursor_row(), cursor_col()};
}

std::string test_screen::dump(const picture& p)
{
    std::string text;
    for (const std::string& r : p.rows)
        text += r + "|\n";
    return text + "cursor at row " + std::to_string(p.cursor_row) + ", column " + std::to_string(p.cursor_col) + "\n";
}

/* ---------- trace_capture ---------- */

trace_capture::trace_capture(int fd) : fd_(fd)
{
    // Output still buffered belongs to the old target and must leave before fd_ is switched.
    trace_flush();
    std::fflush(nullptr);
    saved_ = dup(fd_);
    char name[] = "/tmp/wux-trace-XXXXXX";
    file_ = mkstemp(name);
    // The name goes at once; the file itself lives until its last descriptor is closed.
    unlink(name);
    dup2(file_, fd_);
}

trace_capture::~trace_capture()
{
    trace_flush();
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
}

std::string trace_capture::text() const
{
    trace_flush();
    std::fflush(nullptr);
    std::string all;
    char buf[4096];
    // fd_ and file_ share one file offset after dup2. pread leaves it alone, so later output still
    // goes to the end.
    off_t at = 0;
    ssize_t n = 0;
    while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
        all.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return all;
}

std::string trace_capture::take()
{
    std::string all = text();
    // With 3 bytes taken before and 5 written by now, this returns the last 2; text() still
    // returns all 5.
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
}

/* ---------- strings and editors ---------- */

dynstr make_str(const std::string& bytes)
{
    dynstr s = str_with_capacity(0);
    str_push_bytes(&s, bytes.data(), bytes.size());
    return s;
}

std::string content(const dynstr& s)
{
    // Built from the length, so zero bytes inside the string are kept; data is not read when len
    // is 0.
    return s.len == 0 ? std::string() : std::string(s.data, s.len);
}

dynstr load_bytes(const std::string& bytes)
{
    FILE* f = std::tmpfile();
    if (f == nullptr)
        throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Writing left the position at the end; without this the load would start there and miss the
    // bytes.
    std::rewind(f);
    return str_from_file(f);
}

std::string move_trace(int ln, int col, int xoff, int yoff)
{
    return "ln: " + std::to_string(ln) + ", col: " + std::to_string(col) + " xoff: " + std::to_string(xoff) +
           " yoff: " + std::to_string(yoff) + "\n";
}

editor editor_of(const std::string& text)
{
    return editor_from(make_str(text));
}

std::vector<std::string> lines_of(const editor& e)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < e.line_count; ++i)
        out.push_back(content(e.lines[i]));
    return out;
}

void release(editor& e)
{
    // The array has spare slots behind its lines, and their strings are released as well. The
    // count is taken before line_count is cleared.
    uint32_t slots = e.line_count + spare_slots(&e);
    for (uint32_t i = 0; i < slots; ++i)
        str_dealloc(&e.lines[i]);
    std::free(e.lines);
    e.lines = nullptr;
    e.line_count = 0;
}
