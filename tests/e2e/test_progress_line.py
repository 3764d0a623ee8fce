"""The progress line of a long load: shown only after 0.3 s, on the shell's
screen and never the editor's, counting a stream's bytes as they come, cut
a column short of the edge, and gone without a trace whatever ends wux:
q, a signal, a fatal error, a stop."""

import os
import re
import signal
import time
import unittest

from wuxtest import BEFORE_WUX, SANITIZED, WUX_HOOKED, Case, cols_for, memory_available


class ProgressShown(Case):
    def test_a_quick_load_writes_no_progress_line(self):
        # 2 MB: quick, but long enough for a thread that shows the line too
        # early to show it.
        s = self.recorded("open", self.file(b"a line of a quick load\n" * 90_000))
        s.first_screen()
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertNotIn(b"reading", s.output())

    def test_a_load_held_back_shows_its_line_after_0_3_s(self):
        fifo, writer = self.fifo_with_writer()
        s = self.recorded("open", fifo, cols=cols_for(f"reading {fifo}: 0 B"))
        s.wait_for(lambda: s.snapshot()[0][1].startswith(f"reading {fifo}: 0 B"), "the progress line")
        os.close(writer)
        s.first_screen()

    def test_a_long_load_shows_how_far_it_has_come_and_leaves_nothing_of_it(self):
        # A FIFO written in steps: the line shows how much has come (no size
        # is known), and is gone once the first screen is up and after q;
        # the trace is what a load without the line writes.
        fifo, writer = self.fifo_with_writer()
        s = self.in_shell("open", fifo, cols=cols_for(f"$ wux open {fifo}: 0 B"))
        s.wait_load_modes()
        s.wait_for(lambda: any(r.startswith(f"reading {fifo}: 0 B") for r in s.snapshot()[0]), "the progress line")
        # A stream is counted as its bytes come: 110 kB, all read.
        os.write(writer, b"first line\n" * 10000)
        s.wait_for(lambda: any(r.startswith(f"reading {fifo}: 110 kB") for r in s.snapshot()[0]), "the line to move")
        os.write(writer, b"last line\n")
        os.close(writer)
        s.first_screen()
        self.assertFalse(any(r.startswith("reading") for r in s.snapshot()[0]), s.snapshot()[0])
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertFalse(any("reading" in r for r in s.snapshot()[0]), s.snapshot()[0])
        self.assertEqual(s.trace(), b"starting editor openiing file " + fifo.encode())

    def test_the_progress_line_stops_a_column_short_of_the_edge(self):
        # A name that takes the line past the width: the line is cut one
        # column short of it, where writing the last column would leave the
        # terminal about to wrap.
        fifo, writer = self.fifo_with_writer("a-directory-whose-name-takes-the-progress-line-past-the-edge/fifo")
        s = self.in_shell("open", fifo)
        line = f"reading {fifo}: 0 B"
        self.assertGreater(len(line), s.cols)
        s.wait_for(lambda: line[:s.cols - 1] + " " in s.snapshot()[0], "the progress line, cut short")
        os.write(writer, b"text\n")
        os.close(writer)
        s.first_screen()
        self.assert_quits_cleanly(s)


class ProgressLine(Case):
    """The line a long load shows stands on the shell's screen only, and
    nothing of it stays there whatever ends wux. Each session records all
    that reaches the pane, and starts on a shell's screen of one line. wux
    runs as wux_hooked, recording the deadlines given up at: the erase never
    needs its bound on the wait for a line under way (a thread that writes a
    line takes microseconds)."""

    def recorded(self, *args, env=None, **kw):
        record = self.deadlines()
        s = super().recorded(*args, binary=WUX_HOOKED, env={**(env or {}), **record.env}, **kw)
        s.deadlines = record
        return s

    def load_that_shows_the_line(self, hook=None):
        """wux on a FIFO whose writer holds the text back until the line
        shows; the editor's screen never shows meanwhile. Then the text
        comes and the load ends."""
        fifo, writer = self.fifo_with_writer()
        s = self.recorded("open", fifo, env={"WUX_TEST_HOOK": hook} if hook else None,
                          cols=cols_for(f"reading {fifo}: 000 kB"))

        def line_shows():
            rows = s.snapshot()[0]
            self.assertFalse(any(r.startswith("[Normal]") for r in rows), rows)
            return rows[1].startswith(f"reading {fifo}: ")
        s.wait_for(line_shows, "the progress line")
        os.write(writer, b"a line of the FIFO\n" * 10000)
        s.wait_for(lambda: re.match(f"reading {re.escape(fifo)}: [1-9][0-9]* kB", s.snapshot()[0][1]),
                   "the line to move")
        os.close(writer)
        return s

    def assert_nothing_left(self, s):
        """The shell's screen as it was before wux, cell for cell, and in what
        the pane received, the line's last erase before the first byte of the
        screen (curses' first output is an escape sequence; the line and its
        erase hold none)."""
        s.wait_screen([BEFORE_WUX], cursor=(0, 1))
        out = s.output()
        last_line = out.rfind(b"reading ")
        self.assertGreater(last_line, 0, "the line never showed")
        erase = re.compile(rb"\r {20,}\r")
        erased = [m for m in erase.finditer(out) if m.start() > last_line]
        self.assertTrue(erased, f"the line's last write was never erased: {out[last_line:last_line + 200]!r}")
        screen = out.find(b"\x1b")
        if screen >= 0:
            self.assertLess(erased[0].end(), screen + 1, f"the line was erased after the screen started: {out!r}"[:400])
        self.assert_deadlines(s.deadlines, 0)

    def test_a_slow_streams_count_rises_as_its_bytes_arrive(self):
        # A line each 50 ms: the line shows each as it comes (a read that
        # waited to fill its 64 KiB block would show 0 B for minutes).
        fifo, writer = self.fifo_with_writer()
        s = self.recorded("open", fifo, cols=cols_for(f"reading {fifo}: 000 B"))
        s.wait_for(lambda: s.snapshot()[0][1].startswith(f"reading {fifo}: 0 B"), "the progress line")
        counts = set()
        shown = re.compile(re.escape(f"reading {fifo}: ") + r"([0-9]+) B")
        began = time.monotonic()
        while len(counts) < 3 and time.monotonic() - began < 10:
            os.write(writer, b"a line of a slow stream\n")
            time.sleep(0.05)
            m = shown.match(s.snapshot()[0][1])
            if m and m.group(1) != "0":
                counts.add(m.group(1))
        self.assertGreaterEqual(len(counts), 3, "the count did not rise as the lines came")
        os.close(writer)
        s.first_screen()

    def test_after_q(self):
        s = self.load_that_shows_the_line()
        s.wait_row(23, "[Normal]")
        self.assertFalse(any("reading" in r for r in s.snapshot()[0]), "the line on the editor's screen")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_nothing_left(s)

    def test_after_sigterm_in_the_split(self):
        s = self.load_that_shows_the_line("signal-in-split:15")
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        self.assert_nothing_left(s)

    def test_after_a_fatal_error_in_the_split(self):
        s = self.load_that_shows_the_line("fail-in-split")
        self.assertEqual(s.wait_exit(), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"\nwux: out of memory\n"), s.trace()[-200:])
        self.assert_nothing_left(s)

    def test_after_sighup_during_the_load(self):
        fifo, writer = self.fifo_with_writer()
        s = self.recorded("open", fifo, cols=cols_for(f"reading {fifo}: 0 B"))
        s.wait_for(lambda: s.snapshot()[0][1].startswith(f"reading {fifo}: 0 B"), "the progress line")
        os.kill(s.wux_pid(), signal.SIGHUP)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGHUP)
        self.assert_nothing_left(s)

    @unittest.skipIf(SANITIZED, "1 GB under the sanitizers takes several GB of shadow memory; the FIFO cases suffice")
    def test_a_large_file_read_on_one_core(self):
        # On one core (the first this process may use), reading and
        # splitting 1 GB outlasts 0.3 s however fast the disk is.
        line = b"%-79s\n" % b"a line of a large file"
        path = self.file(b"")
        with open(path, "wb") as f:
            for _ in range(1000):
                f.write(line * 12500)
        core = sorted(os.sched_getaffinity(0))[0]
        s = self.recorded("open", path, runner=("taskset", "-c", str(core)))
        s.wait_row(23, "[Normal]", timeout=120)
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_nothing_left(s)

    def test_ctrl_c_ends_a_stream_that_never_ends(self):
        s = self.recorded("open", "/dev/zero")
        s.wait_for(lambda: re.match(r"reading /dev/zero: [0-9.]+ [kMG]B", s.snapshot()[0][1]), "the line to count")
        s.keys("C-c")
        self.assertEqual(s.wait_exit(), 128 + signal.SIGINT)
        self.assertTrue(s.stty_restored())
        self.assert_nothing_left(s)

    @unittest.skipIf(SANITIZED, "4 GiB read under the sanitizers takes minutes and twice the memory")
    def test_a_stream_that_passes_what_a_text_holds_is_refused_with_its_name(self):
        if memory_available() < 6 << 30:
            self.skipTest("reading /dev/zero to 4 GiB needs 6 GiB of memory free")
        s = self.recorded("open", "/dev/zero")
        self.assertEqual(s.wait_exit(timeout=120), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"\nwux: /dev/zero: 4 GiB or more, the most wux holds\n"),
                        s.trace()[-200:])
        self.assert_nothing_left(s)


if __name__ == "__main__":
    unittest.main()
