// The screen's part that needs no terminal of its own: the key bindings it
// takes from curses and the escape delay it chooses, on a curses screen on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <curses.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "screen.h"
#include "test_screen.h"

// term.h names capabilities with macros such as `lines`: it comes last.
#include <term.h>

TEST(Terminal, KeysAreTheDescriptionsSequences)
{
    test_screen screen(24, 80);
    keypad(stdscr, TRUE);
    const std::vector<key_binding> bound = screen_keys();
    auto code_of = [&](const std::string& bytes) {
        for (const key_binding& k : bound)
            if (k.bytes == bytes)
                return k.code;
        return 0;
    };
    EXPECT_EQ(code_of(tigetstr("kcuu1")), KEY_UP);
    EXPECT_EQ(code_of(tigetstr("kdch1")), KEY_DC);
    EXPECT_EQ(code_of(tigetstr("kf1")), KEY_F(1));
    EXPECT_GT(code_of("\x1b[3;5~"), KEY_MAX) << "Ctrl-Delete, an extended key of xterm's";
    EXPECT_EQ(code_of("\x1b[200~"), 0);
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
