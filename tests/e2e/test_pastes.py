"""Pastes as a user's terminal sends them, with wux started from an
interactive shell that goes on reading the terminal afterwards: a paste is
text in Insert mode and nothing in Normal mode, one into a long line leaves
what typing it leaves, one that holds its own end marker smuggles nothing
out, one whose end never comes ends after 3 s of quiet and not before, and
bracketed paste is off again on every way out."""

import os
import signal
import unittest

from wuxtest import Case, move, screen_rows, typed_trace
from wuxtest.ptyshell import pause


class Pastes(Case):
    """wux from an interactive shell, which goes on reading the terminal after it."""

    def test_a_paste_in_insert_mode_is_text_and_keys_behind_it_are_keys(self):
        s = self.start_in_shell(insert=True)
        # ESC, a colour sequence, q, i, DEL and a second start marker are all
        # text; CR and LF are one Enter each.
        s.paste("a\x1b[1mq\x7fi\r\nb\x1b[200~\rc", then="Z")
        # The first byte makes line 0 on the append line: its trace comes
        # between the code and the move.
        s.wait_trace(b"97\nln: 0, col: 0" + move(0, 1) + typed_trace(b"\x1b[1mq\x7fi\r\nb\x1b[200~\rcZ", 0, 1))
        s.wait_screen(screen_rows("1    a^[[1mq^?i", "2", "3    b^[[200~", "4    cZ", mode="Insert"),
                      cursor=(7, 3))
        # Esc behind the paste is a key again.
        self.assert_quits_cleanly(s)

    def test_a_paste_into_a_long_line_leaves_what_typing_the_bytes_leaves(self):
        # A line of 8 MB, a few bytes in: the paste goes in with one move of
        # the line's tail and one copy of it, where typing moves it for every
        # byte and copies it at every Enter; the screen and the trace are the
        # same.
        path = self.file(b"0123456789" * (800 << 10) + b"\n")
        pasted = b"ab\rcd\r\ref"
        want = b"starting editor openiing file " + path.encode() + move(0, 1) + move(0, 2) + move(0, 3) + \
            typed_trace(pasted, 0, 3)
        shown = []
        for how in ("paste", "type"):
            with self.subTest(how=how):
                s = self.start_in_shell("open", path, insert=True)
                s.keys("Right", "Right", "Right")
                if how == "paste":
                    s.paste(pasted)
                else:
                    s.type("ab")
                    s.keys("Enter")
                    s.type("cd")
                    s.keys("Enter", "Enter")
                    s.type("ef")
                s.wait_trace(want, timeout=60)
                tail = ("3456789012" * 8)[:73]
                shown.append(s.wait_screen(screen_rows("1    012ab", "2    cd", "3", "4    ef" + tail, mode="Insert"),
                                           cursor=(7, 3)))
                self.assert_quits_cleanly(s)
        self.assertEqual(shown[0], shown[1])

    def test_a_paste_in_normal_mode_does_nothing(self):
        s = self.start_in_shell()
        s.paste("iq\x1bxyz\r", then="i")
        s.wait_screen(screen_rows(mode="Insert"))
        self.assertEqual(s.trace(), b"")
        self.assert_quits_cleanly(s)

    def test_a_paste_that_holds_its_own_end_marker_smuggles_nothing_into_the_shell(self):
        # The end marker inside the text ends the paste early, and what
        # follows acts as keys: Esc, q. wux quits while the rest of the paste
        # is still arriving; it must not reach the shell, where it would run.
        s = self.start_in_shell(insert=True)
        leak = os.path.join(s.dir, "FILE")
        s.paste(b"abc\x1b[201~\x1bq" + b"#" * 300_000 + f"\ntouch {leak}\n".encode())
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored())
        marker = os.path.join(s.dir, "marker")
        s.shell(f"touch {marker}")
        s.wait_for(lambda: os.path.exists(marker), "the shell to run a command")
        self.assertFalse(os.path.exists(leak), "the rest of the paste ran in the shell")
        shown = "\n".join(s.snapshot()[0])
        self.assertNotIn("#", shown)
        self.assertNotIn("touch " + leak, shown)

    def test_a_paste_whose_end_never_comes_ends_after_three_quiet_seconds(self):
        # A start marker and a byte, with no end marker: after 3 s with no
        # byte the paste ends with what came, and keys are keys again.
        s = self.start_in_shell(insert=True)
        s.bytes(b"\x1b[200~a")
        s.wait_screen(screen_rows("1    a", mode="Insert"), cursor=(6, 0))
        s.wait_trace(b"97\nln: 0, col: 0" + move(0, 1))
        self.assert_quits_cleanly(s)

    def test_bracketed_paste_is_off_after_q(self):
        # Also under a description that has no string for it (screen): wux
        # sends the common one.
        for term in ("tmux-256color", "screen"):
            with self.subTest(term=term):
                s = self.start_in_shell(env={"TERM": term})
                self.assert_quits_cleanly(s)
                self.assert_paste_mode_off(s)

    def test_bracketed_paste_is_off_after_sigterm(self):
        s = self.start_in_shell(insert=True)
        os.kill(s.wux_pid(), signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        self.assert_paste_mode_off(s)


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


if __name__ == "__main__":
    unittest.main()
