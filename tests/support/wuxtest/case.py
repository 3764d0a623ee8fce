"""The test case of the end-to-end suites: sessions it closes, files and
FIFOs it removes, and the checks that several suites make."""

import dataclasses
import hashlib
import os
import shutil
import tempfile
import unittest

from .processes import poll
from .screens import grid
from .tmux import Command, Pane, Session

# How long after its deadline a step may give up and still be at its time:
# the wait in a write or a drain wakes within milliseconds of the deadline,
# the rest is a loaded machine's scheduling.
LATE_MS = 250

# Keys that move, type, split and join: every edit of Insert mode once.
EDIT_KEYS = [("type", "ab"), ("keys", "Right"), ("keys", "Down"), ("keys", "Left"), ("keys", "Enter"),
             ("type", "c"), ("keys", "BSpace"), ("keys", "BSpace"), ("keys", "DC"), ("keys", "Up")]


class Deadlines:
    """The record wux_hooked keeps, where its environment asks, of each
    deadline that a step gave up at (a write that blocked, the drain after
    q, the wait for the progress line's writer): one line each, how many
    milliseconds after the deadline."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "deadlines")
        self.env = {"WUX_TEST_DEADLINES": self.path}

    def late_ms(self):
        try:
            with open(self.path) as f:
                return [int(line) for line in f]
        except FileNotFoundError:
            return []


class Case(unittest.TestCase):
    """A test case that closes its sessions. Each way of starting wux has
    its maker: session (Session.plain), recorded, in_shell and job (the
    constructors of the same names); each takes wux's arguments, then any
    field of Command and of Pane by name."""

    def made(self, constructor, args, options, **mode):
        pane = Pane(**{f.name: options.pop(f.name) for f in dataclasses.fields(Pane) if f.name in options})
        s = constructor(Command(args=args, **options), pane, **mode)
        self.addCleanup(s.close)
        return s

    def session(self, *args, **options):
        return self.made(Session.plain, args, options)

    def recorded(self, *args, **options):
        return self.made(Session.recorded, args, options)

    def in_shell(self, *args, rest_until=None, **options):
        return self.made(Session.in_shell, args, options, rest_until=rest_until)

    def job(self, *args, background=False, **options):
        return self.made(Session.job, args, options, background=background)

    def start(self, *args, insert=False, **options):
        """A plain session whose first screen is drawn, in Insert mode with
        `insert`."""
        return self.drawn(self.session(*args, **options), insert)

    def start_in_shell(self, *args, insert=False, rest_until=None, **options):
        """As start(), typed into an interactive shell."""
        return self.drawn(self.in_shell(*args, rest_until=rest_until, **options), insert)

    @staticmethod
    def drawn(s, insert):
        s.first_screen()
        if insert:
            s.enter_insert()
        return s

    def file(self, data, name="file.txt"):
        d = tempfile.mkdtemp(prefix="wux-file-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def deadlines(self):
        """A record of the deadlines given up at, for a run of wux_hooked."""
        return Deadlines(os.path.dirname(self.file(b"")))

    def assert_deadlines(self, record, *counts):
        """As many deadlines were given up at as one of `counts`, each at
        its time: a case whose mechanism must end a step before its deadline
        expects none."""
        late = record.late_ms()
        self.assertIn(len(late), counts, f"deadlines given up at, ms after each: {late}")
        for ms in late:
            self.assertLess(ms, LATE_MS, f"a step gave up {ms} ms after its deadline")

    def fifo(self, name="fifo"):
        """A FIFO in a directory of its own, removed after the test; `name`
        may hold directories, made as needed."""
        path = os.path.join(os.path.dirname(self.file(b"")), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path)
        return path

    def fifo_with_writer(self, name="fifo"):
        """A FIFO and a descriptor that writes it, open before any reader
        (a FIFO with no writer loads as an empty text): (path, fd)."""
        path = self.fifo(name)
        writer = os.open(path, os.O_RDWR)
        self.addCleanup(lambda: os.path.exists(f"/proc/self/fd/{writer}") and os.close(writer))
        return path, writer

    def assert_paste_mode_off(self, s):
        """At the interactive shell's prompt: no paste marker shows."""
        s.wait_prompt()
        assert_no_paste_markers(self, lambda: s.snapshot()[0], lambda line: s.shell(line), s.paste)
        s.keys("C-d")

    def assert_terminal_back(self, s):
        """After wux ended in an interactive shell: the modes as before, the
        shell's own screen (no status text of wux's, and its command line on
        the top row unless the rest of a flood, echoed, has scrolled it
        away), bracketed paste off."""
        self.assertTrue(s.stty_restored(), "terminal modes not restored")

        def shells_screen():
            rows = s.snapshot()[0]
            top = s.rest_until or rows[0].startswith("$ bash -c")
            return top and not any("[Insert]" in r or "[Normal]" in r for r in rows)
        s.wait_for(shells_screen, "the shell's screen")
        self.assert_paste_mode_off(s)

    def edit_and_quit(self, s):
        """Insert mode, a sequence that moves, types, splits and joins, then Esc and q."""
        s.enter_insert()
        for kind, value in EDIT_KEYS:
            getattr(s, kind)(value)
        # F5 is unbound: its code in the trace says that every key before it
        # has been read.
        s.keys("F5")
        s.wait_for(lambda: s.trace().endswith(b"\n269\n"), "the keys to be read")
        self.assert_quits_cleanly(s)
        self.assertNotIn(b"ERROR", s.trace())
        self.assertNotIn(b"runtime error", s.trace())

    def assert_quits_cleanly(self, s):
        """Esc (harmless in Normal mode), q: exit 0 with the terminal restored.
        Esc then q is Esc, then q, however close together they come."""
        s.keys("Escape")
        s.wait_mode("Normal")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored(), "terminal modes not restored")


def assert_no_paste_markers(test, rows, type_line, paste):
    """At a shell's prompt, cat -v shows a paste as the terminal sends it:
    with bracketed paste off, no ESC [ 2 0 0 ~ before it. rows() gives the
    screen's rows, type_line(text) types a line and its Enter, paste(data)
    pastes. cat is left running."""
    type_line("cat -v")
    poll(rows, lambda shown: any(r.startswith("$ cat -v") for r in shown),
         lambda shown: "cat to start:\n" + grid(shown))
    paste(b"pasted")
    type_line("")
    # The line echoed as it is typed, then as cat -v shows it.
    shown = poll(rows, lambda shown: sum(r.rstrip() == "pasted" for r in shown) == 2 or "200~" in "".join(shown),
                 lambda shown: "cat -v to show the paste:\n" + grid(shown))
    test.assertNotIn("200~", "".join(shown), grid(shown))


def digest(path):
    """The SHA-256 of a file's bytes, to tell that a case left it unchanged."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
