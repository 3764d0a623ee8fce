// The key bindings of both modes, driven through handle_key; long random key
// sequences, checked after every key against the record's invariants, the
// view a step-by-step scroll gives and the screen a full redraw shows.
#include <gtest/gtest.h>

#include <curses.h>

#include <random>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "invariants.h"
#include "main.h"
#include "screen.h"
#include "texts.h"

using namespace std::string_literals;

namespace {

using Keys = EditorFixture;

}  // namespace

TEST_F(Keys, NormalModeKnowsOnlyIAndQ)
{
    open("abc\ndef\n");
    std::string before = screen.dump();
    for (int k : std::initializer_list<int>{'I', 'Q', 27, '\n', KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_DC,
                                            KEY_BACKSPACE, 3, 'x', 0, 255, KEY_HOME, KEY_END})
        EXPECT_TRUE(handle_key(&e, k)) << k;
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 0);
    EXPECT_FALSE(e.insert_mode);
    EXPECT_EQ(screen.dump(), before);
    EXPECT_EQ(trace.text(), "");
    EXPECT_FALSE(handle_key(&e, 'q'));
}

TEST_F(Keys, IEntersInsertModeAndEscLeavesIt)
{
    open("abc\n");
    press({'i'});
    EXPECT_TRUE(e.insert_mode);
    EXPECT_EQ(screen.row(23).substr(0, 8), "[Insert]");
    press({'q', 'i', 27});
    EXPECT_FALSE(e.insert_mode);
    EXPECT_EQ(content(e.lines[0]), "qiabc") << "q and i are text in Insert mode";
    EXPECT_EQ(screen.row(23).substr(0, 8), "[Normal]");
    EXPECT_FALSE(handle_key(&e, 'q'));
}

TEST_F(Keys, TypedKeyWritesItsCodeThenTheMove)
{
    open_in_insert_mode("l0\nl1\nl2\nabcd\n");
    e.ln = 3;
    e.col = 2;
    move_cursor_on_screen(&e, 2, 3);
    press({'x'});
    EXPECT_EQ(trace.text(), "120\n" + move_trace(3, 3, 0, 0));
    EXPECT_EQ(content(e.lines[3]), "abxcd");
}

TEST_F(Keys, BytesAreInsertedAndKeyConstantsAreNot)
{
    open_in_insert_mode("");
    press({9, 3, 8, 127, 13, 128, 255, 0});
    EXPECT_EQ(content(e.lines[0]), "\t\x03\x08\x7f\r\x80\xff\0"s);
    EXPECT_EQ(e.col, 8);
    trace.take();
    for (int k : {KEY_HOME, KEY_END, KEY_F(1), KEY_F(2), KEY_NPAGE, KEY_PPAGE, KEY_ENTER, 511}) {
        press({k});
        EXPECT_EQ(trace.take(), std::to_string(k) + "\n") << "only the key code is traced";
    }
    EXPECT_EQ(content(e.lines[0]), "\t\x03\x08\x7f\r\x80\xff\0"s);
    EXPECT_EQ(e.col, 8);
}

TEST_F(Keys, ArrowsWriteOneMoveLineEach)
{
    open_in_insert_mode("ab\n");
    press({KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_DOWN, KEY_DOWN});
    EXPECT_EQ(trace.text(), move_trace(0, 0, 0, 0) + move_trace(0, 0, 0, 0) + move_trace(0, 1, 0, 0) +
                                move_trace(1, 0, 0, 0) + move_trace(1, 0, 0, 0));
}

TEST_F(Keys, BackspaceDeletesLeftOrJoins)
{
    open_in_insert_mode("abc\ndef\n");
    e.col = 2;
    move_cursor_on_screen(&e, 2, 0);
    press({KEY_BACKSPACE});
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"ac", "def"}));
    EXPECT_EQ(e.col, 1);

    e.ln = 1;
    e.col = 0;
    press({KEY_BACKSPACE});
    EXPECT_EQ(lines_of(e), std::vector<std::string>{"acdef"});
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 2);

    e.ln = 1;  // the append line
    e.col = 0;
    press({KEY_BACKSPACE});
    EXPECT_EQ(lines_of(e), std::vector<std::string>{"acdef"});
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 5);
}

TEST_F(Keys, BackspaceAtTheStartOfTheTextDeletesNothing)
{
    for (const std::string& text : {"abc\n"s, ""s}) {
        open_in_insert_mode(text);
        trace.take();
        press({KEY_BACKSPACE});
        EXPECT_EQ(trace.take(), move_trace(0, 0, 0, 0)) << "one move line and nothing else";
        EXPECT_EQ(e.line_count, text.empty() ? 0u : 1u);
        if (!text.empty()) {
            EXPECT_EQ(content(e.lines[0]), "abc");
        }
    }
}

TEST_F(Keys, DeleteRemovesOrJoinsAndEnterSplits)
{
    open_in_insert_mode("abc\nd\n");
    press({KEY_DC});
    EXPECT_EQ(content(e.lines[0]), "bc");
    press({KEY_RIGHT, KEY_RIGHT, KEY_DC});
    EXPECT_EQ(lines_of(e), std::vector<std::string>{"bcd"});
    trace.take();
    press({KEY_RIGHT, KEY_DC});
    EXPECT_EQ(trace.take(), move_trace(0, 3, 0, 0)) << "Delete at the end of the last line does nothing";
    press({KEY_LEFT, '\n'});
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"bc", "d"}));
    EXPECT_EQ(e.ln, 1);
    EXPECT_EQ(e.col, 0);
}

TEST_F(Keys, ResizeRefitsTheViewInEitherMode)
{
    for (bool insert : {false, true}) {
        const std::string text = std::string(100, 'x') + "\na\nb\nc\nd\ne\nf\ng\nh\n";
        if (insert)
            open_in_insert_mode(text);
        else
            open(text);
        for (int i = 0; i < 70; ++i)
            move_cursor(&e, 1, 0);
        EXPECT_EQ(e.xoff, 0u);
        trace.take();
        screen.resize(6, 40);
        EXPECT_TRUE(handle_key(&e, KEY_RESIZE));
        EXPECT_EQ(trace.take(), "") << "a resize is no key";
        EXPECT_EQ(e.xoff, 38u) << "the cursor stays 3 columns from the right edge";
        EXPECT_EQ(screen.row(0), "1    " + std::string(35, 'x'));
        EXPECT_EQ(screen.row(5).substr(0, 8), insert ? "[Insert]" : "[Normal]");
        EXPECT_EQ(screen.cursor_col(), 37);
        EXPECT_EQ(lines_of(e).size(), 9u);
        screen.resize(24, 80);
        handle_key(&e, KEY_RESIZE);
    }
}

TEST(Help, WritesTheUsageText)
{
    trace_capture out(1);
    help();
    EXPECT_EQ(out.text(), "Usage:\n"
                          "    wux open <path/to/file> // opens the specified file\n"
                          "    wux rm <path/to/file> // deletes the specified file\n"
                          "    wux new <path/to/file> // creates a new empty file at the specified path\n"
                          "    wux mv <path/to/file> <new/path> // moves the specified file to the new path\n"
                          "    wux cp <path/to/file> <new/path> // copies the specified file to the new path\n"
                          "    wux len <path/to/file> // returns the length of the specified file\n"
                          "    wux log // prints a list of all changes made to the file\n");
}

/* ---------- random key sequences ---------- */

namespace {

// The view's bounds as the editor promises them, stepping one unit at a
// time: the reference for its one-step arithmetic.
void reference_view(uint32_t rows, uint32_t cols, uint32_t x, uint32_t y, uint32_t& xoff, uint32_t& yoff)
{
    while (cols + xoff < x + 8)
        ++xoff;
    while (xoff > 0 && x < xoff + 3)
        --xoff;
    while (rows + yoff < y + 3)
        ++yoff;
    while (y - 3 < yoff)
        --yoff;
}

// What a full redraw must show for the record: gutter and bytes from xoff.
std::vector<std::string> expected_screen(const editor& e, int rows, int cols)
{
    std::vector<std::string> out(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
    for (int r = 0; r < rows && e.yoff + static_cast<uint32_t>(r) < e.line_count; ++r) {
        uint32_t i = e.yoff + static_cast<uint32_t>(r);
        std::string gutter = std::to_string(i + 1).substr(0, 4);
        gutter.resize(5, ' ');
        std::string text = content(e.lines[i]);
        std::string shown = text.size() > e.xoff ? text.substr(e.xoff, static_cast<size_t>(cols - 5)) : "";
        std::string row = gutter + shown;
        out[static_cast<size_t>(r)].replace(0, std::min(row.size(), static_cast<size_t>(cols)), row, 0,
                                            static_cast<size_t>(cols));
    }
    std::string status = e.insert_mode ? "[Insert]" : "[Normal]";
    out.back().replace(0, std::min<size_t>(8, static_cast<size_t>(cols)), status, 0, static_cast<size_t>(cols));
    return out;
}

}  // namespace

TEST(RandomKeys, InvariantsHoldAfterEveryKey)
{
    const std::pair<int, int> sizes[] = {{24, 80}, {6, 11}, {7, 13}, {40, 120}, {3, 8}, {1, 1}, {10, 30}};
    const int keys[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, '\n'};
    std::mt19937 rng(20261222);
    for (auto [rows, cols] : sizes) {
        test_screen screen(rows, cols);
        trace_capture trace;
        editor e = editor_of("first\n\nsecond line that is long enough to scroll sideways on small screens\nx\n");
        switch_mode(&e);
        for (int step = 0; step < 4000; ++step) {
            int key = 0;
            int pick = static_cast<int>(rng() % 100);
            if (pick < 45)
                key = 'a' + static_cast<int>(rng() % 26);  // printable text, kept readable
            else
                key = keys[rng() % std::size(keys)];
            uint32_t ref_xoff = e.xoff;
            uint32_t ref_yoff = e.yoff;
            std::string where = std::to_string(rows) + "x" + std::to_string(cols) + " step " + std::to_string(step) +
                                " key " + std::to_string(key);
            ASSERT_TRUE(handle_key(&e, key)) << where;
            ASSERT_EQ(broken_invariant(e), "") << where;
            // Every key leaves the view where stepping it one unit at a time
            // toward the cursor would.
            reference_view(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), static_cast<uint32_t>(e.col),
                           static_cast<uint32_t>(e.ln), ref_xoff, ref_yoff);
            ASSERT_EQ(e.xoff, ref_xoff) << where;
            ASSERT_EQ(e.yoff, ref_yoff) << where;
            // Where the cursor stays off the status row, what each key drew in
            // place must be what a full redraw shows; on the smallest screens
            // only the redraw is compared.
            bool roomy = rows >= 6 && cols >= 11;
            if (!roomy && step % 97 != 0)
                continue;
            if (!roomy)
                refresh_buffer(&e);
            ASSERT_EQ(screen.rows(), expected_screen(e, rows, cols)) << where << "\n" << screen.dump();
        }
        release(e);
        trace.take();
    }
}

TEST(RandomKeys, ARedrawShowsWhatErasingTheScreenFirstShows)
{
    // Bytes shown wider than one cell, or that move curses' cursor (tab,
    // carriage return, backspace, control and high bytes), with every key.
    const int bytes[] = {'a', 'b', 'c', 'd', '\t', '\r', '\b', 1, 0x7f, 0xe9, 0};
    const int keys[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, '\n'};
    std::mt19937 rng(20261224);
    for (auto [rows, cols] : {std::pair{24, 80}, std::pair{6, 11}, std::pair{10, 30}, std::pair{3, 8}}) {
        test_screen screen(rows, cols);
        trace_capture trace;
        editor e = editor_of("\tone\n\x01\x02 two\r\nthree \xe9\xff long enough to reach past the edge\n");
        switch_mode(&e);
        for (int step = 0; step < 1500; ++step) {
            int key = rng() % 2 ? bytes[rng() % std::size(bytes)] : keys[rng() % std::size(keys)];
            ASSERT_TRUE(handle_key(&e, key));
            refresh_buffer(&e);
            std::vector<std::string> redrawn = screen.rows();
            werase(stdscr);
            refresh_buffer(&e);
            ASSERT_EQ(redrawn, screen.rows()) << rows << "x" << cols << " step " << step << " key " << key << "\n"
                                              << screen.dump();
        }
        release(e);
        trace.take();
    }
}

TEST(Resize, BackToAFullSizeTheViewHoldsTheCursorAndShowsWhatARedrawShows)
{
    // A screen of fewer than 6 rows scrolls the view past the cursor's line;
    // back at a full size the view must hold the cursor within its margins,
    // with lines 0 to 2 on rows 0 to 2 while it is on one of them.
    for (int line : {0, 1, 2, 3, 5, 30}) {
        for (auto [rows, cols] : {std::pair{1, 40}, {2, 10}, {3, 80}, {4, 20}, {5, 5}, {24, 1}}) {
            test_screen screen(24, 80);
            trace_capture trace;
            editor e = editor_of(numbered_lines(60));
            switch_mode(&e);
            for (int i = 0; i < line; ++i)
                handle_key(&e, KEY_DOWN);
            screen.resize(rows, cols);
            handle_key(&e, KEY_RESIZE);
            screen.resize(24, 80);
            handle_key(&e, KEY_RESIZE);
            const std::string where =
                "line " + std::to_string(line) + " via " + std::to_string(rows) + "x" + std::to_string(cols);
            EXPECT_EQ(broken_invariant(e), "") << where;
            if (line < 3) {
                EXPECT_EQ(e.yoff, 0u) << where;
            }
            EXPECT_EQ(screen.rows(), expected_screen(e, 24, 80)) << where << "\n" << screen.dump();
            release(e);
        }
    }
}
