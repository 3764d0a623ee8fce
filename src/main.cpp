#include "main.h"

#include <curses.h>

#include <csignal>
#include <cstdio>
#include <cstring>

/* ---------- key bindings ---------- */

// A resize is not a key: the view is refitted to the new size and the whole
// screen is drawn again in the new geometry.
static void refit(editor* e)
{
    move_cursor_on_screen(e, static_cast<uint32_t>(e->col), static_cast<uint32_t>(e->ln));
    refresh_buffer(e);
}

static void insert_key(editor* e, int key)
{
    switch (key) {
    case KEY_DOWN:
        move_cursor(e, 0, 1);
        break;
    case KEY_UP:
        move_cursor(e, 0, -1);
        break;
    case KEY_LEFT:
        move_cursor(e, -1, 0);
        break;
    case KEY_RIGHT:
        move_cursor(e, 1, 0);
        break;
    case KEY_BACKSPACE: {
        // Deletes the byte left of the cursor, or joins with the line above;
        // at the very start of the text there is nothing left of the cursor.
        int32_t ln = e->ln;
        int32_t col = e->col;
        move_cursor(e, -1, 0);
        if (e->ln != ln || e->col != col)
            delchar(e);
        break;
    }
    case KEY_DC:
        delchar(e);
        break;
    case '\n':
        pressed_enter(e);
        break;
    default:
        std::fprintf(stderr, "%d\n", key);
        // Codes 0 to 255 are bytes; curses' own key constants are not text.
        if (key >= 0 && key <= 255)
            addchar(e, static_cast<char>(key));
        break;
    }
}

bool handle_key(editor* e, int key)
{
    if (key == KEY_RESIZE) {
        refit(e);
        return true;
    }
    if (e->insert_mode) {
        if (key == 27)
            switch_mode(e);
        else
            insert_key(e, key);
        return true;
    }
    if (key == 'i')
        switch_mode(e);
    return key != 'q';
}

/* ---------- start, loop and end ---------- */

static void end_curses()
{
    if (!isendwin())
        endwin();
}

// curses restores the terminal on SIGINT and SIGTERM by itself, but not on a
// hang-up: do the same there, then end as the signal would have.
static void on_hangup(int sig)
{
    end_curses();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int open_editor(const char* path)
{
    initscr();
    die_hook = end_curses;
    std::signal(SIGHUP, on_hangup);
    raw();
    noecho();
    keypad(stdscr, TRUE);
    wmove(stdscr, 0, gutter_width);
    // The record stays in static storage after the loop ends: nothing is
    // released at quit, and the text is in use until the process is gone
    // (leak checkers see it as reachable, not as lost).
    static editor e;
    e = path[0] == '\0' ? new_editor() : editor_from(str_from_file(std::fopen(path, "r")));

    // The read fails at once, again and again, once input has ended (the
    // terminal went away, or standard input is no terminal); a few failures
    // in a row end the session as q does, rather than spinning.
    constexpr int failures_to_quit = 3;
    int failures = 0;
    for (;;) {
        wrefresh(stdscr);
        int key = wgetch(stdscr);
        if (key == ERR) {
            if (++failures == failures_to_quit)
                break;
            continue;
        }
        failures = 0;
        if (!handle_key(&e, key))
            break;
    }
    endwin();
    die_hook = nullptr;
    return 0;
}

void help()
{
    std::puts("Usage:");
    std::puts("    wux open <path/to/file> // opens the specified file");
    std::puts("    wux rm <path/to/file> // deletes the specified file");
    std::puts("    wux new <path/to/file> // creates a new empty file at the specified path");
    std::puts("    wux mv <path/to/file> <new/path> // moves the specified file to the new path");
    std::puts("    wux cp <path/to/file> <new/path> // copies the specified file to the new path");
    std::puts("    wux len <path/to/file> // returns the length of the specified file");
    std::puts("    wux log // prints a list of all changes made to the file");
}

#ifndef WUX_NO_ENTRY
int main(int argc, char** argv)
{
    if (argc == 1) {
        open_editor("");
    } else if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        std::fprintf(stderr, "starting editor openiing file %s", argv[2]);
        open_editor(argv[2]);
    }
    return 0;
}
#endif
