// Test support: a curses screen on a pseudo-terminal whose cells can be read
// back, a capture of standard error, and helpers to build editors.
#ifndef WUX_TEST_SCREEN_H
#define WUX_TEST_SCREEN_H

#include <string>
#include <vector>

#include "dynstr.h"
#include "editor.h"

// A curses screen of the given size on the slave side of a pseudo-terminal.
// While it lives, stdscr is its standard screen. Nothing is ever refreshed:
// tests read curses' own picture of the window.
class test_screen {
public:
    test_screen(int rows, int cols);
    ~test_screen();
    test_screen(const test_screen&) = delete;
    test_screen& operator=(const test_screen&) = delete;

    void resize(int rows, int cols);
    // Makes this screen curses' current one (stdscr is its window).
    void use();
    // Row r as its cells' characters, one char per cell.
    std::string row(int r) const;
    std::vector<std::string> rows() const;
    int cursor_row() const;
    int cursor_col() const;
    // The rows joined with "|\n" after each, for readable failure messages.
    std::string dump() const;

    // What the screen shows: its rows and its cursor.
    struct picture {
        std::vector<std::string> rows;
        int cursor_row;
        int cursor_col;
        bool operator==(const picture&) const = default;
    };
    picture shown() const;
    // A picture as the rows joined with "|\n" after each, then its cursor.
    static std::string dump(const picture& p);

private:
    int master_ = -1;
    int slave_ = -1;
    void* screen_ = nullptr;
    void* out_ = nullptr;
    void* in_ = nullptr;
};

// Captures what is written to standard error (or to another descriptor)
// while it lives.
class trace_capture {
public:
    explicit trace_capture(int fd = 2);
    ~trace_capture();
    trace_capture(const trace_capture&) = delete;
    trace_capture& operator=(const trace_capture&) = delete;
    // Everything written so far; the capture goes on.
    std::string text() const;
    // Everything written since the last take(), which is then forgotten.
    std::string take();

private:
    int fd_ = 2;
    int saved_ = -1;
    int file_ = -1;
    size_t taken_ = 0;
};

// A dynstr holding exactly the bytes of `bytes`.
dynstr make_str(const std::string& bytes);
std::string content(const dynstr& s);
// `bytes` loaded from a stream, as a file is.
dynstr load_bytes(const std::string& bytes);

// Releases a string when the test ends.
struct owned_str {
    dynstr s;
    explicit owned_str(dynstr v) : s(v) {}
    ~owned_str() { str_dealloc(&s); }
    owned_str(const owned_str&) = delete;
    owned_str& operator=(const owned_str&) = delete;
};

// The move trace line for a cursor at (ln, col) with the view at (xoff, yoff).
std::string move_trace(int ln, int col, int xoff, int yoff);

// An editor built from `text` (drawn on the current screen).
editor editor_of(const std::string& text);
// The editor's lines as strings.
std::vector<std::string> lines_of(const editor& e);
// Releases an editor's lines and its array.
void release(editor& e);

#endif
