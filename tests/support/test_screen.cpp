/*
 * Runs a curses screen on a pseudo-terminal pair and reads its cells and cursor back as plain
 * values. The constructor opens the pair, hands curses two streams on the slave side and makes the
 * new screen current. Reading goes through stdscr, so while several screens are alive, use() has
 * to select one before its rows or cursor are read. The whole-screen readers are all built on
 * row().
 */
#include "test_screen.h"

#include <curses.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

test_screen::test_screen(int rows, int cols, const char* term)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    // Nothing is refreshed, but curses may still write its start-up strings:
    // the master side must never fill up and block them.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Each stream gets a duplicate descriptor, so closing it in the destructor leaves slave_ open,
    // which resize() needs for its ioctl.
    FILE* out = fdopen(dup(slave_), "w");
    FILE* in = fdopen(dup(slave_), "r");
    out_ = out;
    in_ = in;
    SCREEN* screen = newterm(term, out, in);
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
    // The slave is still open here, so a blocking read would wait once the master is empty; with
    // O_NONBLOCK it fails instead and ends the loop.
    char sink[4096];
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
    // The ioctl changes the size the terminal reports, resizeterm the size of curses' own windows;
    // neither does the other's part.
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
    // The cursor is read after the rows, which is sound because row() puts it back each time.
    return picture{rows(), cursor_row(), cursor_col()};
}

std::string test_screen::dump(const picture& p)
{
    std::string text;
    for (const std::string& r : p.rows)
        text += r + "|\n";
    return text + "cursor at row " + std::to_string(p.cursor_row) + ", column " + std::to_string(p.cursor_col) + "\n";
}
