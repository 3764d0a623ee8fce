// Pastes: the text of a paste must leave the editor, the screen and the
// trace as typing the same bytes leaves them, and no line's buffer larger.
#include <gtest/gtest.h>

#include <curses.h>

#include <string>
#include <vector>

#include "edits.h"
#include "fd_capture.h"
#include "keyloop.h"
#include "paste.h"
#include "test_editors.h"
#include "test_screen.h"
#include "test_strings.h"
#include "texts.h"
#include "trace.h"
#include "view.h"

using namespace std::string_literals;

namespace {

// What an editor shows and holds, for comparing two ways of getting there.
struct outcome {
    std::vector<std::string> lines;
    std::vector<uint32_t> capacities;
    int32_t ln, col;
    uint32_t xoff, yoff;
    std::string trace;
    std::vector<std::string> screen;
    bool operator==(const outcome&) const = default;
};

struct paste_case {
    const char* what;
    std::string text;
    int ln, col;  // where the cursor stands when the paste comes
    std::string paste;
    int rows = 24, cols = 80;
};

// Opens the case's text in Insert mode with the cursor in place, runs `act`,
// redraws and records the outcome.
template <typename F>
outcome run_case(const paste_case& c, F act)
{
    test_screen screen(c.rows, c.cols);
    editor e = editor_of(c.text);
    switch_mode(&e);
    e.ln = c.ln;
    e.col = c.col;
    move_cursor_on_screen(&e, static_cast<uint32_t>(c.col), static_cast<uint32_t>(c.ln));
    fd_capture trace;
    act(&e);
    refresh_buffer(&e);
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < e.line_count; ++i)
        capacities.push_back(e.lines[i].capacity);
    outcome out{lines_of(e), capacities, e.ln, e.col, e.xoff, e.yoff, trace.text(), screen.rows()};
    release(e);
    return out;
}

}  // namespace

TEST(Paste, LeavesWhatTypingTheBytesOneByOneLeaves)
{
    const std::string long_line(5000, 'L');
    const paste_case cases[] = {
        {"into an empty buffer", "", 0, 0, "abc"},
        {"line breaks first, on the append line", "", 0, 0, "\n\r\nab\r\ncd"},
        {"in the middle of a line", "hello world\nnext\n", 0, 5, "X\nY\r\nZ"},
        {"at the append line of a text", "one\ntwo\n", 2, 0, "x\ny\n"},
        {"control, zero and high bytes are text", "ab\n", 0, 1, "\x1b[1m\x7f\0\xff"s},
        {"many lines scroll the view", numbered_lines(50, "pasted line "), 20, 3,
         numbered_lines(100, "pasted line ", "\r\n")},
        {"one long line scrolls sideways", "x\n", 0, 1, std::string(300, 'w'), 10, 30},
        {"on a small screen", "ab\ncd\n", 1, 1, "1\n2\n3\n4\n5\n6\n7\n", 6, 11},
        {"breaks and pieces into a long line", long_line, 0, 3, "xy\n\nzz\n\r\nw"},
        {"ending with a break, from the line's end", "abc\nd\n", 0, 3, "\n\n"},
        {"breaks first, then bytes, on the append line", "one\n", 1, 0, "\r\n\nab\ncd"},
        {"only breaks, on the append line", "one\n", 1, 0, "\n\n\n"},
        {"bytes, then a break, on the append line", "", 0, 0, "ab\n"},
        {"one byte into an empty line", "a\n\nb\n", 0, 1, "\nq"},
    };
    for (const paste_case& c : cases) {
        outcome typed = run_case(c, [&](editor* e) {
            for (char byte : c.paste) {
                if (byte == '\r' || byte == '\n')
                    handle_key(e, '\n');
                else if (byte == 27)  // Esc is a binding when typed, text when pasted
                    trace_key(27), addchar(e, byte);
                else
                    handle_key(e, static_cast<unsigned char>(byte));
            }
        });
        outcome pasted = run_case(c, [&](editor* e) { paste_bytes(e, c.paste.data(), c.paste.size()); });
        EXPECT_EQ(pasted.lines, typed.lines) << c.what;
        EXPECT_EQ(pasted.trace, typed.trace) << c.what;
        EXPECT_TRUE(pasted == typed) << c.what;
    }
}

TEST(Paste, FillsTheSpareSlotsAJoinLeft)
{
    test_screen screen(24, 80);
    editor e = editor_of("a\nb\nc\nd\n");
    switch_mode(&e);
    for (int join = 0; join < 2; ++join) {
        e.col = static_cast<int32_t>(line_len(&e, 0));
        delchar(&e);
    }
    ASSERT_TRUE(holds_spare_slots(e, 2));
    e.col = 3;
    fd_capture trace;
    paste_bytes(&e, "\n\n\nx", 4);
    // The spare slots' buffers go as the paste's lines take them (the leak
    // checkers that run these tests see any left lost).
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"abc", "", "", "x", "d"}));
    release(e);
}
