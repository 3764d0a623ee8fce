"""Both sides of each time limit wux keeps: the drain's 100 ms of quiet and
its 10 s at most after q, a paste's 3 s of quiet, the escape delay, the
progress line's 0.3 s. Each limit has a case where it must not be reached
yet and one where it must have been, with margins that hold beside four
CPU-bound processes (the drain's 100 ms against pauses of 40 ms and 300 ms,
the 10 s against 2 s and 11 s, the 3 s against 1 s and 3.5 s, an escape
delay of 1 s against 0.2 s, the 0.3 s against a small file's load and a
FIFO that holds its text back)."""

import os
import tempfile
import shutil
import time
import unittest

from ptyshell import PtyShell, pause, wait_gone
from wuxterm import WUX_HOOKED, Case, cols_for, move, screen_rows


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
        drain ends on quiet, or, `limit_reached`, at its 10 s on time."""
        sh, d = self.shell()
        record = self.deadlines()
        pid = sh.start_wux(WUX_HOOKED, "open", self.file(b"text\n"), env=record.env)
        sh.write(b"q")
        pause(pause_first)
        keys_after(sh, d)
        wait_gone(pid, timeout=30)
        sh.run(f"touch {d}/marker", os.path.join(d, "marker"))
        self.assert_deadlines(record, 1 if limit_reached else 0)
        return sh, d

    def test_keys_40_ms_after_q_are_drained(self):
        _, d = self.quit_then(lambda sh, d: sh.write(f"touch {d}/LEAK\n".encode()), 0.04)
        self.assertFalse(os.path.exists(os.path.join(d, "LEAK")), "keys typed 40 ms after q ran in the shell")

    def test_keys_300_ms_after_q_reach_the_shell(self):
        _, d = self.quit_then(lambda sh, d: sh.write(f"touch {d}/typed\n".encode()), 0.3)
        self.assertTrue(os.path.exists(os.path.join(d, "typed")), "the drain went on past 100 ms of quiet")

    def arriving_for(self, seconds):
        """A byte every 30 ms for `seconds`, then a command line."""
        def keys(sh, d):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                sh.write(b"\r")
                pause(0.03)
            sh.write(f"touch {d}/LEAK\r".encode())
        return keys

    def test_input_arriving_2_s_after_q_is_drained(self):
        _, d = self.quit_then(self.arriving_for(2), 0)
        self.assertFalse(os.path.exists(os.path.join(d, "LEAK")), "the drain stopped before 2 s")

    def test_input_arriving_11_s_after_q_reaches_the_shell_after_10_s(self):
        _, d = self.quit_then(self.arriving_for(11), 0, limit_reached=True)
        self.assertTrue(os.path.exists(os.path.join(d, "LEAK")), "the drain went on past 10 s")


class PasteQuiet(Case):
    def test_a_paste_that_pauses_1_s_goes_on(self):
        # Under its 3 s of quiet the paste goes on: ESC q inside it is text.
        s = self.start("open", self.file(b"\n"), insert=True)
        s.bytes(b"\x1b[200~a")
        pause(1)
        s.bytes(b"\x1bqb\x1b[201~")
        s.wait_screen(screen_rows("1    a^[qb", mode="Insert"), cursor=(9, 0))
        self.assertIsNone(s.status(), "wux quit")

    def test_a_paste_quiet_for_3_5_s_has_ended(self):
        s = self.start("open", self.file(b"\n"), insert=True)
        s.bytes(b"\x1b[200~a")
        pause(3.5)
        s.bytes(b"\x1bq")  # keys again: Esc, then q quits
        self.assertEqual(s.wait_exit(), 0)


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


class ProgressShown(Case):
    def test_a_quick_load_writes_no_progress_line(self):
        # 2 MB: quick, but long enough for a thread that shows the line too
        # early to show it.
        s = self.session("open", self.file(b"a line of a quick load\n" * 90_000), recorded=True)
        s.first_screen()
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertNotIn(b"reading", s.output())

    def test_a_load_held_back_shows_its_line_after_0_3_s(self):
        fifo, writer = self.fifo_with_writer()
        s = self.session("open", fifo, recorded=True, cols=cols_for(f"reading {fifo}: 0 B"))
        s.wait_for(lambda: s.snapshot()[0][1].startswith(f"reading {fifo}: 0 B"), "the progress line")
        os.close(writer)
        s.first_screen()


if __name__ == "__main__":
    unittest.main()
