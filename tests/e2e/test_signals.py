"""Ending signals: each restores the terminal and ends wux by itself, seen as
such by its parent, before the load, during it, and while wux is busy (a
trace nobody reads, a key flood, a long paste, the way out after q, the
split). The busy cases time the signal's effect: wux promises to end
within 0.5 s of it, whatever it is doing; they allow themselves 0.5 s more
for their own polling (every 10 ms) and a loaded machine, 1 s in all.
After each, the terminal is the shell's again: its modes, its screen,
bracketed paste off."""

import contextlib
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

from wuxtest import SANITIZED, WUX_HOOKED, Case, gone, poll


BOUND = 0.5  # what wux promises
MARGIN = 0.5  # the test's own: polling, scheduling on a loaded machine


class Signals(Case):
    def test_each_signal_restores_the_terminal_and_ends_by_itself(self):
        # The shell shows a death by signal N as status 128 + N.
        for sig in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]:
            with self.subTest(signal=sig.name):
                s = self.start_in_shell("open", self.file(b"text\n"), insert=True)
                s.type("x")
                s.wait_row(0, "1    xtext")
                os.kill(s.wux_pid(), sig)
                self.assertEqual(s.wait_exit(), 128 + sig)
                self.assertTrue(s.stty_restored(), f"terminal left broken after {sig.name}")
                # The trace is whole: the key and its move came before the signal.
                self.assertTrue(s.trace().endswith(b"120\nln: 0, col: 1 xoff: 0 yoff: 0\n"), s.trace())

    # Every signal whose default action ends the process, and a sample of the
    # real-time ones; then those that dump core.
    ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
              signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
              signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]
    CORE = [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT, signal.SIGTRAP,
            signal.SIGSYS, signal.SIGXCPU]
    # A parent between the shell and wux that records how wux ended:
    # returncode -N only for a death by signal N, an exit code otherwise.
    PARENT = ("import subprocess, sys; r = subprocess.run(sys.argv[2:]); "
              "open(sys.argv[1] + '.tmp', 'w').write(str(r.returncode))")

    def run_until_ended(self, hurt, **kw):
        """wux from an interactive shell, in Insert mode with a byte typed,
        ended by hurt(session); returns (session, returncode)."""
        how = os.path.join(tempfile.mkdtemp(prefix="wux-how-"), "how")
        self.addCleanup(shutil.rmtree, os.path.dirname(how), True)
        s = self.start_in_shell("open", self.file(b"text\n"), insert=True, prefix="ulimit -c 0; ",
                                runner=("python3", "-c", self.PARENT, how), **kw)
        s.type("x")
        s.wait_row(0, "1    xtext")
        hurt(s)
        s.wait_for(lambda: os.path.exists(how + ".tmp"), "wux to end")
        s.wait_exit()
        with open(how + ".tmp") as f:
            return s, int(f.read())

    def test_every_signal_that_ends_wux_restores_the_terminal_and_is_seen_by_the_parent(self):
        for sig in self.ENDING + self.CORE:
            with self.subTest(signal=signal.Signals(sig).name if sig in signal.Signals.__members__.values() else sig):
                s, how = self.run_until_ended(lambda s: os.kill(s.wux_pid(), sig))
                if SANITIZED and sig in self.CORE and how != -sig:
                    # The handler handed on to is the sanitizer's, which
                    # reports and exits with a status of its own.
                    self.assertIn(b"Sanitizer", s.trace())
                else:
                    self.assertEqual(how, -sig, "a death by the signal")
                self.assert_terminal_back(s)

    def test_a_fault_of_wux_s_own_restores_the_terminal_and_dumps_as_it_would(self):
        s, how = self.run_until_ended(lambda s: s.keys("F12"), env={"WUX_TEST_HOOK": "fault-on-f12"},
                                      binary=WUX_HOOKED)
        if SANITIZED:
            self.assertIn(b"AddressSanitizer: SEGV", s.trace())
        else:
            self.assertEqual(how, -signal.SIGSEGV)
        self.assert_terminal_back(s)

    def test_a_signal_before_the_load_begins_ends_wux_by_that_signal(self):
        s = self.in_shell("open", self.file(b"text\n"), env={"WUX_TEST_HOOK": "signal-before-load:15"},
                          binary=WUX_HOOKED)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        self.assertRegex(s.trace(), rb"\Astarting editor openiing file [^\n]*file\.txt\Z")

    def test_a_trace_nobody_reads_stops_and_editing_goes_on(self):
        # Standard error is a pipe whose reader has gone: SIGPIPE must not end wux.
        runner = ("bash", "-c", 'set -o pipefail; exec 3>&1; "$0" "$@" 2>&1 >&3 3>&- | true')
        s = self.start("open", self.file(b"text\n"), runner=runner, insert=True)
        s.type("abc")
        s.wait_row(0, "1    abctext")
        self.assert_quits_cleanly(s)


class Busy(Case):
    def start_busy(self, *args, **kw):
        """wux from an interactive shell, in Insert mode, recording the
        deadlines that its steps give up at (s.deadlines)."""
        record = self.deadlines()
        s = self.start_in_shell(*args, insert=True, prefix="ulimit -c 0; ", binary=WUX_HOOKED,
                                env=record.env, **kw)
        s.deadlines = record
        return s

    def end_by(self, s, sig, given_up=0):
        """Sends `sig` to wux and checks that it ends in time, by the signal,
        with the terminal as the shell had it (once the rest of a flood is
        read, for a session that asked for it), and with `given_up`
        deadlines given up at: none, unless a write blocks."""
        self.ends_in_time(s.wux_pid(), sig)
        self.assertEqual(s.wait_exit(), 128 + sig)
        if s.rest_until:
            s.read_rest()
        self.assert_terminal_back(s)
        self.assert_deadlines(s.deadlines, given_up)

    def ends_in_time(self, pid, sig):
        """Sends `sig` to wux and checks that it is gone within the bound."""
        began = time.monotonic()
        os.kill(pid, sig)
        self.assertTrue(gone(pid, timeout=10), "wux still running 10 s after the signal")
        took = time.monotonic() - began
        self.assertLess(took, BOUND + MARGIN, f"wux took {took:.3f} s to end after {signal.Signals(sig).name}")

    def fifo_nobody_reads(self):
        """A FIFO that a descriptor of the test holds open for reading and
        never reads: (path, that descriptor)."""
        path = self.fifo()
        fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        return path, fd

    def test_a_trace_nobody_reads_holds_no_signal_back(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                fifo, held = self.fifo_nobody_reads()
                s = self.start_busy("open", self.file(b"text\n"), trace_to=fifo)
                # A paste whose trace is more than the pipe holds: wux blocks
                # writing it.
                s.paste("p" * 4000)
                s.wait_for(lambda: unread(held) >= 60000, "the pipe to fill")
                # The write of the trace gives up at its deadline, once.
                self.end_by(s, sig, given_up=1)
                # What reached the pipe is whole lines: no line is cut.
                traced = b""
                while unread(held) > 0:
                    traced += os.read(held, 65536)
                self.assertTrue(traced.endswith(b"\n"), traced[-80:])
                self.assertTrue(traced.startswith(b"starting editor openiing file "))

    def test_a_terminal_that_takes_no_output_holds_no_signal_back(self):
        # wux on a pseudo-terminal of the test's own, its trace on the same
        # terminal; once the first screen is drawn nothing reads the
        # terminal's output any more, and typing fills it: wux blocks
        # writing the screen or the trace, and the way out's own bytes block
        # too. It gives them up and ends in time, its modes restored.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                master, slave = os.openpty()
                self.addCleanup(os.close, master)
                os.set_blocking(master, False)
                before = termios.tcgetattr(slave)
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
                record = self.deadlines()
                env = dict(os.environ, TERM="xterm", ESCDELAY="25", **record.env)
                process = subprocess.Popen([WUX_HOOKED, "open", self.file(b"text\n")], stdin=slave, stdout=slave,
                                           stderr=slave, env=env, start_new_session=True,
                                           preexec_fn=default_ending_keys)
                self.addCleanup(lambda: process.poll() is None and process.kill())
                shown = b""
                deadline = time.monotonic() + 10
                while b"[Normal]" not in shown and time.monotonic() < deadline:
                    select.select([master], [], [], 0.1)
                    try:
                        shown += os.read(master, 65536)
                    except BlockingIOError:
                        pass
                self.assertIn(b"[Normal]", shown)
                os.write(master, b"i" + b"x" * 20000)
                time.sleep(0.5)  # what wux writes for them fills the terminal
                began = time.monotonic()
                process.send_signal(sig)
                process.wait(timeout=10)
                took = time.monotonic() - began
                self.assertLess(took, BOUND + MARGIN, f"wux took {took:.3f} s to end")
                self.assertEqual(process.returncode, -sig)
                self.assertEqual(termios.tcgetattr(slave)[:4], before[:4], "the modes are not restored")
                # The trace held while the screen was up blocks too, unless
                # the terminal took it after the screen's output was
                # discarded: at its deadline, if at all.
                self.assert_deadlines(record, 0, 1)
                os.close(slave)

    def test_sigterm_in_a_key_flood(self):
        # On a signal's way out only what has arrived is drained: the rest of
        # the flood, as much as tmux had not sent yet (more on a loaded
        # machine), reaches the shell, and is read before its checks.
        s = self.start_busy("open", self.file(b"text\n"), rest_until="the flood is over")
        # Keys as a terminal sends typed ones (a paste without its markers),
        # more than wux can act on in many seconds.
        s.load_buffer("flood", "x" * 2_000_000)
        s.tmux("paste-buffer", "-r", "-b", "flood", "-t", s.target)
        s.wait_for(lambda: len(s.trace()) > 400_000, "the flood to be under way")
        self.end_by(s, signal.SIGTERM)

    def test_a_fault_signal_while_keys_keep_coming(self):
        # A fault sent from outside takes the way out of an ending signal
        # and is then handed on: in time, draining only what has arrived,
        # however long the keys go on coming (a drain that waited for quiet
        # would wait for the typist). Under the sanitizers only the faults
        # they leave to the default action: the others' reports are the
        # sanitizer's business.
        faults = [signal.SIGABRT, signal.SIGXCPU]
        if not SANITIZED:
            faults += [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE]
        for sig in faults:
            with self.subTest(signal=sig.name):
                s = self.start_busy("open", self.file(b"text\n"), rest_until="the keys are over")
                pid = s.wux_pid()
                with typist(s):
                    s.wait_for(lambda: len(s.trace()) > 2000, "the keys to be under way")
                    self.ends_in_time(pid, sig)
                self.assertEqual(s.wait_exit(), 128 + sig)
                s.read_rest()
                self.assert_terminal_back(s)
                self.assert_deadlines(s.deadlines, 0)

    def test_sigterm_in_a_long_paste(self):
        # As with the flood: what tmux had not sent when wux ended reaches
        # the shell, to be read before its checks.
        s = self.start_busy("open", self.file(b"text\n"), rest_until="the paste is over")
        s.paste(b"0123456789abcdefghijklmnopqrstuvwxyz\r" * 600_000)  # 22 MB
        time.sleep(0.3)  # the signal is to come 0.3 s into the paste
        self.end_by(s, signal.SIGTERM)

    def test_sigterm_just_after_q_while_input_arrives(self):
        for delay_ms in (0, 20, 50):
            with self.subTest(delay_ms=delay_ms):
                s = self.start_in_shell("open", self.file(b"text\n"))
                pid = s.wux_pid()
                s.load_buffer("after", "x" * 3_000_000)
                # q, then keys that go on arriving: the way out drains them.
                s.tmux("send-keys", "-t", s.target, "q", ";", "paste-buffer", "-r", "-b", "after", "-t", s.target)
                time.sleep(delay_ms / 1000)
                self.ends_in_time(pid, signal.SIGTERM)
                self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
                self.assertTrue(s.stty_restored())

    def test_after_a_load_on_several_threads_signals_and_resizes_still_come(self):
        # 8 MiB loads and splits on several threads, which start with every
        # signal held: the main thread's mask must be its own again after.
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("wux takes one thread on one core: there is no thread's mask to leave behind")
        path = self.file(b"a line of a file loaded on several threads\n" * 200_000)
        s = self.start_busy("open", path)
        self.end_by(s, signal.SIGTERM)
        s = self.start_busy("open", path)
        s.resize(12, 60)
        s.wait_row(11, "[Insert]")
        self.assertEqual(s.snapshot()[0][0], "1    a line of a file loaded on several threads".ljust(60))

    @unittest.skipIf(SANITIZED, "the split's time, not the sanitizers', is what is timed; 2 GB of lines under them")
    def test_sigint_in_the_split_on_two_cores(self):
        # 400 MB of short lines on two cores: the split lasts long after the
        # read (0.24 s here, against 0.08 s for the read). The read is over
        # once wux has read the file's size (/proc/PID/io), whenever the
        # progress line shows it.
        path = self.file(b"")
        with open(path, "wb") as f:
            block = b"".join(b"%09d\n" % i for i in range(100_000))
            for _ in range(400):
                f.write(block)
        size = os.path.getsize(path)
        cores = sorted(os.sched_getaffinity(0))[:2]
        s = self.recorded("open", path, runner=("taskset", "-c", ",".join(map(str, cores))))
        pid = s.wait_for(s.wux_pid, "wux to start")
        poll(lambda: bytes_read(pid), lambda n: n is None or n >= size, lambda n: f"{n} bytes read", timeout=60,
             every=0.001)
        self.ends_in_time(pid, signal.SIGINT)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGINT)
        self.assertTrue(s.stty_restored())
        self.assertNotIn(b"\x1b[?1049h", s.output(), "the split was over before the signal came")


class TwoWaysOut(Case):
    def test_a_fault_on_another_thread_during_a_fatal_errors_way_out(self):
        # The main thread's way out of a fatal error in the load is under
        # way (draining input for 100 ms of quiet) when another thread
        # faults, 30 ms in: one way out runs, once and whole: the modes
        # back, one message, the fatal error's status.
        s = self.in_shell("open", self.file(b"text\n"), binary=WUX_HOOKED,
                          env={"WUX_TEST_HOOK": "fault-beside-fatal"}, prefix="ulimit -c 0; ")
        self.assertEqual(s.wait_exit(), 1)
        self.assertTrue(s.stty_restored(), "the modes are not restored")
        self.assertTrue(s.trace().endswith(b"\nwux: out of memory\n"), s.trace()[-200:])
        self.assertEqual(s.trace().count(b"wux: "), 1, s.trace()[-200:])


def bytes_read(pid):
    """The bytes process `pid` has read so far (rchar), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    except (OSError, StopIteration):
        return None


@contextlib.contextmanager
def typist(s, every=0.02):
    """Types x into the session every `every` seconds until the block ends."""
    done = threading.Event()

    def type_on():
        while not done.is_set():
            s.type("x")
            done.wait(every)
    t = threading.Thread(target=type_on)
    t.start()
    try:
        yield
    finally:
        done.set()
        t.join()


def default_ending_keys():
    """In a child, before it runs wux: SIGINT and SIGQUIT at their default
    actions, as an interactive shell starts a job, whatever this test was
    started with (a background job of a shell without job control has them
    ignored, and wux keeps a signal that was ignored when it started)."""
    for sig in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def unread(fd):
    """Bytes waiting in the pipe that `fd` reads."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


if __name__ == "__main__":
    unittest.main()
