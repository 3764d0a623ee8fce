"""Insert mode on the real binary: every binding, checked on the screen, the
cursor and the whole trace; resizes; keys that are not text."""

import functools
import unittest

from wuxterm import Case, move, screen_rows

screen = functools.partial(screen_rows, mode="Insert")


class Insert(Case):
    def start_on(self, data=None, **kw):
        """wux in Insert mode, on a file holding `data`, or on no file; the
        trace the tests expect starts with `self.prefix`."""
        if data is None:
            self.prefix = b""
            return self.start(insert=True, **kw)
        path = self.file(data)
        self.prefix = b"starting editor openiing file " + path.encode()
        return self.start("open", path, insert=True, **kw)

    def expect(self, s, rows, cursor, trace):
        s.wait_screen(rows, cursor=cursor)
        s.wait_trace(self.prefix + trace)

    def test_typing_into_an_empty_buffer(self):
        s = self.start_on()
        s.type("ab")
        self.expect(s, screen("1    ab"), (7, 0),
                    b"97\nln: 0, col: 0" + move(0, 1) + b"98\n" + move(0, 2))
        self.assert_quits_cleanly(s)

    def test_arrows_move_and_wrap(self):
        s = self.start_on(b"abc\nde\n")
        s.keys("Up", "Left", "Right", "Down", "Right", "Right", "Right", "Down")
        self.expect(s, screen("1    abc", "2    de"), (5, 2),
                    move(0, 0) + move(0, 0) + move(0, 1) + move(1, 1) + move(1, 2) + move(2, 0) +
                    move(2, 0) + move(2, 0))
        s.keys("Left", "Up")
        self.expect(s, screen("1    abc", "2    de"), (7, 0),
                    move(0, 0) + move(0, 0) + move(0, 1) + move(1, 1) + move(1, 2) + move(2, 0) +
                    move(2, 0) + move(2, 0) + move(1, 2) + move(0, 2))

    def test_enter_splits_the_line(self):
        s = self.start_on(b"abcdef\nz\n")
        s.keys("Right", "Right", "Enter")
        self.expect(s, screen("1    ab", "2    cdef", "3    z"), (5, 1),
                    move(0, 1) + move(0, 2) + move(1, 0))

    def test_delete_removes_and_joins(self):
        s = self.start_on(b"abc\ndef\n")
        s.keys("DC", "Right", "Right", "DC")
        self.expect(s, screen("1    bcdef"), (7, 0), move(0, 1) + move(0, 2))
        s.keys("End")  # not text: its code is traced and nothing else happens
        s.keys("Right", "Right", "Right", "DC")
        self.expect(s, screen("1    bcdef"), (10, 0),
                    move(0, 1) + move(0, 2) + b"360\n" + move(0, 3) + move(0, 4) + move(0, 5))

    def test_backspace_deletes_left_and_joins_up(self):
        s = self.start_on(b"abc\ndef\n")
        s.keys("BSpace")  # at the very start: a move line, nothing deleted
        s.keys("Down", "BSpace", "BSpace")
        self.expect(s, screen("1    abdef"), (7, 0),
                    move(0, 0) + move(1, 0) + move(0, 3) + move(0, 2))

    def test_typing_on_the_append_line_adds_a_line(self):
        s = self.start_on(b"one\n")
        s.keys("Down")
        s.type("x")
        self.expect(s, screen("1    one", "2    x"), (6, 1),
                    move(1, 0) + b"120\nln: 1, col: 0" + move(1, 1))

    def test_key_constants_insert_nothing(self):
        s = self.start_on(b"abc\n")
        s.keys("Home", "End", "F1", "F2", "NPage", "PPage", "IC")
        s.type("x")
        self.expect(s, screen("1    xabc"), (6, 0),
                    b"262\n360\n265\n266\n338\n339\n331\n120\n" + move(0, 1))

    def test_control_and_high_bytes_are_text(self):
        s = self.start_on()
        s.bytes(b"\x03\x09\xe9")
        s.wait_trace(b"3\nln: 0, col: 0" + move(0, 1) + b"9\n" + move(0, 2) + b"233\n" + move(0, 3))
        # Each byte takes one column of the geometry while curses shows a
        # control byte as two cells, a tab up to the next tab stop and the
        # byte 233 as one blank: the row shows what a redraw shows, and the
        # cursor stands where the geometry counts, inside "^C".
        want = screen("1    ^C")
        s.wait_screen(want, cursor=(8, 0))
        s.keys("Escape")  # a full redraw
        s.wait_screen(want[:-1] + ["[Normal]"], cursor=(8, 0))

    def test_bytes_of_128_and_up_typed_look_as_after_a_redraw(self):
        # Curses without a locale shows a byte from 160 up as one blank: the
        # two bytes of an e with an acute accent in UTF-8, typed in front of
        # xyz, must not reach the terminal raw, where it would join them into
        # one character and the row would no longer match the geometry.
        s = self.start_on(b"xyz\n")
        s.type("caf")
        s.bytes(b"\xc3\xa9")
        s.wait_trace(self.prefix + b"99\n" + move(0, 1) + b"97\n" + move(0, 2) + b"102\n" + move(0, 3) +
                     b"195\n" + move(0, 4) + b"169\n" + move(0, 5))
        typed, cursor = s.wait_screen(screen("1    caf  xyz"), cursor=(10, 0))
        s.keys("Escape")  # a full redraw
        s.wait_screen(typed[:-1] + ["[Normal]"], cursor=cursor)
        opened = self.start("open", self.file(b"caf\xc3\xa9xyz\n"))
        self.assertEqual(opened.snapshot()[0][0], typed[0])

    def test_escape_returns_to_normal_mode(self):
        s = self.start_on(b"abc\n")
        s.type("q")
        s.wait_row(0, "1    qabc")
        s.keys("Escape")
        s.wait_row(23, "[Normal]")
        self.assert_quits_cleanly(s)

    def test_scrolling_follows_the_cursor(self):
        lines = b"".join(b"%d\n" % i for i in range(40))
        s = self.start_on(lines, rows=10, cols=20)
        for _ in range(8):
            s.keys("Down")
        # Line 8 on a 10-row screen: the view has scrolled to keep row 7.
        want = ["%-5d%d" % (i + 1, i) for i in range(1, 10)] + ["[Insert]"]
        s.wait_screen(want, cursor=(5, 7))

    def test_resize_in_both_modes(self):
        s = self.start_on(b"x" * 100 + b"\nshort\n")
        for _ in range(70):
            s.keys("Right")
        s.wait_for(lambda: s.trace().endswith(move(0, 70)), "the cursor at column 70")
        s.resize(10, 40)
        # The cursor is kept 3 columns from the right edge of the new width.
        s.wait_screen(["1    " + "x" * 35, "2    "] + [""] * 7 + ["[Insert]"], cursor=(37, 0))
        s.keys("Escape")
        s.wait_row(9, "[Normal]")
        s.resize(24, 80)
        # Wider again: the cursor is inside the margins, so the view stays.
        s.wait_screen(["1    " + "x" * 62, "2    "] + [""] * 21 + ["[Normal]"], cursor=(37, 0))
        trace = s.trace()
        self.assertFalse(b"410" in trace, "a resize is no key")
        self.assert_quits_cleanly(s)


if __name__ == "__main__":
    unittest.main()
