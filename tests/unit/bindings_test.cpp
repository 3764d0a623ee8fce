// The key bindings of both modes, driven through handle_key; long random key
// sequences, checked after every key against the record's invariants, the
// view a step-by-step scroll gives and the screen a full redraw shows.
#include <gtest/gtest.h>

#include <curses.h>

#include <random>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "fd_capture.h"
#include "invariants.h"
#include "keyloop.h"
#include "reference.h"
#include "test_editors.h"
#include "test_screen.h"
#include "test_strings.h"
#include "texts.h"
#include "view.h"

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
    for (int k : {KEY_HOME, KEY_END, KEY_F(1), KEY_F(2), KEY_NPAGE, KEY_PPAGE, 511}) {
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

TEST_F(Keys, KeypadEnterIsEnterInInsertModeAndNothingInNormalMode)
{
    open("abcdef\n");
    press({KEY_ENTER});
    EXPECT_EQ(lines_of(e), std::vector<std::string>{"abcdef"});
    EXPECT_EQ(trace.take(), "") << "Normal mode: nothing, as for Enter";
    press({'i', KEY_RIGHT, KEY_RIGHT});
    trace.take();
    press({KEY_ENTER});
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"ab", "cdef"}));
    EXPECT_EQ(trace.take(), move_trace(1, 0, 0, 0)) << "Enter's trace: the move, no key code";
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

/* ---------- random key sequences ---------- */

namespace {

// What a full redraw must show for the record: gutter and bytes from xoff.
std::vector<std::string> expected_screen(const editor& e, int rows, int cols)
{
    std::vector<std::string> out(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
    for (int r = 0; r < rows && e.yoff + static_cast<uint32_t>(r) < e.line_count; ++r) {
        uint32_t i = e.yoff + static_cast<uint32_t>(r);
        std::string gutter = std::to_string(i + 1).substr(0, gutter_width - 1);
        gutter.resize(gutter_width, ' ');
        std::string text = content(e.lines[i]);
        std::string shown = text.size() > e.xoff ? text.substr(e.xoff, view_width(cols)) : "";
        std::string row = gutter + shown;
        out[static_cast<size_t>(r)].replace(0, std::min(row.size(), static_cast<size_t>(cols)), row, 0,
                                            static_cast<size_t>(cols));
    }
    std::string status = e.insert_mode ? "[Insert]" : "[Normal]";
    out.back().replace(0, std::min<size_t>(status_width, static_cast<size_t>(cols)), status, 0,
                       static_cast<size_t>(cols));
    return out;
}

// Keys for a random session: a byte (any of 0 to 255, or printable ones
// only), or one of the bindings. q in Normal mode, which would end it, is
// left out.
int random_key(std::mt19937& rng, const editor& e, bool any_byte)
{
    const int bindings[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, '\n', 27};
    for (;;) {
        int key = 0;
        if (rng() % 100 >= 45)
            key = bindings[rng() % std::size(bindings)];
        else if (any_byte)
            key = static_cast<int>(rng() % 256);
        else
            key = 'a' + static_cast<int>(rng() % 26);  // printable text, kept readable
        if (e.insert_mode || key != 'q')
            return key;
    }
}

const char* const random_text = "first\n\nsecond line that is long enough to scroll sideways on small screens\nx\n";

std::string where(int rows, int cols, int step, int key)
{
    return std::to_string(rows) + "x" + std::to_string(cols) + " step " + std::to_string(step) + " key " +
           std::to_string(key);
}

// Every key leaves the view where stepping it one unit at a time toward the
// cursor would, from where it was before the key.
void expect_stepped_view(const editor& e, uint32_t xoff, uint32_t yoff, const std::string& at)
{
    reference_view(static_cast<uint32_t>(getmaxy(stdscr)), static_cast<uint32_t>(getmaxx(stdscr)), cursor_column(&e),
                   cursor_line(&e), &xoff, &yoff);
    EXPECT_EQ(e.xoff, xoff) << at;
    EXPECT_EQ(e.yoff, yoff) << at;
}

}  // namespace

TEST(RandomKeys, TypingShowsTheTextInTheViewAfterEveryKey)
{
    std::mt19937 rng(20261222);
    for (auto [rows, cols] : {std::pair{24, 80}, {6, 11}, {7, 13}, {40, 120}, {10, 30}}) {
        test_screen screen(rows, cols);
        fd_capture trace;
        editor e = editor_of(random_text);
        switch_mode(&e);
        for (int step = 0; step < 4000; ++step) {
            const int key = random_key(rng, e, false);
            const std::string at = where(rows, cols, step, key);
            const uint32_t xoff = e.xoff;
            const uint32_t yoff = e.yoff;
            ASSERT_TRUE(handle_key(&e, key)) << at;
            ASSERT_EQ(broken_invariant(e), "") << at;
            expect_stepped_view(e, xoff, yoff, at);
            ASSERT_EQ(screen.rows(), expected_screen(e, rows, cols)) << at << "\n" << screen.dump();
        }
        release(e);
        trace.take();
    }
}

TEST(RandomKeys, EveryByteLooksAsAfterAFullRedrawOnScreensOf6x11AndMore)
{
    // Every byte value, control bytes, tab, carriage return and bytes of 128
    // and up included, typed and deleted among the bindings: what each key
    // leaves on the screen, drawn in place or not, is what a full redraw of
    // the record shows (drawn on a second screen, so that the one under test
    // keeps all it knows of its rows).
    std::mt19937 rng(20261225);
    for (auto [rows, cols] : {std::pair{24, 80}, {6, 11}, {7, 13}, {10, 30}}) {
        test_screen redrawn(rows, cols);
        test_screen screen(rows, cols);
        fd_capture trace;
        editor e = editor_of(random_text);
        switch_mode(&e);
        for (int step = 0; step < 3000; ++step) {
            const int key = random_key(rng, e, true);
            const std::string at = where(rows, cols, step, key);
            ASSERT_TRUE(handle_key(&e, key)) << at;
            ASSERT_EQ(broken_invariant(e), "") << at;
            redrawn.use();
            werase(stdscr);
            refresh_buffer(&e);
            const test_screen::picture want = redrawn.shown();
            screen.use();
            const test_screen::picture got = screen.shown();
            ASSERT_EQ(got, want) << at << "\nafter the key:\n"
                                 << test_screen::dump(got) << "a full redraw:\n"
                                 << test_screen::dump(want);
        }
        release(e);
        trace.take();
    }
}

TEST(RandomKeys, OnSmallScreensTheCellsAndTheCursorAreTheReferenceDrawings)
{
    // Below 6 rows or 11 columns the view's bounds conflict, placements of
    // the cursor are refused and the status text is typed over: the drawing
    // is not a full redraw, and each key must leave the cells and the cursor
    // exactly where the drawing call for call leaves them (tests/support/
    // reference.*), compared without redrawing.
    std::mt19937 rng(20261226);
    const std::pair<int, int> sizes[] = {{5, 5}, {2, 10}, {1, 40}, {4, 20}, {5, 20},
                                         {3, 8}, {4, 11}, {5, 10}, {8, 10}, {1, 5}};
    for (auto [rows, cols] : sizes) {
        test_screen reference(rows, cols);
        reference_editor r = reference_open(stdscr, random_text);
        test_screen screen(rows, cols);
        fd_capture trace;
        editor e = editor_of(random_text);
        test_screen::picture prev = screen.shown();
        for (int step = 0; step < 3000; ++step) {
            const int key = step == 0 ? 'i' : random_key(rng, e, false);
            const std::string at = where(rows, cols, step, key);
            ASSERT_TRUE(handle_key(&e, key)) << at;
            reference.use();
            reference_key(&r, key);
            const test_screen::picture want = reference.shown();
            screen.use();
            ASSERT_EQ(lines_of(e), r.lines) << at;
            ASSERT_EQ(e.xoff, r.xoff) << at;
            ASSERT_EQ(e.yoff, r.yoff) << at;
            const test_screen::picture got = screen.shown();
            ASSERT_EQ(got, want) << at << "\nwux:\n"
                                 << test_screen::dump(got) << "reference:\n"
                                 << test_screen::dump(want) << "before the key:\n"
                                 << test_screen::dump(prev);
            prev = got;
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
        fd_capture trace;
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
            fd_capture trace;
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

TEST(SmallScreens, TheCursorAndTheCellsStandWhereTheReferenceDrawingLeavesThem)
{
    // Where the view's bounds conflict, the placement of the cursor is
    // refused and it stays where the drawing left it: after the status text,
    // or in the last column of a screen narrower than it.
    std::string twelve;
    for (int n = 1; n <= 12; ++n)
        twelve += "line " + std::to_string(n) + " abcdefghijklmnop\n";
    struct small_case {
        const char* what;
        int rows, cols;
        std::vector<int> keys;
        int cursor_row, cursor_col;
    };
    const std::vector<int> four_down = {'i', KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN};
    std::vector<int> delete_on_the_bottom_row = four_down;
    for (int i = 0; i < 9; ++i)
        delete_on_the_bottom_row.push_back(KEY_RIGHT);
    for (int k :
         std::initializer_list<int>{'a', 'b', '\n', 'c', KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_BACKSPACE, KEY_UP, KEY_UP})
        delete_on_the_bottom_row.push_back(k);
    for (int i = 0; i < 30; ++i)
        delete_on_the_bottom_row.push_back(KEY_RIGHT);
    delete_on_the_bottom_row.push_back(KEY_DC);
    const small_case cases[] = {
        {"the first screen, 5x5", 5, 5, {}, 4, 4},
        {"four lines down, 10x2", 2, 10, four_down, 1, 8},
        {"four lines down, 40x1", 1, 40, four_down, 0, 8},
        {"a delete on the line under the status text, 20x4", 4, 20, delete_on_the_bottom_row, -1, -1},
    };
    for (const small_case& c : cases) {
        test_screen reference(c.rows, c.cols);
        reference_editor r = reference_open(stdscr, twelve);
        test_screen screen(c.rows, c.cols);
        fd_capture trace;
        editor e = editor_of(twelve);
        for (int key : c.keys) {
            handle_key(&e, key);
            reference.use();
            reference_key(&r, key);
            screen.use();
        }
        const test_screen::picture got = screen.shown();
        reference.use();
        const test_screen::picture want = reference.shown();
        screen.use();
        EXPECT_EQ(got, want) << c.what << "\nwux:\n"
                             << test_screen::dump(got) << "reference:\n"
                             << test_screen::dump(want);
        if (c.cursor_row >= 0) {
            EXPECT_EQ(got.cursor_row, c.cursor_row) << c.what;
            EXPECT_EQ(got.cursor_col, c.cursor_col) << c.what;
        } else {
            // The byte that slid into the last column shows there.
            const std::string line = content(e.lines[e.ln]);
            ASSERT_EQ(e.ln - static_cast<int>(e.yoff), c.rows - 1) << c.what;
            ASSERT_GT(line.size(), e.xoff + 14) << c.what;
            EXPECT_EQ(got.rows.back().back(), line[e.xoff + 14]) << c.what << "\n" << test_screen::dump(got);
        }
        release(e);
    }
}
