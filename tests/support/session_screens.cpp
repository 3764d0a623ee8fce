// The screens a session should show: the reference editor (reference.*) on a
// file, at a size, fed key codes one by one, and asked for its screen as a
// redraw shows it. The emulator cases compare a real terminal's screen with
// these, cell for cell.
//
//   wux_session_screens FILE ROWS COLS
//
// Reads commands from standard input, one per line, and answers each that
// asks something at once:
//   k CODE   a key code, as wux's key reader gives it (a byte, or a curses
//            key constant such as KEY_ENTER);
//   p HEX    a paste in Insert mode, its bytes in hexadecimal;
//   s        the screen: ROWS lines of COLS characters, each cell as the
//            terminal shows it, then "cursor ROW COL";
//   q        the state: "LINE COLUMN LENGTH WIDTH MODE", the cursor's line
//            and column, that line's length, the view's width and 1 in
//            Insert mode.
// On a screen of 6 rows and 11 columns or more, whatever a key does, wux's
// screen is a redraw of what its record holds.
#include <curses.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "editor.h"
#include "reference.h"
#include "test_screen.h"

namespace {

void show_screen(reference_editor* r)
{
    reference_redraw(r);
    const int rows = getmaxy(r->win);
    const int cols = getmaxx(r->win);
    const int y = getcury(r->win);
    const int x = getcurx(r->win);
    // waddch leaves only printable ASCII in the cells (a byte from 160 up
    // as a blank), which is what a terminal shows for each.
    for (int row = 0; row < rows; ++row) {
        std::string text;
        for (int col = 0; col < cols; ++col)
            text += static_cast<char>(mvwinch(r->win, row, col) & A_CHARTEXT);
        std::cout << text << '\n';
    }
    std::cout << "cursor " << y << ' ' << x << std::endl;
    wmove(r->win, y, x);
}

void show_state(const reference_editor* r)
{
    const auto ln = static_cast<size_t>(r->ln);
    const size_t length = ln < r->lines.size() ? r->lines[ln].size() : 0;
    std::cout << r->ln << ' ' << r->col << ' ' << length << ' ' << view_width(getmaxx(r->win)) << ' '
              << (r->insert_mode ? 1 : 0) << std::endl;
}

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: wux_session_screens FILE ROWS COLS\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    test_screen screen(std::atoi(argv[2]), std::atoi(argv[3]));
    reference_editor r = reference_open(stdscr, text.str());
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command.rfind("k ", 0) == 0)
            reference_key(&r, std::atoi(command.c_str() + 2));
        else if (command.rfind("p ", 0) == 0)
            reference_paste(&r, from_hex(command.substr(2)));
        else if (command == "s")
            show_screen(&r);
        else if (command == "q")
            show_state(&r);
    }
    return 0;
}
