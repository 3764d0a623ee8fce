"""Job control, as a shell's user meets it: wux stopped from outside and
brought back with fg, a debugger's SIGSTOP, a start in the background. wux
is a job of an interactive bash (job control on, its own bracketed paste
off, so that cat -v sees the terminal's mode), typed at its prompt."""

import os
import signal
import unittest

from wuxterm import Case, gone, move, screen_rows


class JobControl(Case):
    def start_job(self, job="foreground"):
        path = self.file(b"first\nsecond\n")
        s = self.session("open", path, interactive=True, job=job)
        self.start_trace = b"starting editor openiing file " + path.encode()
        return s

    def stopped(self, s):
        s.wait_for(lambda: any("Stopped" in r for r in s.snapshot()[0]), "the shell to say the job stopped")

    def assert_shell_has_the_terminal(self, s):
        """While wux is stopped: the shell's modes, bracketed paste off."""
        s.shell(f"stty -g >{s.dir}/stty.during")
        s.wait_for(lambda: os.path.exists(f"{s.dir}/stty.during") and os.path.getsize(f"{s.dir}/stty.during"),
                   "the modes")
        with open(f"{s.dir}/stty.before") as a, open(f"{s.dir}/stty.during") as b:
            self.assertEqual(b.read(), a.read(), "the terminal is not in the shell's modes")
        self.assert_paste_mode_off(s)

    def assert_wux_has_it_again(self, s, trace):
        """After fg: wux's whole screen, the arrows move, a paste is text."""
        s.wait_screen(screen_rows("1    first", "2    second", mode="Insert"), cursor=(5, 0))
        s.keys("Down")
        s.wait_trace(trace + move(1, 0))
        s.paste("z")
        s.wait_screen(screen_rows("1    first", "2    zsecond", mode="Insert"), cursor=(6, 1))
        s.wait_trace(trace + move(1, 0) + b"122\n" + move(1, 1))
        s.keys("Escape")
        s.wait_mode("Normal")
        pid = s.wux_pid()
        s.type("q")
        self.assertTrue(gone(pid))
        s.record_exit()
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored(), "the terminal is not as wux found it")

    def test_a_stop_from_outside_then_fg(self):
        for sig in (signal.SIGTSTP, signal.SIGTTOU, signal.SIGTTIN):
            with self.subTest(signal=sig.name):
                s = self.start_job()
                s.first_screen()
                s.enter_insert()
                os.kill(s.wux_pid(), sig)
                self.stopped(s)
                self.assert_shell_has_the_terminal(s)
                s.shell("fg")
                self.assert_wux_has_it_again(s, self.start_trace)

    def test_sigstop_then_fg(self):
        # No handler sees SIGSTOP: bracketed paste and the screen stay as
        # they were while wux is stopped, and the shell sets its own modes;
        # SIGCONT is the only sign, after which wux takes the terminal back.
        s = self.start_job()
        s.first_screen()
        s.enter_insert()
        os.kill(s.wux_pid(), signal.SIGSTOP)
        self.stopped(s)
        s.shell("fg")
        self.assert_wux_has_it_again(s, self.start_trace)

    def test_started_in_the_background_then_fg(self):
        s = self.start_job("background")
        s.wait_for(lambda: any("Stopped" in r for r in s.snapshot()[0]) or s.wux_pid(), "wux to start")
        s.shell("fg")
        s.first_screen()
        s.enter_insert()
        self.assert_wux_has_it_again(s, self.start_trace)


if __name__ == "__main__":
    unittest.main()
