// A curses screen on the slave side of a pseudo-terminal, whose cells and
// cursor the tests read back.
#ifndef WUX_TEST_SCREEN_H
#define WUX_TEST_SCREEN_H

#include <string>
#include <vector>

// A curses screen of the given size on the slave side of a pseudo-terminal.
// While it is in use, stdscr is its standard screen. Nothing is ever
// refreshed: tests read curses' own picture of the window.
class test_screen {
public:
    test_screen(int rows, int cols, const char* term = "xterm");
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

#endif
