"""Job control, as a shell's user meets it: wux stopped from outside and
brought back with fg, a debugger's SIGSTOP, a start in the background. wux
is a job of an interactive bash (job control on, its own bracketed paste
off, so that cat -v sees the terminal's mode), typed at its prompt."""

import os
import signal
import threading
import time
import unittest

from wuxtest import WUX_HOOKED, Case, cols_for, gone, move, poll, screen_rows, state

# A period over which a thread that writes ten times a second would have
# written several times: what wux must not write while it is in the
# background is looked for over it.
QUIET_SPELL = 0.5


class JobCase(Case):
    """wux as a job of the session's interactive shell, and what a job's
    cases check."""

    def start_job(self, background=False):
        path = self.file(b"first\nsecond\n")
        s = self.job("open", path, background=background)
        self.start_trace = b"starting editor openiing file " + path.encode()
        return s

    def stopped(self, s):
        s.wait_for(lambda: any("Stopped" in r for r in s.snapshot()[0]), "the shell to say the job stopped")

    def fg_once_stopped_again(self, s, pid):
        """fg, once wux, continued in the background, has stopped again (as
        it does at once) and the shell has seen it stop: a fg that comes
        while the shell still counts the job as running sends no SIGCONT,
        and wux would stay stopped."""
        s.wait_for(lambda: state(pid) == "T", "wux to stop in the background")
        listing = os.path.join(s.dir, "jobs")

        def shell_has_seen_it():
            if os.path.exists(listing):
                os.remove(listing)
            s.shell(f"jobs >{listing}.tmp; mv {listing}.tmp {listing}")
            poll(lambda: os.path.exists(listing), bool, lambda _: "the shell to list its jobs")
            with open(listing) as f:
                return "Stopped" in f.read()
        s.wait_for(shell_has_seen_it, "the shell to see wux stopped")
        s.shell("fg")

    def assert_shell_has_the_terminal(self, s):
        """While wux is stopped: the shell's modes, bracketed paste off."""
        s.shell(f"stty -g >{s.dir}/stty.during")
        s.wait_for(lambda: os.path.exists(f"{s.dir}/stty.during") and os.path.getsize(f"{s.dir}/stty.during"),
                   "the modes")
        with open(f"{s.dir}/stty.before") as a, open(f"{s.dir}/stty.during") as b:
            self.assertEqual(b.read(), a.read(), "the terminal is not in the shell's modes")
        self.assert_paste_mode_off(s)

    def assert_wux_has_it_again(self, s, trace):
        """After fg: wux's whole screen, the arrows move, a paste is text
        (its ESC too, which typed would leave Insert mode)."""
        s.wait_screen(screen_rows("1    first", "2    second", mode="Insert"), cursor=(5, 0))
        s.keys("Down")
        s.wait_trace(trace + move(1, 0))
        s.paste("z\x1b")
        s.wait_screen(screen_rows("1    first", "2    z^[second", mode="Insert"), cursor=(7, 1))
        s.wait_trace(trace + move(1, 0) + b"122\n" + move(1, 1) + b"27\n" + move(1, 2))
        s.keys("Escape")
        s.wait_mode("Normal")
        pid = s.wux_pid()
        s.type("q")
        self.assertTrue(gone(pid))
        s.record_exit()
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored(), "the terminal is not as wux found it")


class JobControl(JobCase):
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
        s = self.start_job(background=True)
        s.wait_for(lambda: any("Stopped" in r for r in s.snapshot()[0]) or s.wux_pid(), "wux to start")
        s.shell("fg")
        s.first_screen()
        s.enter_insert()
        self.assert_wux_has_it_again(s, self.start_trace)


def pending(pid, sig):
    """Whether `sig`, sent to the process `pid`, waits to be taken: once it
    is no longer pending, its handler has begun, and a system call it
    interrupted has been."""
    try:
        with open(f"/proc/{pid}/status") as f:
            shared = next(line for line in f if line.startswith("ShdPnd:"))
    except (OSError, StopIteration):
        return False
    return bool(int(shared.split()[1], 16) >> (sig - 1) & 1)


class StopsAtEveryPhase(JobCase):
    """Every way of stopping and continuing a job, at every phase of wux: a
    stream's load (a FIFO whose writer is silent until the job is back), a
    regular file's load held before its split with the progress line
    showing, and the screen. A load then opens with its whole text, the
    progress line standing on the shell's screen only while wux is in the
    foreground; the screen comes back whole and keys act."""

    TEXT = b"first\nsecond\n"
    PHASES = ("stream", "file", "screen")
    MOVES = ("tstp-fg", "stop-cont-fg", "cont", "tstp-bg-fg")

    def begin(self, phase):
        """wux a foreground job at `phase`; returns the session and what
        finishes the load (None for the screen)."""
        if phase == "stream":
            fifo, writer = self.fifo_with_writer()
            s = self.job("open", fifo, cols=cols_for(f"reading {fifo}: "))
            s.record_pane()
            self.start_trace = b"starting editor openiing file " + fifo.encode()
            self.name = fifo
            s.wait_load_modes()
            self.wait_line(s)

            def finish():
                os.write(writer, self.TEXT)
                os.close(writer)
            return s, finish
        path = self.file(self.TEXT)
        if phase == "file":
            release = path + ".go"
            s = self.job("open", path, binary=WUX_HOOKED,
                         env={"WUX_TEST_HOOK": "hold-before-split:" + release}, cols=cols_for(f"reading {path}: "))
            s.record_pane()
            self.start_trace = b"starting editor openiing file " + path.encode()
            self.name = path
            self.wait_line(s)
            return s, lambda: open(release, "w").close()
        s = self.start_job()
        s.first_screen()
        s.enter_insert()
        return s, None

    def wait_line(self, s):
        s.wait_for(lambda: any(r.startswith(f"reading {self.name}: ") for r in s.snapshot()[0]), "the progress line")

    def no_line_shown(self, s):
        self.assertFalse(any(r.startswith("reading ") for r in s.snapshot()[0]), s.last_screen())

    def nothing_written_meanwhile(self, s, pid):
        """wux is continued in the background: over a quiet spell it writes
        nothing to the terminal (no progress line, no screen)."""
        s.wait_for(lambda: not pending(pid, signal.SIGCONT), "wux to take the SIGCONT")
        mark = len(s.output())
        time.sleep(QUIET_SPELL)
        written = s.output()[mark:]
        self.assertNotIn(b"reading", written)
        self.assertNotIn(b"[Insert]", written)

    def stop_and_continue(self, s, move, loading):
        pid = s.wux_pid()
        if move == "cont":
            os.kill(pid, signal.SIGCONT)
            s.wait_for(lambda: not pending(pid, signal.SIGCONT), "wux to take the SIGCONT")
            return
        os.kill(pid, signal.SIGSTOP if move == "stop-cont-fg" else signal.SIGTSTP)
        self.stopped(s)
        if loading and move != "stop-cont-fg":
            self.no_line_shown(s)  # erased before wux stopped
        if move == "tstp-fg":
            s.shell("fg")
            return
        if move == "stop-cont-fg":
            os.kill(pid, signal.SIGCONT)
        else:
            s.shell("bg")
        self.nothing_written_meanwhile(s, pid)
        self.fg_once_stopped_again(s, pid)

    def test_every_stop_at_every_phase(self):
        for phase in self.PHASES:
            for move_ in self.MOVES:
                with self.subTest(phase=phase, move=move_):
                    s, finish = self.begin(phase)
                    self.stop_and_continue(s, move_, finish is not None)
                    if finish is None:
                        self.assert_wux_has_it_again(s, self.start_trace)
                        continue
                    if move_ != "cont":
                        self.wait_line(s)  # back in the foreground, the line comes back
                    finish()
                    s.wait_screen(screen_rows("1    first", "2    second"), cursor=(5, 0))
                    s.enter_insert()
                    self.assert_wux_has_it_again(s, self.start_trace)
                    # SIGSTOP, which no handler sees, leaves the line that
                    # stood then; after any other stop, nothing of it stays.
                    if move_ != "stop-cont-fg":
                        self.no_line_shown(s)


class StopsInsideTheScreensOutput(JobCase):
    """A stop that comes in the middle of wux's output to the terminal, held
    there by the hooked wux: the terminal is the shell's, whole, while wux
    is stopped, and nothing of wux reaches the shell's screen."""

    def start_hooked(self, hook):
        path = self.file(b"first\nsecond\n")
        self.start_trace = b"starting editor openiing file " + path.encode()
        return self.job("open", path, binary=WUX_HOOKED,
                        env={"WUX_TEST_HOOK": hook})

    def stopped_again(self, s, pid):
        s.wait_for(lambda: state(pid) == "T", "wux to stop")
        s.wait_prompt()
        self.assertEqual(s.terminal_flags(), (0, 0, 0), "the screen or the keypad left on")
        self.assertFalse(any("[Insert]" in r or "[Normal]" in r for r in s.snapshot()[0]), s.last_screen())

    def test_a_stop_inside_the_take_back(self):
        # The screen is taken back after fg; a stop comes between its mark
        # and its bytes.
        s = self.start_hooked("signal-in-take-back:%d" % signal.SIGTSTP)
        s.first_screen()
        s.enter_insert()
        pid = s.wux_pid()
        os.kill(pid, signal.SIGTSTP)
        self.stopped(s)
        s.shell("fg")
        self.stopped_again(s, pid)
        self.assert_shell_has_the_terminal(s)
        s.shell("fg")
        self.assert_wux_has_it_again(s, self.start_trace)

    def test_a_stop_at_the_first_refresh_then_bg(self):
        # The first refresh is under way when the stop comes; continued in
        # the background, wux sends nothing of its screen.
        s = self.start_hooked("signal-before-refresh:%d" % signal.SIGTSTP)
        s.wait_for(lambda: s.wux_pid() and state(s.wux_pid()) == "T", "wux to stop")
        pid = s.wux_pid()
        self.stopped_again(s, pid)
        s.shell("bg")
        s.wait_for(lambda: not pending(pid, signal.SIGCONT), "wux to take the SIGCONT")
        time.sleep(QUIET_SPELL)
        self.assertEqual(s.terminal_flags()[0], 0, "wux's screen came up in the background")
        self.assertFalse(any("[Normal]" in r for r in s.snapshot()[0]), s.last_screen())
        self.fg_once_stopped_again(s, pid)
        s.first_screen()
        s.enter_insert()
        self.assert_wux_has_it_again(s, self.start_trace)


class StopsOnTheWayOut(JobCase):
    def test_a_stop_during_the_drain_after_q_is_ignored(self):
        # Keys go on arriving after q, so that wux drains them; a stop then
        # must not give the shell the terminal in the middle of the way out,
        # where it would read those keys.
        s = self.start_job()
        s.first_screen()
        pid = s.wux_pid()
        typing = threading.Event()

        def typist():
            while not typing.is_set():
                s.type("x")
                time.sleep(0.03)
        typer = threading.Thread(target=typist)
        typer.start()
        try:
            s.type("q")
            s.wait_for(lambda: s.terminal_flags()[0] == 0, "the way out to leave the screen")
            os.kill(pid, signal.SIGTSTP)
            time.sleep(0.2)  # the stop arrives while the keys still come
        finally:
            typing.set()
            typer.join()
        self.assertTrue(gone(pid), "wux did not end")
        s.record_exit()
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored())
        marker = os.path.join(s.dir, "marker")
        s.shell(f"touch {marker}")
        # Had the shell read any x, the command would not be found.
        s.wait_for(lambda: os.path.exists(marker), "the shell to run a command of its own")


if __name__ == "__main__":
    unittest.main()
