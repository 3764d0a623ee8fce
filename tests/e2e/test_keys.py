"""Keys as a user's terminal sends them: every binding of Insert mode and of
Normal mode, checked on the screen, the cursor and the whole trace; keys
that are not text; sequences no description lists, mouse reports and a
sequence of a megabyte, dropped; a burst and the same keys sent slowly;
input that ends; the escape delay; and the drain after q, which keeps what
is typed after it from the shell."""

import functools
import os
import random
import shutil
import tempfile
import time
import unittest

from wuxtest import WUX_HOOKED, Case, gone, move, screen_rows
from wuxtest.ptyshell import PtyShell, pause


screen = functools.partial(screen_rows, mode="Insert")

# The quiet that ends the drain after q.
QUIET = 0.1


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


class Keyboard(Case):
    """wux from an interactive shell, which goes on reading the terminal after it."""

    def test_keypad_keys_do_nothing_in_either_mode(self):
        # tmux-256color lists no keypad keys; tmux sends them as ESC O x.
        s = self.start_in_shell()
        s.keys("KP1", "KP5", "KPEnter", "KP*")
        s.enter_insert()
        s.keys("KP1", "KP5", "KPEnter", "KP*")
        s.type("x")
        s.wait_trace(b"120\nln: 0, col: 0" + move(0, 1))
        self.assertEqual(s.snapshot()[0][0].rstrip(), "1    x")
        self.assert_quits_cleanly(s)

    def test_a_sequence_the_description_does_not_list_is_dropped(self):
        # Under xterm-256color End is ESC O F; inside tmux it arrives as
        # ESC [ 4 ~, which that description does not list. A sequence it
        # lists (Left) is still the key curses makes of it.
        s = self.start_in_shell(insert=True, env={"TERM": "xterm-256color"})
        s.keys("End")
        s.bytes(b"\x1b[4~\x1b[?62;22c\x1b[99;99;99H\x1bO2ly")
        s.keys("Left")
        s.wait_trace(b"121\nln: 0, col: 0" + move(0, 1) + move(0, 0))
        self.assertEqual(s.snapshot()[0][0].rstrip(), "1    y")
        self.assert_quits_cleanly(s)

    def test_a_mouse_report_is_dropped_whole_in_either_form(self):
        # A terminal left in a mouse mode by another program sends reports
        # wux never asked for; each is dropped whole, in both modes, under
        # a description whose kmous starts it, and traces nothing.
        for term, report in [("xterm-256color", b"\x1b[<0;1;1M\x1b[<0;1;1m"), ("tmux-256color", b"\x1b[M !!")]:
            with self.subTest(term=term):
                s = self.start_in_shell(env={"TERM": term})
                s.bytes(report)
                s.enter_insert()
                s.bytes(report)
                s.type("x")
                s.wait_trace(b"120\nln: 0, col: 0" + move(0, 1))
                self.assertEqual(s.snapshot()[0][0].rstrip(), "1    x")
                self.assert_quits_cleanly(s)

    def test_nothing_typed_after_q_reaches_the_shell(self):
        s = self.start_in_shell()
        leak = os.path.join(s.dir, "leak")
        s.type(f"qtouch {leak}\r")
        self.assertEqual(s.wait_exit(), 0)
        marker = os.path.join(s.dir, "marker")
        s.shell(f"touch {marker}")
        s.wait_for(lambda: os.path.exists(marker), "the shell to run a command")
        self.assertFalse(os.path.exists(leak), "keys typed after q ran in the shell")

    def test_escape_acts_well_within_curses_default_second(self):
        # What this guards is that wux's 50 ms delay is in force rather than
        # curses' second: a bound that a loaded machine cannot miss and that
        # a delay of 1 s cannot meet. Not a speed target.
        s = self.start_in_shell(insert=True, escdelay=None)
        begin = time.monotonic()
        s.keys("Escape")
        s.wait_mode("Normal")
        self.assertLess(time.monotonic() - begin, 0.9)
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)


class Input(Case):
    def test_a_pipe_that_closes(self):
        # Input that ends ends wux, after what came: a key, or a paste that
        # the end cut short, whose bytes are text as a whole paste's are.
        for sent, trace in [(b"ix", b"120\nln: 0, col: 0" + move(0, 1)),
                            (b"i\x1b[200~ab", b"97\nln: 0, col: 0" + move(0, 1) + b"98\n" + move(0, 2))]:
            with self.subTest(sent=sent):
                fifo = self.fifo()
                s = self.session(stdin=fifo)
                with open(fifo, "wb") as w:
                    w.write(sent)
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_restored())
                self.assertEqual(s.trace(), trace)

    def test_a_burst_equals_the_same_keys_sent_slowly(self):
        rng = random.Random(2026)
        names = ["Enter", "Left", "Right", "Up", "Down", "BSpace", "DC"]
        keys = [rng.choice(names) if rng.random() < 0.4 else rng.choice("abcdefgh") for _ in range(20000)]
        batch = 500
        sentinel = "F5"  # unbound: traced as its code, changes nothing
        seq = []
        for i in range(0, len(keys), batch):
            seq += keys[i:i + batch] + [sentinel]
        path = self.file(b"one\ntwo\nthree\n")

        fast = self.start("open", path, insert=True)
        for i in range(0, len(seq), 4000):  # a few send-keys calls, no waiting
            fast.tmux("send-keys", "-t", fast.target, *seq[i:i + 4000])
        n = len(keys) // batch
        fast.wait_for(lambda: fast.trace().split(b"\n").count(b"269") == n, "the burst to be read", timeout=120)

        slow = self.start("open", path, insert=True)
        done = 0
        for i in range(0, len(seq), batch + 1):
            slow.tmux("send-keys", "-t", slow.target, *seq[i:i + batch + 1])
            done += 1
            slow.wait_for(lambda: slow.trace().split(b"\n").count(b"269") == done, "a batch to be read", timeout=60)

        self.assertEqual(fast.trace(), slow.trace())
        self.assertEqual(fast.snapshot(), slow.snapshot())


class LongSequences(Case):
    def test_a_sequence_of_a_megabyte_is_dropped_and_keys_go_on(self):
        s = self.start("open", self.file(b"text\n"), insert=True)
        s.load_buffer("sequence", b"\x1b[" + b"1" * (1 << 20) + b"~")
        s.tmux("paste-buffer", "-r", "-b", "sequence", "-t", s.target)
        s.type("y")
        s.wait_row(0, "1    ytext")
        self.assertTrue(s.trace().endswith(b"121\nln: 0, col: 1 xoff: 0 yoff: 0\n"), s.trace()[-200:])
        self.assert_quits_cleanly(s)


class EscapeDelay(Case):
    def test_the_rest_of_a_sequence_within_the_delay_makes_one_key(self):
        # ESCDELAY of 1 s, the rest of Up (ESC O A in keypad mode) 0.2 s
        # behind its ESC: Up, not Esc and two keys.
        s = self.start("open", self.file(b"one\ntwo\n"), insert=True, escdelay="1000")
        s.keys("Down")
        s.wait_for(lambda: s.trace().endswith(move(1, 0)), "the move down")
        trace = s.trace()
        s.bytes(b"\x1b")
        pause(0.2)
        s.bytes(b"OA")
        s.wait_trace(trace + move(0, 0))
        self.assertTrue(s.in_mode("Insert"))
    def test_escdelay_that_holds_no_count_leaves_the_delay_at_50_ms(self):
        # A bound a loaded machine cannot miss and curses' own second cannot
        # meet; not a speed target.
        for value in ("", "-5", "abc", "12x", "99999999999"):
            with self.subTest(escdelay=value):
                s = self.start("open", self.file(b"text\n"), insert=True, escdelay=value)
                began = time.monotonic()
                s.keys("Escape")
                s.wait_mode("Normal")
                self.assertLess(time.monotonic() - began, 0.5)


class Drain(Case):
    """The keys after q come from one writer, the test, on a terminal of its
    own, with the shell reading them once wux is gone."""

    def shell(self):
        d = tempfile.mkdtemp(prefix="wux-pty-")
        self.addCleanup(shutil.rmtree, d, True)
        sh = PtyShell(d)
        self.addCleanup(sh.close)
        return sh, d

    def quit_then(self, keys_after, pause_first, limit_reached=False):
        """q, a pause, then keys_after(shell); returns (shell, its directory)
        once wux is gone and the shell has run a command of the test's. The
        drain ends on quiet, or, `limit_reached`, at its 10 s on time: for
        certain when the writer kept up its pace (a loaded machine can hold
        the test's writer back for 100 ms, and the drain then ends on that
        quiet, sooner)."""
        sh, d = self.shell()
        record = self.deadlines()
        pid = sh.start_wux(WUX_HOOKED, "open", self.file(b"text\n"), env=record.env)
        sh.write(b"q")
        self.written, self.largest_pause = time.monotonic(), 0
        pause(pause_first)
        keys_after(sh, d)
        self.assertTrue(gone(pid, timeout=30), "wux still running 30 s after q")
        sh.run(f"touch {d}/marker", os.path.join(d, "marker"))
        if not limit_reached:
            self.assert_deadlines(record, 0)
        elif self.largest_pause < QUIET:
            self.assert_deadlines(record, 1)
        else:
            self.assert_deadlines(record, 0, 1)
        return sh, d

    def write(self, sh, data):
        """Writes to the shell's terminal, keeping the longest pause between
        two writes since q."""
        sh.write(data)
        now = time.monotonic()
        self.largest_pause = max(self.largest_pause, now - self.written)
        self.written = now

    def test_keys_40_ms_after_q_are_drained(self):
        _, d = self.quit_then(lambda sh, d: sh.write(f"touch {d}/LEAK\n".encode()), 0.04)
        self.assertFalse(os.path.exists(os.path.join(d, "LEAK")), "keys typed 40 ms after q ran in the shell")

    def test_keys_300_ms_after_q_reach_the_shell(self):
        _, d = self.quit_then(lambda sh, d: sh.write(f"touch {d}/typed\n".encode()), 0.3)
        self.assertTrue(os.path.exists(os.path.join(d, "typed")), "the drain went on past 100 ms of quiet")

    def arriving_for(self, seconds):
        """A byte every 20 ms for `seconds`, then a command line."""
        def keys(sh, d):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                self.write(sh, b"\r")
                pause(0.02)
            self.write(sh, f"touch {d}/LEAK\r".encode())
        return keys

    def test_input_arriving_2_s_after_q_is_drained(self):
        _, d = self.quit_then(self.arriving_for(2), 0)
        self.assertFalse(os.path.exists(os.path.join(d, "LEAK")),
                         f"the drain stopped before 2 s (the writer's longest pause: {self.largest_pause:.3f} s)")

    def test_input_arriving_11_s_after_q_reaches_the_shell_after_10_s(self):
        _, d = self.quit_then(self.arriving_for(11), 0, limit_reached=True)
        self.assertTrue(os.path.exists(os.path.join(d, "LEAK")), "the drain went on past 10 s")


if __name__ == "__main__":
    unittest.main()
