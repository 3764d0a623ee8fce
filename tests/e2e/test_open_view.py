"""Opening and viewing: the command line, first screens, modes and quitting."""

import os
import subprocess
import unittest

from wuxterm import WUX, WUX_HOOKED, Case, screen_rows


class CommandLine(Case):
    def test_no_arguments_opens_an_empty_buffer_silently(self):
        s = self.session()
        s.wait_screen(screen_rows(), cursor=(5, 0))
        self.assertEqual(s.trace(), b"")
        self.assert_quits_cleanly(s)

    def test_open_writes_the_start_trace_without_newline(self):
        for path, trace in [("missing.txt", b"starting editor openiing file missing.txt"),
                            ("", b"starting editor openiing file ")]:
            with self.subTest(path=path):
                s = self.session("open", path)
                s.wait_screen(screen_rows(), cursor=(5, 0))
                self.assertEqual(s.trace(), trace)
                self.assert_quits_cleanly(s)

    def test_other_forms_do_nothing(self):
        path = self.file(b"text\n")
        for args in [["open"], [path], ["open", path, path], ["OPEN", path], ["Open", path],
                     ["rm", path], ["open", path, "extra", "more"]]:
            with self.subTest(args=args):
                s = self.session(*args)
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(s.trace(), b"")
                self.assertTrue(s.stty_restored())
                rows, _ = s.snapshot()
                self.assertEqual(rows, [" " * 80] * 24, "nothing may be drawn")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"text\n")

    def test_the_usage_text_that_nothing_shows(self):
        # Nothing in wux calls it: the hooked wux writes it where its load
        # would begin, and ends.
        s = self.session("open", self.file(b"text\n"), binary=WUX_HOOKED, env={"WUX_TEST_HOOK": "usage"}, cols=120)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual([r.rstrip() for r in s.snapshot()[0][:9]], [
            "Usage:",
            "    wux open <path/to/file> // opens the specified file",
            "    wux rm <path/to/file> // deletes the specified file",
            "    wux new <path/to/file> // creates a new empty file at the specified path",
            "    wux mv <path/to/file> <new/path> // moves the specified file to the new path",
            "    wux cp <path/to/file> <new/path> // copies the specified file to the new path",
            "    wux len <path/to/file> // returns the length of the specified file",
            "    wux log // prints a list of all changes made to the file",
            ""])

    def test_no_terminal_input_exits_by_itself(self):
        s = self.session(stdin="/dev/null")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored())

    def test_without_a_terminal_at_all_the_editor_is_refused(self):
        # Standard output not a terminal: nothing could be drawn.
        r = subprocess.run([WUX], stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                           env={**os.environ, "TERM": "xterm"})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"wux: standard output is not a terminal\n")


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


class Modes(Case):
    def test_i_and_escape_switch_the_status_text(self):
        s = self.session()
        s.first_screen()
        s.type("i")
        s.wait_screen(screen_rows(mode="Insert"), cursor=(5, 0))
        s.keys("Escape")
        s.wait_screen(screen_rows(), cursor=(5, 0))
        self.assertEqual(s.trace(), b"")
        self.assert_quits_cleanly(s)

    def test_normal_mode_ignores_every_other_key(self):
        path = self.file(b"abc\ndef\n")
        s = self.session("open", path)
        s.first_screen()
        before = s.snapshot()
        s.type("IQxyz \x03")
        s.keys("Enter", "Up", "Down", "Left", "Right", "DC", "BSpace", "Home", "End", "F1", "Escape")
        s.type("i")  # a key with an effect: everything before it has been read
        s.wait_row(23, "[Insert]")
        rows, cursor = s.snapshot()
        self.assertEqual(rows[:23], before[0][:23])
        self.assertEqual(cursor, before[1])
        self.assertEqual(s.trace(), b"starting editor openiing file " + path.encode())

    def test_q_after_edits_leaves_the_file_unchanged(self):
        data = b"one\ntwo\n\nthree"
        path = self.file(data)
        s = self.start("open", path, insert=True)
        s.type("new text")
        s.keys("Enter", "DC", "Down", "BSpace")
        s.wait_row(0, "1    new text")
        self.assert_quits_cleanly(s)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
