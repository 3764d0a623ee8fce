"""Terminals and environments that are not what they seem: a hostile file
name, the trace on the screen's own terminal, standard output that is not
a terminal, screens too large to hold, a terminal that cannot address the
cursor, terminal descriptions with long strings or padding. Each is
refused with one wux: line, or taken in its stride, and the terminal is
left as it was."""

import fcntl
import os
import re
import signal
import struct
import subprocess
import termios
import time
import unittest

from wuxtest import WUX, Case, cols_for, move


class OutsideText(Case):
    NAME = b"a\x1b]2;PWNED\x07\x1b[2Jb.txt"

    def hostile_file(self):
        d = os.path.dirname(self.file(b""))
        path = os.path.join(os.fsencode(d), self.NAME)
        with open(path, "wb") as f:
            f.write(b"inside\n")
        return os.fsdecode(path)

    def test_a_hostile_name_on_a_terminal_shows_as_text(self):
        path = self.hostile_file()
        s = self.session("open", path, trace_to="/dev/tty")
        title = s.tmux("display", "-p", "-t", s.target, "#{pane_title}")
        s.first_screen()
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.tmux("display", "-p", "-t", s.target, "#{pane_title}"), title, "the title changed")
        # Read as it wraps: the rows side by side, each as wide as the pane.
        shown = "".join(s.snapshot()[0])
        self.assertIn("starting editor openiing file " + os.path.dirname(path) + "/a?]2;PWNED??[2Jb.txt", shown)

    def test_a_hostile_name_goes_to_a_file_as_it_is(self):
        path = self.hostile_file()
        s = self.start("open", path)
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.trace(), b"starting editor openiing file " + os.fsencode(path))


class TraceOnTheTerminal(Case):
    """Standard error on the terminal the screen is drawn on, as `wux open
    FILE` typed at a prompt has it: the trace is held while the screen is
    up, and written once it is put away."""

    KEYS = [("type", "ab"), ("keys", "Down"), ("keys", "Enter"), ("type", "c")]

    def run_keys(self, s):
        s.enter_insert()
        for kind, value in self.KEYS:
            getattr(s, kind)(value)

    def test_the_screen_stays_whole_and_the_trace_comes_after_q(self):
        path = self.file(b"hello world\nsecond line\n")
        cols = cols_for(f"starting editor openiing file {path}97")  # the trace shown after q on a row each
        in_a_file = self.start("open", path, cols=cols)
        self.run_keys(in_a_file)
        in_a_file.wait_for(lambda: in_a_file.trace().endswith(b"99\n" + move(2, 1)), "the keys' trace")
        s = self.start("open", path, trace_to="/dev/tty", cols=cols)
        self.run_keys(s)
        # Cell for cell the screen the same keys give with the trace in a file.
        s.wait_screen(in_a_file.snapshot()[0], cursor=in_a_file.snapshot()[1])
        s.keys("Escape")
        s.wait_mode("Normal")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        # The shell's screen then shows the trace that went to the file, in
        # order: the start trace (written before the screen) and the lines
        # held behind it.
        want = in_a_file.trace().decode().split("\n")
        got = [r.rstrip() for r in s.snapshot()[0] if r.strip()]
        self.assertEqual(got, [line for line in want if line], s.last_screen())

    def test_a_signal_writes_the_held_trace_on_its_way_out(self):
        path = self.file(b"text\n")
        s = self.start("open", path, trace_to="/dev/tty", insert=True,
                       cols=cols_for(f"starting editor openiing file {path}97"))
        s.type("ab")
        s.wait_row(0, "1    abtext")
        os.kill(s.wux_pid(), signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        # Behind the start trace, which has no newline; the shell says
        # "Terminated" below it.
        rows = [r.rstrip() for r in s.snapshot()[0] if r.strip()]
        self.assertEqual(rows[-5:-1], [f"starting editor openiing file {path}97", "ln: 0, col: 1 xoff: 0 yoff: 0",
                                       "98", "ln: 0, col: 2 xoff: 0 yoff: 0"], s.last_screen())

    def test_a_trace_longer_than_what_is_held_ends_with_a_line_that_says_so(self):
        s = self.start("open", self.file(b"text\n"), trace_to="/dev/tty", insert=True)
        # Some 1.6 MB of trace: each pasted byte traces its code and a move.
        s.paste("x" * 40_000)
        s.wait_for(lambda: s.snapshot()[1][0] > 5 or s.snapshot()[0][0].startswith("1    xxx"), "the paste")
        s.keys("Escape")
        s.wait_mode("Normal")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        rows = [r.rstrip() for r in s.snapshot()[0] if r.strip()]
        self.assertRegex(rows[-1], r"^wux: [0-9]+ more bytes of the trace were not kept \(2>FILE keeps them\)$")
        self.assertRegex(rows[-2], r"^(ln: 0, col: [0-9]+ xoff: [0-9]+ yoff: 0|120)$")


class NoTerminal(Case):
    def test_standard_output_not_a_terminal_is_refused_at_once(self):
        path = self.file(b"text\n")
        out = os.path.join(os.path.dirname(path), "out")
        for redirect in (f">{out}", ">&-"):
            with self.subTest(redirect=redirect):
                s = self.session("open", path, redirect, shell_words=True)
                self.assertEqual(s.wait_exit(), 1)
                self.assertTrue(s.stty_restored())
                self.assertEqual(s.trace().split(b"\n")[1:], [b"wux: standard output is not a terminal", b""])
                if redirect.startswith(">/"):
                    self.assertEqual(os.path.getsize(out), 0, "the screen's bytes went to the file")


class UnusableTerminals(Case):
    def test_a_terminal_that_cannot_address_the_cursor_is_refused(self):
        for term, named in [("dumb", b'"dumb"'), ("no-such-terminal", b'"no-such-terminal"'), (None, b"TERM")]:
            with self.subTest(term=term):
                prefix = "unset TERM; " if term is None else f"TERM={term} "
                s = self.session("open", "notes.txt", prefix=prefix)
                self.assertEqual(s.wait_exit(), 1)
                self.assertTrue(s.stty_restored())
                lines = s.trace().split(b"\n")
                self.assertEqual(lines[0], b"starting editor openiing file notes.txt")
                self.assertTrue(lines[1].startswith(b"wux: ") and named in lines[1], lines)
                self.assertEqual(lines[2:], [b""], "one line of its own")
                self.assertEqual(s.snapshot()[0], [" " * 80] * 24, "nothing may be drawn")


class LargeScreens(Case):
    def test_a_pseudo_terminal_too_large_is_refused_before_the_load(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 20000, 20000, 0, 0))
        r = subprocess.run([WUX, "open", self.file(b"text\n")], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                           env=dict(os.environ, TERM="xterm"), timeout=20)
        os.close(slave)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.endswith(b"\nwux: the screen is too large (20000x20000)\n"), r.stderr[-200:])

    def test_lines_and_columns_too_large_are_refused_with_wux_s_own_line(self):
        s = self.session("open", "notes.txt", env={"LINES": "99999", "COLUMNS": "99999"})
        self.assertEqual(s.wait_exit(), 1)
        self.assertTrue(s.stty_restored())
        self.assertEqual(s.trace(), b"starting editor openiing file notes.txt\n"
                                    b"wux: the screen is too large (99999x99999)\n")
        self.assertEqual(s.snapshot()[0], [" " * 80] * 24, "nothing may be drawn")

    def test_lines_and_columns_are_read_as_curses_reads_them(self):
        # Every form that curses reads as a number (white space, a sign,
        # hexadecimal, octal) is the size the check takes: one past a limit
        # is refused before the load, for one side alone too; the forms
        # curses ignores leave the pane's own size, and a plain size that
        # fits opens.
        refused = [(" 20000", " 20000", "20000x20000"), ("+20000", "+20000", "20000x20000"),
                   ("0x4e20", "0x4e20", "20000x20000"), ("0x2711", "10", "10001x10"), ("10", "023421", "10x10001")]
        for lines, columns, shown in refused:
            with self.subTest(lines=lines, columns=columns):
                s = self.session("open", "notes.txt", env={"LINES": lines, "COLUMNS": columns})
                self.assertEqual(s.wait_exit(), 1)
                self.assertTrue(s.stty_restored())
                self.assertEqual(s.trace(), b"starting editor openiing file notes.txt\n"
                                            b"wux: the screen is too large (" + shown.encode() + b")\n")
                self.assertEqual(s.snapshot()[0], [" " * 80] * 24, "nothing may be drawn")
        for lines, columns, bottom in [("30 ", "3e1", 23), ("0x", "08", 23), ("-5", "0", 23), ("0x14", "+60", 19)]:
            with self.subTest(lines=lines, columns=columns):
                s = self.session("open", self.file(b"text\n"), env={"LINES": lines, "COLUMNS": columns})
                s.wait_row(bottom, "[Normal]")
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_restored())

    def test_a_resize_past_the_limit_ends_wux_through_the_way_out(self):
        s = self.start("open", self.file(b"text\n"), insert=True)
        s.resize(9999, 500)  # 5,000,000 cells
        self.assertEqual(s.wait_exit(), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"\nwux: the screen is too large (9999x500)\n"), s.trace()[-200:])


class Settings(Case):

    def description(self, name, **strings):
        """A terminal description of the test's own: tmux-256color named
        `name`, with the capabilities given (NAME=VALUE, or True for a
        boolean one) in place of its own; returns the TERMINFO directory
        that holds it."""
        terminfo = os.path.join(os.path.dirname(self.file(b"")), "terminfo")
        source = subprocess.run(["infocmp", "-x", "tmux-256color"], capture_output=True, text=True,
                                check=True).stdout
        source = source.replace("tmux-256color|", name + "|", 1)
        for cap, value in strings.items():
            source = re.sub(rf"\b{cap}=[^,]*,", "", source)
            source = source.rstrip() + (f" {cap}," if value is True else f" {cap}={value},") + "\n"
        entry = os.path.join(terminfo, "entry")
        os.makedirs(terminfo, exist_ok=True)
        with open(entry, "w") as f:
            f.write(source)
        subprocess.run(["tic", "-x", "-o", terminfo, entry], check=True, capture_output=True)
        return terminfo

    def test_a_description_with_long_strings_leaves_the_terminal_whole(self):
        # tmux-256color with an rmkx of 246 bytes (harmless resets): every
        # byte of the way out goes, bracketed paste off among them.
        terminfo = self.description("tmux-long-rmkx", rmkx=r"\E[m" * 82)
        s = self.start_in_shell("open", self.file(b"text\n"),
                                env={"TERM": "tmux-long-rmkx", "TERMINFO": terminfo})
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored())
        self.assert_paste_mode_off(s)

    def test_a_padding_delay_in_the_way_out_is_never_waited_for(self):
        # rmcup asks for 5 s of padding and the description has no pad
        # character: sent through curses, it would sleep those 5 s where the
        # way out's bytes are made, at the start and at every resize. The
        # screen comes up well inside them, and a signal right after the
        # start leaves the terminal as the shell had it.
        terminfo = self.description("tmux-padded", rmcup=r"\E[?1049l$<5000>", npc=True)
        env = {"TERM": "tmux-padded", "TERMINFO": terminfo}
        began = time.monotonic()
        s = self.start_in_shell("open", self.file(b"text\n"), env=env)
        self.assertLess(time.monotonic() - began, 2.5, "the start waited for the padding")
        began = time.monotonic()
        s.resize(12, 60)
        s.wait_row(11, "[Normal]")
        s.type("i")
        s.wait_mode("Insert")
        self.assertLess(time.monotonic() - began, 2.5, "the resize waited for the padding")
        self.assert_quits_cleanly(s)
        self.assertEqual(s.terminal_flags(), (0, 0, 0))

        s = self.in_shell("open", self.file(b"text\n"), env=env)
        s.wait_for(lambda: s.terminal_flags()[0] == 1, "the alternate screen")
        os.kill(s.wux_pid(), signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        self.assertEqual(s.terminal_flags(), (0, 0, 0), "the screen or the keypad left on")
        self.assert_paste_mode_off(s)


if __name__ == "__main__":
    unittest.main()
