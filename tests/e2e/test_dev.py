"""./dev run as a newcomer uses it: from another directory, a relative path
names the file there, and the trace goes to a log file, off the screen."""

import os
import unittest

from wuxtest import SANITIZED, Case

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


@unittest.skipIf(SANITIZED, "./dev run makes a build of its own; once is enough")
class DevRun(Case):
    def test_a_relative_path_is_the_callers_and_the_trace_is_logged(self):
        caller = os.path.dirname(self.file(b"from the caller's directory\n", "notes.txt"))
        s = self.session("run", "open", "notes.txt", binary=os.path.join(CHECKOUT, "dev"), cwd=caller)
        s.wait_row(0, "1    from the caller's directory", timeout=600)  # ./dev run builds first
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        log = os.path.join(CHECKOUT, "build", "wux.log")
        self.assertIn(f"dev: the trace of this run is in {log}".encode(), s.trace())
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"starting editor openiing file notes.txt")

    def test_an_unusable_terminal_shows_wux_s_message_beside_where_the_trace_is(self):
        s = self.session("run", "open", "notes.txt", binary=os.path.join(CHECKOUT, "dev"), env={"TERM": "dumb"})
        self.assertEqual(s.wait_exit(timeout=600), 1)  # ./dev run builds first
        log = os.path.join(CHECKOUT, "build", "wux.log")
        self.assertEqual(s.trace().decode().splitlines()[-2:],
                         ['wux: the terminal "dumb" cannot move the cursor (no cup capability)',
                          f"dev: the trace of this run is in {log}"])


if __name__ == "__main__":
    unittest.main()
