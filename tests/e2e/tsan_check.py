"""The threads of a load and of the progress line under ThreadSanitizer, in
tmux: a build with -DWUX_SANITIZE=thread -DWUX_SMALL_LIMITS=ON (small split
windows, so that a short text is split on several threads, and a text limit
of 1 MiB). Every case fails on any report ThreadSanitizer writes.

    PYTHONPATH=tests/support WUX=build/tsan/wux WUX_HOOKED=build/tsan/tests/wux_hooked \
        python3 tests/e2e/tsan_check.py

CI runs it; the end-to-end suites of ./dev test do not (they are test_*.py).
"""

import glob
import os
import re
import select
import signal
import unittest

from wuxtest import WUX_HOOKED, Case


class Threads(Case):
    def session_reporting(self, *args, env=None, **kw):
        """A recorded session whose ThreadSanitizer reports go to files of its
        own; the case fails if any is written."""
        reports = os.path.join(os.path.dirname(self.file(b"")), "tsan")
        s = self.recorded(*args, env={**(env or {}), "TSAN_OPTIONS": f"log_path={reports}"}, **kw)
        self.addCleanup(self.assert_no_report, reports)
        return s

    def assert_no_report(self, reports):
        found = glob.glob(reports + "*")
        texts = []
        for path in found:
            with open(path, errors="replace") as f:
                texts.append(f.read()[:4000])
        self.assertEqual(found, [], "\n".join(texts))

    def load_in_steps(self, s, writer, fifo, total):
        """Writes `total` bytes of lines to the FIFO once the progress line
        shows, in steps, then closes it; stops early once wux has ended."""
        # Cut to the pane, as wux cuts the line.
        s.wait_for(lambda: s.snapshot()[0][1].startswith(f"reading {fifo}: "[:s.cols - 1]), "the progress line")
        os.set_blocking(writer, False)
        step = b"a line of the text the threads split\n" * 1000
        written = 0
        while written < total and s.status() is None:
            try:
                written += os.write(writer, step[:total - written])
            except BlockingIOError:
                select.select([], [writer], [], 0.1)
        os.close(writer)

    def test_a_load_shown_by_its_line_then_q(self):
        fifo, writer = self.fifo_with_writer()
        s = self.session_reporting("open", fifo)
        self.load_in_steps(s, writer, fifo, 600_000)
        s.wait_row(23, "[Normal]", timeout=60)
        s.type("q")
        self.assertEqual(s.wait_exit(timeout=60), 0)

    def test_sigterm_in_the_split(self):
        fifo, writer = self.fifo_with_writer()
        s = self.session_reporting("open", fifo, binary=WUX_HOOKED, env={"WUX_TEST_HOOK": "signal-in-split:15"})
        self.load_in_steps(s, writer, fifo, 600_000)
        self.assertEqual(s.wait_exit(timeout=60), 128 + signal.SIGTERM)

    def test_a_stream_past_the_limit(self):
        fifo, writer = self.fifo_with_writer()
        s = self.session_reporting("open", fifo)
        self.load_in_steps(s, writer, fifo, 1_200_000)
        self.assertEqual(s.wait_exit(timeout=60), 1)
        self.assertTrue(re.search(rb"\nwux: .*fifo: 1 MiB or more, the most wux holds\n\Z", s.trace()), s.trace()[-300:])


if __name__ == "__main__":
    unittest.main()
