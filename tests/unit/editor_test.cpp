// The editor on a pseudo-terminal screen: drawing, cursor moves with view
// scrolling, and the edits, each checked against the screen, the record and
// the trace.
#include <gtest/gtest.h>

#include <curses.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editor.h"
#include "editor_fixture.h"
#include "edits.h"
#include "fd_capture.h"
#include "test_editors.h"
#include "test_screen.h"
#include "test_strings.h"
#include "texts.h"
#include "view.h"

using namespace std::string_literals;

namespace {

using Editor = EditorFixture;

// Six rows of 20 columns. The gutter takes five, so 15 columns are left for text and short
// literals are enough to reach the right edge.
class SmallEditor : public EditorFixture {
protected:
    SmallEditor() : EditorFixture(6, 20) {}
};

}  // namespace

/* ---------- drawing ---------- */

TEST_F(Editor, WithoutLinesShowsOnlyTheStatusText)
{
    // A text of newlines alone counts as no lines, since blank lines are dropped on loading. The
    // cursor still waits at column 5, just right of where the gutter would be.
    for (const std::string& text : {""s, "\n\n\n"s}) {
        open(text);
        EXPECT_EQ(e.line_count, 0u);
        std::vector<std::string> want(24);
        want[23] = "[Normal]";
        expect_rows(want);
        expect_cursor(0, 5);
    }
    EXPECT_EQ(trace.text(), "");
}

TEST_F(Editor, NewEditorIsEmptyInNormalMode)
{
    e = new_editor();
    EXPECT_EQ(e.line_count, 0u);
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 0);
    EXPECT_FALSE(e.insert_mode);
    EXPECT_EQ(screen.row(23).substr(0, 8), "[Normal]");
}

TEST_F(Editor, BlankLinesAreDroppedAndNumbersHaveNoGaps)
{
    // The numbers count the lines kept, not those of the text: "three" is the sixth line there but
    // gets number 3. A carriage return is not a line end and stays in its line.
    open("one\n\n\ntwo\r\n\nthree");
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"one", "two\r", "three"}));
    EXPECT_EQ(screen.row(0).substr(0, 8), "1    one");
    EXPECT_EQ(screen.row(1).substr(0, 10), "2    two  ") << "curses takes a carriage return as a move";
    EXPECT_EQ(screen.row(2).substr(0, 10), "3    three");
}

TEST_F(Editor, GutterKeepsFourCharactersAndABlank)
{
    open(numbered_lines(10000));
    struct {
        // yoff counts from 0 and the gutter from 1. At yoff 9999 the number is 10000, whose five
        // digits are cut to "1000" so that the text still starts at column 5.
        uint32_t yoff;
        std::string gutter;
    } cases[] = {{0, "1    "}, {41, "42   "}, {1233, "1234 "}, {9999, "1000 "}};
    for (const auto& c : cases) {
        e.yoff = c.yoff;
        // The cursor's line moves along with the view, so that the record stays consistent for the
        // redraw.
        e.ln = static_cast<int32_t>(c.yoff);
        refresh_buffer(&e);
        EXPECT_EQ(screen.row(0).substr(0, 5), c.gutter) << "line " << c.yoff + 1;
    }
}

TEST_F(Editor, LongLinesAreCutAtTheLastColumnAndRowsDoNotRunOn)
{
    std::string longline;
    for (int i = 0; i < 200; ++i)
        longline += static_cast<char>('a' + i % 26);
    open(longline + "\nshort\n" + longline + "\n");
    std::vector<std::string> want(24);
    // 80 columns less 5 for the gutter leave 75 bytes.
    want[0] = "1    " + longline.substr(0, 75);
    want[1] = "2    short";
    want[2] = "3    " + longline.substr(0, 75);
    want[23] = "[Normal]";
    expect_rows(want);

    // With ten bytes scrolled away the row shows bytes 10 to 84. "short" has only five bytes, so
    // nothing of it is left to show.
    e.xoff = 10;
    e.col = 10;
    refresh_buffer(&e);
    EXPECT_EQ(screen.row(0), "1    " + longline.substr(10, 75));
    EXPECT_EQ(screen.row(1), "2    " + std::string(75, ' ')) << "a line of xoff bytes or fewer shows its gutter";
}

TEST_F(Editor, StatusTextCoversTheLastDrawnLine)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + ": abcdefghij\n";
    open(text);
    EXPECT_EQ(screen.row(22).substr(0, 25), "23   line 23: abcdefghij ");
    EXPECT_EQ(screen.row(23).substr(0, 25), "[Normal]e 24: abcdefghij ") << "line 24 shows from byte 3 on";
}

TEST_F(Editor, ZeroByteDoesNotHideTheRestOfTheRow)
{
    // The zero byte takes two cells as ^@, and the text after it must follow, so drawing has to go
    // by the line's length.
    open("ab\0cd\n"s);
    EXPECT_EQ(screen.row(0).substr(0, 12), "1    ab^@cd ");
}

TEST_F(Editor, BytesCursesShowsWiderStayOnTheirRow)
{
    // 40 control bytes take 80 cells: the row is full long before the piece
    // ends, and nothing of it may show on the next row.
    open(std::string(40, '\x01') + "tail\nnext line\n\x7f\xe9\n");
    // The text starts at column 5, so a caret falls on each odd column and an A on each even one.
    // The 75 cells hold 37 whole pairs and a lone caret in column 79.
    std::string row0 = "1    ";
    while (row0.size() < 80)
        row0 += row0.size() % 2 == 1 ? "^" : "A";
    EXPECT_EQ(screen.row(0), row0);
    EXPECT_EQ(screen.row(1), "2    next line" + std::string(66, ' '));
    EXPECT_EQ(screen.row(2).substr(0, 7), "3    ^?") << "DEL as curses shows it";
}

TEST(BottomRow, ItsLastColumnShowsTheByteThatReachedIt)
{
    // On the bottom row curses cannot move on past the last column: the
    // byte that fills it is the one shown there, as on any other row, and
    // none of the bytes behind it.
    test_screen screen(3, 11);
    editor e = editor_of("one\ntwo\nab\x01\x02\x03\x04\n");
    EXPECT_EQ(screen.row(2), "[Normal]A^B");
    release(e);
}

TEST_F(Editor, SwitchModeFlipsTheStatusText)
{
    open("x\n");
    switch_mode(&e);
    EXPECT_TRUE(e.insert_mode);
    EXPECT_EQ(screen.row(23).substr(0, 8), "[Insert]");
    // Writing the status text must not leave the cursor down there: it returns to its place in the
    // text.
    expect_cursor(0, 5);
    switch_mode(&e);
    EXPECT_FALSE(e.insert_mode);
    EXPECT_EQ(screen.row(23).substr(0, 8), "[Normal]");
    EXPECT_EQ(trace.text(), "");
}

TEST(TinyScreen, DrawsWhatFitsOnScreensNarrowerThanTheGutter)
{
    // Covers widths below, at and just above the five gutter columns. With 3 columns the first row
    // starts with "1  ".
    for (int cols : {1, 2, 3, 4, 5, 6}) {
        test_screen screen(3, cols);
        // Made after the screen, because it draws on it, and released before the screen goes at
        // the end of the round.
        editor e = editor_of("first line\nsecond\nthird\nfourth\n");
        std::string gutter = std::string("1    ").substr(0, static_cast<size_t>(std::min(cols, 5)));
        EXPECT_EQ(screen.row(0).substr(0, gutter.size()), gutter) << cols << " columns";
        EXPECT_EQ(screen.row(1)[0], '2') << cols << " columns";
        release(e);
    }
}

/* ---------- cursor moves ---------- */

TEST_F(Editor, MovesInAnEditorWithoutLinesChangeNothing)
{
    open("");
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        move_cursor(&e, dx, dy);
        EXPECT_EQ(e.ln, 0);
        EXPECT_EQ(e.col, 0);
    }
    // A move that changes nothing still writes its trace line, so four moves give four equal
    // lines.
    EXPECT_EQ(trace.text(),
              move_trace(0, 0, 0, 0) + move_trace(0, 0, 0, 0) + move_trace(0, 0, 0, 0) + move_trace(0, 0, 0, 0));
}

TEST_F(Editor, MovesWrapAtLineEndsAndStopAtTheEnds)
{
    open("abc\n0123456789\nxy\n0123456789\n");
    struct {
        int ln, col, dx, dy;
        int want_ln, want_col;
    } cases[] = {
        {0, 0, 0, -1, 0, 0},   // up on line 0
        {0, 0, -1, 0, 0, 0},   // left at the very start
        {1, 0, -1, 0, 0, 3},   // left wraps to the end of the line above
        {0, 3, 1, 0, 1, 0},    // right wraps to the next line
        {3, 10, 1, 0, 4, 0},   // right from the last line's end: the append line
        {4, 0, 1, 0, 4, 0},    // right on the append line
        {4, 0, 0, 1, 4, 0},    // down on the append line
        {4, 0, 0, -1, 3, 0},   // up from the append line
        {4, 0, -1, 0, 3, 10},  // left from the append line
        {1, 7, 0, 1, 2, 2},    // down clamps to a shorter line
        {2, 2, 0, 1, 3, 2},    // and the column is not restored
        {3, 4, 0, 1, 4, 0},    // down from the last line
        {1, 4, 1, 0, 1, 5},   {1, 4, -1, 0, 1, 3},
    };
    for (const auto& c : cases) {
        e.ln = c.ln;
        e.col = c.col;
        move_cursor(&e, c.dx, c.dy);
        EXPECT_EQ(e.ln, c.want_ln) << "from " << c.ln << "," << c.col << " by " << c.dx << "," << c.dy;
        EXPECT_EQ(e.col, c.want_col) << "from " << c.ln << "," << c.col << " by " << c.dx << "," << c.dy;
        // All lines fit on the screen, so the offsets stay 0: the row is the line and the column
        // is col plus the gutter.
        expect_cursor(e.ln, e.col + 5);
    }
}

TEST_F(Editor, ScrollsRightAtColumn73AndLeftThreeBytesFromTheFirstShown)
{
    open(std::string(300, 'x') + "\n" + "ab\n");
    // At column 72 the cursor is on screen column 72 + 5 = 77, the furthest right it goes without
    // a scroll.
    steps(72, 1, 0);
    EXPECT_EQ(e.xoff, 0u);
    // Empties the trace of the 72 steps, so that the next take holds one move alone.
    trace.take();
    move_cursor(&e, 1, 0);  // column 73
    EXPECT_EQ(trace.take(), move_trace(0, 73, 0, 0)) << "the trace shows the view before the scroll";
    EXPECT_EQ(e.xoff, 1u);
    expect_cursor(0, 77);
    // The cursor stays on screen column 77 while the text moves under it: xoff = 100 - 72 = 28.
    steps(27, 1, 0);  // column 100
    EXPECT_EQ(e.xoff, 28u);
    expect_cursor(0, 77);

    // Back left: no scroll until the cursor is 3 bytes from the first shown.
    e.xoff = 10;
    e.col = 20;
    refresh_buffer(&e);
    // 13 - 10 = 3 bytes from the first shown is still allowed. The next step would leave 2, so
    // xoff drops to 12 - 3 = 9.
    steps(7, -1, 0);  // column 13
    EXPECT_EQ(e.xoff, 10u);
    expect_cursor(0, 8);
    move_cursor(&e, -1, 0);  // column 12
    EXPECT_EQ(e.xoff, 9u);
    steps(9, -1, 0);  // column 3
    EXPECT_EQ(e.xoff, 0u);
    // At the start of the line nothing is left to scroll, so the distance of three bytes is given
    // up and the cursor runs to the gutter.
    for (int col : {2, 1, 0}) {
        move_cursor(&e, -1, 0);
        EXPECT_EQ(e.xoff, 0u);
        expect_cursor(0, 5 + col);
    }
}

TEST_F(Editor, ScrollsDownAtLine22AndUpThreeRowsFromTheTop)
{
    open(numbered_lines(60));
    steps(21, 0, 1);
    EXPECT_EQ(e.yoff, 0u);
    move_cursor(&e, 0, 1);  // line 22
    EXPECT_EQ(e.yoff, 1u);
    expect_cursor(21, 5);
    EXPECT_EQ(screen.row(0).substr(0, 11), "2    line 1");

    e.yoff = 20;
    e.ln = 30;
    refresh_buffer(&e);
    // 22 - 3 = 19: going up, the view follows as soon as fewer than three rows would be left above
    // the cursor.
    steps(8, 0, -1);  // line 22
    EXPECT_EQ(e.yoff, 19u);
    expect_cursor(3, 5);
    steps(19, 0, -1);  // line 3
    EXPECT_EQ(e.yoff, 0u);
    steps(3, 0, -1);
    EXPECT_EQ(e.yoff, 0u);
    expect_cursor(0, 5);
}

TEST_F(Editor, WrapFromFarRightRedrawsOnceAndShowsTheLineStart)
{
    open(std::string(500, 'x') + "\nnext\n");
    // 500 - 72 = 428, by the same rule as for column 73.
    steps(500, 1, 0);
    EXPECT_EQ(e.xoff, 428u);
    // Mark the status text: a redraw writes it again.
    mvwaddstr(stdscr, 23, 0, "MARK");
    move_cursor(&e, 1, 0);
    EXPECT_EQ(e.ln, 1);
    EXPECT_EQ(e.col, 0);
    EXPECT_EQ(e.xoff, 0u);
    EXPECT_EQ(screen.row(23).substr(0, 4), "[Nor");
    EXPECT_EQ(screen.row(1).substr(0, 9), "2    next");
    expect_cursor(1, 5);

    // Down from far right onto a short line clamps and scrolls back in one go.
    e.ln = 0;
    e.col = 400;
    e.xoff = 330;
    refresh_buffer(&e);
    move_cursor(&e, 0, 1);
    EXPECT_EQ(e.col, 4);
    // The column clamps to 4, the length of "next", and the view goes to 4 - 3 = 1, so the first
    // byte of the line stays hidden.
    EXPECT_EQ(e.xoff, 1u);

    // Up onto a line of at most three bytes scrolls all the way back.
    open("abc\n" + std::string(500, 'x') + "\n");
    e.ln = 1;
    e.col = 400;
    e.xoff = 330;
    refresh_buffer(&e);
    move_cursor(&e, 0, -1);
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 3);
    EXPECT_EQ(e.xoff, 0u);
    EXPECT_EQ(screen.row(0).substr(0, 9), "1    abc ");
    expect_cursor(0, 8);
}

TEST_F(Editor, MovesWithoutScrollDoNotRedraw)
{
    open("abcdef\nghi\n");
    mvwaddstr(stdscr, 23, 0, "MARK");
    steps(4, 1, 0);
    // Also clamps the column from 4 to 3 on the shorter line. That alone needs no redraw, so the
    // mark stays.
    move_cursor(&e, 0, 1);
    EXPECT_EQ(screen.row(23).substr(0, 4), "MARK");
}

TEST(SmallScreens, LaterBoundWinsOnFourRows)
{
    test_screen screen(4, 40);
    editor e = editor_of(numbered_lines(10));
    fd_capture trace;
    move_cursor(&e, 0, 1);
    EXPECT_EQ(e.yoff, 0u);
    move_cursor(&e, 0, 1);
    EXPECT_EQ(e.yoff, 1u);
    EXPECT_EQ(screen.cursor_row(), 1);
    move_cursor(&e, 0, 1);
    EXPECT_EQ(e.yoff, 0u);
    EXPECT_EQ(screen.cursor_row(), 3);
    release(e);
}

/* ---------- edits ---------- */

TEST_F(Editor, TypingIntoAnEmptyBuffer)
{
    open("");
    addchar(&e, 'a');
    EXPECT_EQ(lines_of(e), std::vector<std::string>{"a"});
    EXPECT_EQ(e.ln, 0);
    EXPECT_EQ(e.col, 1);
    // Spelled out in full here, so that the format itself is checked and not just the helper that
    // builds it. The first position is written before the insert and has no newline after it.
    EXPECT_EQ(trace.text(), "ln: 0, col: 0ln: 0, col: 1 xoff: 0 yoff: 0\n");
    EXPECT_EQ(screen.row(0).substr(0, 7), "1    a ");
    expect_cursor(0, 6);
}

TEST_F(Editor, TypingOnTheAppendLineOfAScrolledView)
{
    open(numbered_lines(40));
    // Forty lines are numbered 0 to 39 in the record, so 40 is the append line. It shows on row 40
    // - 20 = 20.
    e.ln = 40;
    e.yoff = 20;
    refresh_buffer(&e);
    addchar(&e, 'z');
    EXPECT_EQ(e.line_count, 41u);
    EXPECT_EQ(content(e.lines[40]), "z");
    EXPECT_EQ(e.ln, 40);
    EXPECT_EQ(e.col, 1);
    EXPECT_EQ(screen.row(20).substr(0, 7), "41   z ");
    EXPECT_EQ(trace.take(), "ln: 40, col: 0" + move_trace(40, 1, 0, 20));
}

TEST_F(Editor, TypingInsideALineGoesBeforeTheCursorByte)
{
    open("abc\n");
    // The cases build on one another: each types into the line the one before it left, so their
    // order matters.
    struct {
        int col;
        char ch;
        std::string want;
    } cases[] = {{0, '<', "<abc"}, {2, '|', "<a|bc"}, {5, '>', "<a|bc>"}, {3, '\0', "<a|\0bc>"s}};
    for (const auto& c : cases) {
        e.col = c.col;
        // The column was set by hand, so the screen's cursor is brought to the same place before
        // the edit.
        move_cursor_on_screen(&e, static_cast<uint32_t>(e.col), 0);
        addchar(&e, c.ch);
        EXPECT_EQ(content(e.lines[0]), c.want);
        EXPECT_EQ(e.col, c.col + 1);
        EXPECT_EQ(e.ln, 0);
    }
    EXPECT_EQ(screen.row(0).substr(0, 14), "1    <a|^@bc> ") << "on screen as a redraw would show it";
    // The typed bytes were put into the row piece by piece. A full redraw must give the same
    // cells, or the two ways of drawing have drifted apart.
    refresh_buffer(&e);
    EXPECT_EQ(screen.row(0).substr(0, 14), "1    <a|^@bc> ");
}

TEST_F(Editor, HighBytesAndNewlinesGoInUnchanged)
{
    open("");
    for (int b : {200, 10, 255, 128})
        addchar(&e, static_cast<char>(b));
    EXPECT_EQ(e.line_count, 1u) << "a newline byte typed does not split";
    EXPECT_EQ(content(e.lines[0]), "\xc8\n\xff\x80");
}

TEST_F(Editor, EnterSplitsAtTheCursor)
{
    // At column 0 the empty line comes before the text, at the line's end after it. Unlike on
    // loading, empty lines made by editing are kept.
    struct {
        std::string text;
        int ln, col;
        std::vector<std::string> want;
    } cases[] = {
        {"abcdef\nz\n", 0, 2, {"ab", "cdef", "z"}}, {"abcdef\nz\n", 0, 0, {"", "abcdef", "z"}},
        {"abcdef\nz\n", 0, 6, {"abcdef", "", "z"}}, {"a\nb\nc\n", 2, 1, {"a", "b", "c", ""}},
        {"a\nb\n", 1, 0, {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        open(c.text);
        e.ln = c.ln;
        e.col = c.col;
        pressed_enter(&e);
        EXPECT_EQ(lines_of(e), c.want) << c.text << " at " << c.ln << "," << c.col;
        EXPECT_EQ(e.ln, c.ln + 1);
        EXPECT_EQ(e.col, 0);
        expect_cursor(c.ln + 1, 5);
    }
}

TEST_F(Editor, EnterOnTheAppendLine)
{
    open("");
    // On the append line Enter adds an empty line and moves on to the new append line, so ln
    // becomes 1 with one line held. The trace has the move alone, without the position that
    // addchar writes first.
    pressed_enter(&e);
    EXPECT_EQ(lines_of(e), std::vector<std::string>{""});
    EXPECT_EQ(e.ln, 1);
    EXPECT_EQ(trace.take(), move_trace(1, 0, 0, 0));
    EXPECT_EQ(screen.row(0).substr(0, 6), "1     ");
    expect_cursor(1, 5);

    open("abc\n");
    e.ln = 1;
    pressed_enter(&e);
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"abc", ""}));
    EXPECT_EQ(e.ln, 2);
}

TEST_F(Editor, DeleteInsideALineAndJoins)
{
    // A join moves the rows below, so it needs a redraw, while removing a byte changes a single
    // row. At the end of the last line, on the append line and without lines there is nothing to
    // delete, and neither record nor screen may change.
    struct {
        std::string text;
        int ln, col;
        std::vector<std::string> want;
        bool redraws;
    } cases[] = {
        {"abc\n", 0, 1, {"ac"}, false}, {"ab\ncd\nef\n", 0, 2, {"abcd", "ef"}, true},
        {"a\nb\n", 0, 1, {"ab"}, true}, {"ab\n", 0, 2, {"ab"}, false},  // end of the last line
        {"ab\n", 1, 0, {"ab"}, false},                                  // the append line
        {"", 0, 0, {}, false},                                          // no lines at all
    };
    for (const auto& c : cases) {
        open(c.text);
        e.ln = c.ln;
        e.col = c.col;
        refresh_buffer(&e);
        mvwaddstr(stdscr, 23, 0, "MARK");  // over the status text, which a redraw writes again
        // Writing the mark left the cursor on row 23, so it is put back where the record says it
        // is.
        wmove(stdscr, c.ln, c.col + 5);
        trace.take();
        delchar(&e);
        EXPECT_EQ(lines_of(e), c.want) << c.text;
        EXPECT_EQ(e.ln, c.ln);
        EXPECT_EQ(e.col, c.col);
        EXPECT_EQ(trace.take(), "") << c.text;
        // Compares two truth values: the mark must survive exactly in the cases that do not
        // redraw.
        EXPECT_EQ(screen.row(23).substr(0, 4) == "MARK", !c.redraws) << c.text;
        expect_cursor(c.ln, c.col + 5);
    }
}

TEST_F(Editor, DeleteOnAnEmptyLineRemovesIt)
{
    open("x\nb\n");
    // Loading drops blank lines, so the empty line has to be made with Enter.
    e.col = 1;
    pressed_enter(&e);  // an empty line between x and b
    ASSERT_EQ(lines_of(e), (std::vector<std::string>{"x", "", "b"}));
    delchar(&e);
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"x", "b"}));
    EXPECT_EQ(e.ln, 1);
    EXPECT_EQ(e.col, 0);
    EXPECT_EQ(screen.row(1).substr(0, 6), "2    b");
}

TEST_F(Editor, DeleteUpdatesTheRowInPlace)
{
    open("abc\nnext\n");
    e.col = 1;
    move_cursor_on_screen(&e, 1, 0);
    delchar(&e);
    EXPECT_EQ(screen.row(0).substr(0, 9), "1    ac  ");
    // Column 2 is now the end of "ac", so this delete joins the next line on, and row 1 must be
    // cleared of its text and its number.
    e.col = 2;
    move_cursor_on_screen(&e, 2, 0);
    delchar(&e);
    EXPECT_EQ(screen.row(0).substr(0, 12), "1    acnext ");
    EXPECT_EQ(screen.row(1).substr(0, 5), "     ");
}

TEST_F(Editor, JoinLeavesAnEmptySpareSlotAndTheNextLineReusesIt)
{
    open("a\nb\nc\n");
    e.col = 1;
    delchar(&e);
    EXPECT_EQ(e.line_count, 2u);
    EXPECT_TRUE(holds_spare_slots(e, 1)) << "the vacated slot holds an empty string of its own";
    e.ln = 2;
    e.col = 0;
    addchar(&e, 'd');
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"ab", "c", "d"}));
    // The spare's own buffer went when the line took its slot: the leak
    // checkers that run these tests (memcheck, LeakSanitizer) see any block
    // lost.
}

TEST_F(Editor, SpareSlotsCutOffByAGrowthAreReleased)
{
    open("a\nb\nc\nd\n");
    for (int join = 0; join < 3; ++join) {
        e.col = static_cast<int32_t>(line_len(&e, 0));
        delchar(&e);
    }
    ASSERT_EQ(lines_of(e), (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(holds_spare_slots(e, 3));
    // The growth cuts the spare slots off and releases their buffers, or the
    // leak checkers that run these tests see them lost.
    pressed_enter(&e);
    EXPECT_EQ(e.line_count, 2u);
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"abc", "d"}));
}

TEST_F(SmallEditor, DeleteInAWideLineShowsTheNextByteInTheLastColumn)
{
    // 20 columns: 15 bytes of each line show. Row 1 is drawn afresh each
    // time, so that a spill from row 0 would show.
    struct wide_case {
        const char* what;
        std::string line;
        int col;
        std::string row0;
    };
    // A delete shifts the row left and must bring the first hidden byte into column 19. In the
    // third case that byte is a control byte two cells wide, so only its caret fits. In the last
    // the line shrinks from 15 bytes to 14 and the column turns blank.
    const wide_case cases[] = {
        {"a printable byte", "abcdefghijklmnopqrstuvwxyz", 3, "1    abcefghijklmnop"},
        {"the last byte", "abcdefghijklmnop", 0, "1    bcdefghijklmnop"},
        {"a control byte, cut at the edge", "abcdefghijklmno\x01z", 0, "1    bcdefghijklmno^"},
        {"a line that now fits", "abcdefghijklmno", 2, "1    abdefghijklmno "},
    };
    for (const wide_case& c : cases) {
        open(c.line + "\nsecond\n");
        e.col = c.col;
        move_cursor_on_screen(&e, static_cast<uint32_t>(c.col), 0);
        delchar(&e);
        EXPECT_EQ(screen.row(0), c.row0) << c.what;
        EXPECT_EQ(screen.row(1), "2    second         ") << c.what;
        expect_cursor(0, 5 + c.col);
        // Typing on another row leaves the row as it is.
        e.ln = 1;
        e.col = 0;
        move_cursor_on_screen(&e, 0, 1);
        addchar(&e, 'x');
        // Catches a late change to row 0, such as the cut-off half of the control byte turning up
        // once another row is edited.
        EXPECT_EQ(screen.row(0), c.row0) << c.what;
    }
}
