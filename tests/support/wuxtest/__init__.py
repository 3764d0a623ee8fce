"""What the end-to-end and emulator suites share.

- settings: the binaries under test, the sanitizer build, the time a wait
  allows;
- processes: waiting on a condition, and the processes a case started;
- screens: the screens and traces the cases expect;
- tmux: a wux run in a tmux server of its own (Session, with Command and
  Pane);
- case: the test case that makes sessions and closes them, and the checks
  several suites make;
- ptyshell: an interactive shell on a pseudo-terminal of the test's own,
  for cases where when each byte arrives matters;
- xdriver, emulators, random_sessions: the real emulators on a private X
  display, and the random sessions compared with the reference editor.

The names most cases use are here at the top.
"""

from .case import Case, Deadlines, assert_no_paste_markers, digest
from .processes import descendants, gone, memory_available, peak_rss, poll, processes_with, state
from .screens import cols_for, grid, move, screen_rows, typed_trace
from .settings import SANITIZED, TIMEOUT, WUX, WUX_HOOKED
from .tmux import BEFORE_WUX, Command, Pane, Session

__all__ = ["BEFORE_WUX", "Case", "Command", "Deadlines", "Pane", "SANITIZED", "Session", "TIMEOUT", "WUX",
           "WUX_HOOKED", "assert_no_paste_markers", "cols_for", "descendants", "digest", "gone", "grid",
           "memory_available", "move", "peak_rss", "poll", "processes_with", "screen_rows", "state", "typed_trace"]
