// The screen's part that needs no terminal of its own: the key bindings it
// takes from curses and the escape delay it chooses, on a curses screen on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <curses.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen.h"
#include "test_screen.h"

// term.h names capabilities with macros such as `lines`: it comes last.
#include <term.h>

// The code the screen's key list gives a sequence (0: none).
struct key_codes {
    std::vector<key_binding> bound;
    int operator()(const std::string& bytes) const
    {
        for (const key_binding& k : bound)
            if (k.bytes == bytes)
                return k.code;
        return 0;
    }
};

TEST(Terminal, KeysAreTheDescriptionsSequences)
{
    test_screen screen(24, 80);
    keypad(stdscr, TRUE);
    const key_codes code_of{screen_keys()};
    EXPECT_EQ(code_of(tigetstr("kcuu1")), KEY_UP);
    EXPECT_EQ(code_of(tigetstr("kdch1")), KEY_DC);
    EXPECT_EQ(code_of(tigetstr("kf1")), KEY_F(1));
    EXPECT_GT(code_of("\x1b[3;5~"), KEY_MAX) << "Ctrl-Delete, an extended key of xterm's";
    EXPECT_EQ(code_of("\x1b[200~"), 0);
    // xterm lists the VT100 keypad's sequences as keys of their own (ka2
    // for ESC O x): they stay so.
    EXPECT_GT(code_of("\x1bOx"), KEY_MAX);
}

TEST(Terminal, TheKeypadsArrowsAndDeleteWhereTheDescriptionListsThemNot)
{
    // rxvt-unicode's description lists no ESC O x, r, t, v or n, which its
    // keypad sends with NumLock off: they are the arrows and Delete; its
    // Enter and its corners (kc1, the keypad's End) are the description's.
    test_screen screen(24, 80, "rxvt-unicode-256color");
    keypad(stdscr, TRUE);
    const key_codes code_of{screen_keys()};
    EXPECT_EQ(code_of("\x1bOx"), KEY_UP);
    EXPECT_EQ(code_of("\x1bOr"), KEY_DOWN);
    EXPECT_EQ(code_of("\x1bOt"), KEY_LEFT);
    EXPECT_EQ(code_of("\x1bOv"), KEY_RIGHT);
    EXPECT_EQ(code_of("\x1bOn"), KEY_DC);
    EXPECT_EQ(code_of("\x1bOM"), KEY_ENTER);
    EXPECT_EQ(code_of("\x1bOq"), KEY_C1);
}

TEST(Terminal, TheStartOfAMouseReportIsNoKey)
{
    // xterm's kmous, ESC [ <, begins a report the reader drops whole.
    test_screen screen(24, 80);
    keypad(stdscr, TRUE);
    ASSERT_STREQ(tigetstr("kmous"), "\x1b[<");
    for (const key_binding& k : screen_keys())
        EXPECT_NE(k.code, KEY_MOUSE) << k.bytes;
}

TEST(Terminal, EscapeDelayIsFiftyMillisecondsUnlessTheEnvironmentHoldsACount)
{
    // ESCDELAY counts when it is decimal digits only, from 0 to 10,000 ms;
    // anything else is ignored (curses would take its own second).
    struct env_case {
        const char* escdelay;  // null: unset
        int want;
    };
    for (env_case c : {env_case{nullptr, 50}, env_case{"300", 300}, env_case{"0", 0}, env_case{"10000", 10000},
                       env_case{"", 50}, env_case{"-5", 50}, env_case{"abc", 50}, env_case{"12x", 50},
                       env_case{"+7", 50}, env_case{"10001", 50}, env_case{"99999999999", 50}}) {
        if (c.escdelay == nullptr)
            unsetenv("ESCDELAY");
        else
            setenv("ESCDELAY", c.escdelay, 1);
        test_screen screen(24, 80);  // curses reads ESCDELAY as it starts
        screen_choose_escape_delay();
        EXPECT_EQ(screen_escape_delay(), c.want) << (c.escdelay ? c.escdelay : "unset");
    }
    unsetenv("ESCDELAY");
}

namespace {

// The rows curses takes for a screen it starts on a pseudo-terminal of 24
// rows, as the environment is now.
int rows_curses_starts_with()
{
    int master = -1;
    int slave = -1;
    winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    FILE* out = fdopen(dup(slave), "w");
    FILE* in = fdopen(dup(slave), "r");
    SCREEN* screen = newterm("xterm", out, in);
    const int rows = screen != nullptr ? getmaxy(stdscr) : -1;
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    close(slave);
    close(master);
    return rows;
}

// The rows wux takes curses to take, on a pseudo-terminal of 24 rows.
long rows_wux_checks()
{
    int master = -1;
    int slave = -1;
    winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const long rows = screen_size_curses_takes(slave).rows;
    close(slave);
    close(master);
    return rows;
}

}  // namespace

TEST(Terminal, TheSizeWuxChecksIsTheSizeCursesTakes)
{
    // Every form of LINES, with the size curses takes from it: the forms
    // it reads as a number, and those it ignores for the terminal's 24 rows.
    struct env_case {
        const char* value;
        int rows;
    };
    const env_case cases[] = {
        {"30", 30},
        {" 30", 30},
        {"\t\n30", 30},
        {"+30", 30},
        {"0x1e", 30},
        {"0X1E", 30},
        {"036", 30},
        {"30 ", 24},
        {"3e1", 24},
        {"0x", 24},
        {"08", 24},
        {"-30", 24},
        {"0", 24},
        {"", 24},
        {"abc", 24},
        {"2147483648", 24},
        {"99999999999999999999", 24},
    };
    unsetenv("COLUMNS");
    for (const env_case& c : cases) {
        setenv("LINES", c.value, 1);
        EXPECT_EQ(rows_curses_starts_with(), c.rows) << "LINES=\"" << c.value << "\"";
        EXPECT_EQ(rows_wux_checks(), c.rows) << "LINES=\"" << c.value << "\"";
    }
    unsetenv("LINES");
}
