"""Screens: the first screen of a file (blank lines dropped, CR kept, more
lines than rows, a line wider than the screen), and every size down to one
cell, resizes while typing, the view where it cannot hold the cursor, and
a terminal without an alternate screen."""

import hashlib
import random
import unittest

from wuxtest import Case, digest, screen_rows


class FirstScreen(Case):
    def open(self, data, **kw):
        path = self.file(data)
        s = self.session("open", path, **kw)
        return s, path

    def test_files_without_lines_show_an_empty_buffer(self):
        for data in [b"", b"\n", b"\n\n\n\n"]:
            with self.subTest(data=data):
                s, _ = self.open(data)
                s.wait_screen(screen_rows(), cursor=(5, 0))

    def test_blank_lines_dropped_and_crlf_kept(self):
        s, _ = self.open(b"alpha\n\n\nbeta\r\n\r\ngamma")
        # curses takes a carriage return as a move to the row's start, so
        # the carriage return itself shows as nothing.
        s.wait_screen(screen_rows("1    alpha", "2    beta", "3    ", "4    gamma"),
                      cursor=(5, 0))

    def test_more_lines_than_rows(self):
        data = b"".join(b"line %d\n" % i for i in range(1, 31))
        s, _ = self.open(data)
        want = ["%-5dline %d" % (i, i) for i in range(1, 24)] + ["[Normal]e 24"]
        s.wait_screen(want, cursor=(5, 0))

    def test_wide_line_is_cut_at_the_last_column(self):
        line = bytes(ord("a") + i % 26 for i in range(200))
        s, _ = self.open(line + b"\nnext\n")
        want = ["1    " + line[:75].decode(), "2    next"] + [""] * 21 + ["[Normal]"]
        s.wait_screen(want, cursor=(5, 0))


class Sizes(Case):
    def test_every_size_down_to_one_cell_opens_edits_and_quits(self):
        text = b"".join(b"line %d with some more text to scroll sideways\n" % i for i in range(40))
        path = self.file(text)
        for rows, cols in [(1, 1), (2, 10), (4, 20), (5, 5), (6, 11), (300, 100)]:
            with self.subTest(size=(rows, cols)):
                s = self.session("open", path, rows=rows, cols=cols)
                s.first_screen()
                # The cursor on the first line's first byte, or, where that
                # lies off the screen, after the status text. (A single cell
                # is the bottom-right corner, where the terminal's cursor
                # waits to wrap once written.)
                if (rows, cols) != (1, 1):
                    s.wait_screen(cursor=(5, 0) if cols > 5 else (min(8, cols - 1), rows - 1))
                self.edit_and_quit(s)
                self.assertEqual(digest(path), hashlib.sha256(text).hexdigest())

    def test_where_the_view_cannot_hold_the_cursor_it_stands_after_the_status_text(self):
        # On a screen too small for the view's bounds the placement of the
        # cursor is refused, and the terminal's cursor stays where the
        # drawing left it: after the status text, or in the last column of a
        # screen narrower than it.
        path = self.file(b"".join(b"line %d with some more text to scroll sideways\n" % i for i in range(40)))
        for rows, cols, keys, cursor in [(5, 5, [], (4, 4)), (2, 10, ["Down"] * 4, (8, 1)),
                                         (1, 40, ["Down"] * 4, (8, 0))]:
            with self.subTest(size=(rows, cols), keys=keys):
                s = self.start("open", path, rows=rows, cols=cols, insert=bool(keys))
                s.keys(*keys)
                s.wait_for(lambda: s.trace().count(b"\n") == len(keys), "the moves")
                s.wait_screen(cursor=cursor)

    def test_without_an_alternate_screen_the_prompt_comes_back_on_a_clean_line(self):
        # Also after the screen grew: the way out's bytes go to the bottom
        # row of the size the screen has now.
        for term, grown in [("vt100", False), ("vt220", False), ("linux", False), ("vt100", True)]:
            with self.subTest(term=term, grown=grown):
                s = self.start_in_shell(env={"TERM": term}, rows=10 if grown else 24)
                if grown:
                    s.resize(24, 80)
                    s.wait_row(23, "[Normal]")
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                s.wait_for(lambda: s.snapshot()[0][-1].rstrip() == "$", "the prompt on the bottom row")
                self.assertFalse(any("ormal]" in r for r in s.snapshot()[0]), s.snapshot()[0])

    def test_resizes_while_typing_in_both_modes(self):
        rng = random.Random(7)
        s = self.session("open", self.file(b"first line\nsecond line\n"))
        s.first_screen()
        typed = 0
        for round_ in range(30):
            s.resize(rng.randint(1, 60), rng.randint(1, 200))
            if round_ % 10 == 0:
                s.type("i")
            s.type("z")
            typed += 1
            s.resize(rng.randint(1, 60), rng.randint(1, 200))
            if round_ % 10 == 9:
                s.keys("Escape")
        s.resize(24, 80)
        s.keys("Escape")
        # Which z went in depends on how the keys and resizes interleave, and
        # the view may stay scrolled from a narrow phase. Every z that went in
        # was traced (122) and went into line 0 ahead of its text; the row
        # shows the end of that line from the view's first byte, and row 1
        # the same part of its own line.
        s.wait_mode("Normal")
        rows, _ = s.snapshot()
        self.assertTrue(rows[0].startswith("1    ") and rows[1].startswith("2    "), rows[:2])
        line0 = "z" * s.trace().count(b"122\n") + "first line"
        first, second = rows[0][5:].rstrip(), rows[1][5:].rstrip()
        self.assertTrue(first and line0.endswith(first), (line0, first))
        xoff = len(line0) - len(first)
        self.assertEqual(second, "second line"[xoff:])
        self.assertNotIn(b"410", s.trace())
        self.assert_quits_cleanly(s)


if __name__ == "__main__":
    unittest.main()
