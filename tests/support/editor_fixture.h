// A test fixture: an editor on a curses screen of its own, with the trace
// captured, released when the test ends.
#ifndef WUX_TEST_EDITOR_FIXTURE_H
#define WUX_TEST_EDITOR_FIXTURE_H

#include <gtest/gtest.h>

#include <curses.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "editor.h"
#include "fd_capture.h"
#include "keyloop.h"
#include "test_editors.h"
#include "test_screen.h"
#include "view.h"

class EditorFixture : public testing::Test {
protected:
    explicit EditorFixture(int rows = 24, int cols = 80) : screen(rows, cols) {}
    ~EditorFixture() override { release(e); }

    // Opens `text` in Normal mode, or in Insert mode.
    void open(const std::string& text)
    {
        release(e);
        e = editor_of(text);
    }
    void open_in_insert_mode(const std::string& text)
    {
        open(text);
        switch_mode(&e);
    }
    // Each key through the bindings; none may end the session.
    void press(std::initializer_list<int> keys)
    {
        for (int k : keys)
            EXPECT_TRUE(handle_key(&e, k)) << k;
    }
    void steps(int count, int dx, int dy)
    {
        for (int i = 0; i < count; ++i)
            move_cursor(&e, dx, dy);
    }
    // Expected rows, padded with blanks to the screen's width.
    void expect_rows(const std::vector<std::string>& want)
    {
        std::vector<std::string> padded;
        for (std::string r : want) {
            r.resize(static_cast<size_t>(getmaxx(stdscr)), ' ');
            padded.push_back(r);
        }
        EXPECT_EQ(screen.rows(), padded) << screen.dump();
    }
    void expect_cursor(int row, int col)
    {
        EXPECT_EQ(screen.cursor_row(), row);
        EXPECT_EQ(screen.cursor_col(), col);
    }

    test_screen screen;
    fd_capture trace;
    editor e{.line_count = 0, .ln = 0, .col = 0, .yoff = 0, .xoff = 0, .insert_mode = false, .lines = nullptr};
};

#endif
