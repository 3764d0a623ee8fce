"""Bad input, hostile terminals, loads that never deliver, input that ends,
and signals: each case checks the exit status and that the terminal modes
are restored; the cases that open a file also check that it is unchanged on
disk."""

import hashlib
import os
import random
import re
import shutil
import signal
import tempfile
import time
import unittest

from wuxterm import BEFORE_WUX, SANITIZED, WUX, WUX_HOOKED, Case, cols_for, move, screen_rows

# The same sizes in every build: the load grows its text in place under the
# sanitizers too, and both files open in well under a second there.
BIG_LINE = 10_000_000
MANY_LINES = 1_000_000

BLANK = "blank"  # the first screen of an empty buffer

EDIT_KEYS = [("type", "ab"), ("keys", "Right"), ("keys", "Down"), ("keys", "Left"), ("keys", "Enter"),
             ("type", "c"), ("keys", "BSpace"), ("keys", "BSpace"), ("keys", "DC"), ("keys", "Up")]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Row(Case):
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


class Files(Row):
    def open_and_edit(self, path, expect_rows=None):
        """Opens `path`, checks the first screen (row prefixes, or BLANK for an
        empty buffer), edits, quits, and checks the file is unchanged."""
        before = digest(path) if os.path.isfile(path) else None
        s = self.session("open", path)
        s.first_screen(timeout=60)
        rows, _ = s.snapshot()
        if expect_rows is BLANK:
            self.assertEqual([r.strip() for r in rows[:-1]], [""] * (len(rows) - 1), "an empty buffer")
        else:
            for i, prefix in enumerate(expect_rows or []):
                self.assertTrue(rows[i].startswith(prefix), f"row {i}: {rows[i]!r}")
        self.edit_and_quit(s)
        if before is not None:
            self.assertEqual(digest(path), before, "the file on disk changed")
        return s

    def test_binary_file(self):
        with open(WUX, "rb") as f:
            data = f.read()
        path = self.file(data, "wux-copy")
        # The first row starts with its gutter, unless the first line holds
        # a carriage return, which curses draws as a move to the row's start
        # (the rest of the line then stands over the gutter).
        first = next(line for line in data.split(b"\n") if line)
        self.open_and_edit(path, ["" if b"\r" in first else "1    "])

    def test_zero_and_high_bytes(self):
        path = self.file(b"a\x00b\n" + bytes(range(128, 256)) + b"\n")
        self.open_and_edit(path, ["1    a^@b", "2    "])

    def test_one_huge_line(self):
        path = self.file(b"x" * BIG_LINE + b"\n")
        self.open_and_edit(path, ["1    " + "x" * 75])

    def test_a_million_empty_lines(self):
        # Nothing but blank lines: an empty buffer.
        path = self.file(b"\n" * MANY_LINES)
        self.open_and_edit(path, BLANK)

    def test_any_line_ends_or_none_open_edit_and_quit(self):
        for data, rows in [(b"no final newline", ["1    no final newline"]),
                           (b"crlf\r\nlines\r\n", ["1    crlf", "2    lines"]),
                           (b"cr\ronly\r", ["only cr"]),  # curses moves to the row's start
                           (b"", BLANK)]:
            with self.subTest(data=data):
                self.open_and_edit(self.file(data), rows)

    def test_dev_null_and_a_directory(self):
        self.open_and_edit("/dev/null", BLANK)
        d = self.file(b"", "x")
        self.open_and_edit(os.path.dirname(d), BLANK)

    def test_path_with_spaces_and_non_ascii_bytes(self):
        d = os.path.dirname(self.file(b""))
        path = os.path.join(os.fsencode(d), b"a name with spaces \xc3\xa9\xff.txt")
        with open(path, "wb") as f:
            f.write(b"inside\n")
        s = self.open_and_edit(os.fsdecode(path), ["1    inside"])
        self.assertTrue(s.trace().startswith(b"starting editor openiing file " + path))

    def test_unreadable_file(self):
        path = self.file(b"secret\n")
        os.chmod(path, 0)
        os.chmod(os.path.dirname(path), 0o755)
        # Root reads every file: as root, run wux as nobody.
        runner = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups") if os.geteuid() == 0 else ()
        s = self.session("open", path, runner=runner)
        s.first_screen()
        rows, _ = s.snapshot()
        self.assertEqual(rows[0].strip(), "", "an unreadable file opens as an empty buffer")
        self.edit_and_quit(s)
        os.chmod(path, 0o600)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"secret\n")

    def test_a_file_too_large_for_a_text_is_refused_before_it_is_read(self):
        # 5 GiB, sparse: reading it would take many seconds and gigabytes.
        path = self.file(b"")
        os.truncate(path, 5 << 30)
        s = self.session("open", path)
        self.assertEqual(s.wait_exit(timeout=5), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(f"\nwux: {path}: 4 GiB or more, the most wux holds\n".encode()),
                        s.trace()[-200:])

    @unittest.skipIf(SANITIZED, "2 GiB read under the sanitizers takes minutes and twice the memory")
    def test_a_line_longer_than_a_line_holds_is_refused_with_its_name(self):
        # One line of 2 GiB (a sparse file of zero bytes): the editor counts
        # a line's columns in a signed 32-bit field. Refused once the text is
        # counted, before any line is made. (Both sides of this limit and of
        # the count of lines, made small, are load_test's: 2^31 lines would
        # take a text of 4 GiB.)
        if memory_available() < 4 << 30:
            self.skipTest("a line of 2 GiB needs 4 GiB of memory free")
        path = self.file(b"")
        os.truncate(path, 1 << 31)
        s = self.session("open", path)
        self.assertEqual(s.wait_exit(timeout=60), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(f"\nwux: {path}: a line of 2 GiB or more, the most wux holds\n".encode()),
                        s.trace()[-200:])

    @unittest.skipIf(SANITIZED, "the sanitizers need more address space than the limit leaves")
    def test_memory_that_runs_out(self):
        path = self.file((b"y" * 99 + b"\n") * 600_000)
        # 60 MB of text and its lines do not fit in 100 MB of address space.
        s = self.session("open", path, shell_prefix="ulimit -v 100000; ")
        status = s.wait_exit(timeout=60)
        self.assertEqual(status, 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"wux: out of memory\n"), s.trace()[-200:])

    @unittest.skipIf(SANITIZED, "the sanitizers need more address space than the limit leaves")
    def test_memory_without_large_mappings(self):
        # 40 MB of address space leaves no room for the large mappings that
        # the text and its lines are carved from: both come from malloc, and
        # the file loads whole all the same.
        lines = [b"line %d of a file loaded without the arena" % i for i in range(30_000)]
        path = self.file(b"\n".join(lines) + b"\n")
        s = self.session("open", path, shell_prefix="ulimit -v 40000; ")
        s.wait_row(0, "1    line 0 of a file")
        rows, _ = s.snapshot()
        self.assertEqual([r.rstrip() for r in rows[:23]],
                         [f"{i + 1:<5}" + lines[i].decode() for i in range(23)])
        self.edit_and_quit(s)


class Terminals(Row):
    def test_every_size_down_to_one_cell_opens_edits_and_quits(self):
        text = b"".join(b"line %d with some more text to scroll sideways\n" % i for i in range(40))
        path = self.file(text)
        for rows, cols in [(1, 1), (2, 10), (4, 20), (5, 5), (6, 11), (300, 100)]:
            with self.subTest(size=(rows, cols)):
                s = self.session("open", path, rows=rows, cols=cols)
                s.first_screen()
                # The cursor on the first line's first byte, or, where that
                # lies off the screen, after the status text. (A single cell
                # is the bottom-right corner, where the terminal's cursor
                # waits to wrap once written.)
                if (rows, cols) != (1, 1):
                    s.wait_screen(cursor=(5, 0) if cols > 5 else (min(8, cols - 1), rows - 1))
                self.edit_and_quit(s)
                self.assertEqual(digest(path), hashlib.sha256(text).hexdigest())

    def test_where_the_view_cannot_hold_the_cursor_it_stands_after_the_status_text(self):
        # On a screen too small for the view's bounds the placement of the
        # cursor is refused, and the terminal's cursor stays where the
        # drawing left it: after the status text, or in the last column of a
        # screen narrower than it.
        path = self.file(b"".join(b"line %d with some more text to scroll sideways\n" % i for i in range(40)))
        for rows, cols, keys, cursor in [(5, 5, [], (4, 4)), (2, 10, ["Down"] * 4, (8, 1)),
                                         (1, 40, ["Down"] * 4, (8, 0))]:
            with self.subTest(size=(rows, cols), keys=keys):
                s = self.start("open", path, rows=rows, cols=cols, insert=bool(keys))
                s.keys(*keys)
                s.wait_for(lambda: s.trace().count(b"\n") == len(keys), "the moves")
                s.wait_screen(cursor=cursor)

    def test_without_an_alternate_screen_the_prompt_comes_back_on_a_clean_line(self):
        # Also after the screen grew: the way out's bytes go to the bottom
        # row of the size the screen has now.
        for term, grown in [("vt100", False), ("vt220", False), ("linux", False), ("vt100", True)]:
            with self.subTest(term=term, grown=grown):
                s = self.start(interactive=True, env={"TERM": term}, rows=10 if grown else 24)
                if grown:
                    s.resize(24, 80)
                    s.wait_row(23, "[Normal]")
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                s.wait_for(lambda: s.snapshot()[0][-1].rstrip() == "$", "the prompt on the bottom row")
                self.assertFalse(any("ormal]" in r for r in s.snapshot()[0]), s.snapshot()[0])

    def test_resizes_while_typing_in_both_modes(self):
        rng = random.Random(7)
        s = self.session("open", self.file(b"first line\nsecond line\n"))
        s.first_screen()
        typed = 0
        for round_ in range(30):
            s.resize(rng.randint(1, 60), rng.randint(1, 200))
            if round_ % 10 == 0:
                s.type("i")
            s.type("z")
            typed += 1
            s.resize(rng.randint(1, 60), rng.randint(1, 200))
            if round_ % 10 == 9:
                s.keys("Escape")
        s.resize(24, 80)
        s.keys("Escape")
        # Which z went in depends on how the keys and resizes interleave, and
        # the view may stay scrolled from a narrow phase. Every z that went in
        # was traced (122) and went into line 0 ahead of its text; the row
        # shows the end of that line from the view's first byte, and row 1
        # the same part of its own line.
        s.wait_mode("Normal")
        rows, _ = s.snapshot()
        self.assertTrue(rows[0].startswith("1    ") and rows[1].startswith("2    "), rows[:2])
        line0 = "z" * s.trace().count(b"122\n") + "first line"
        first, second = rows[0][5:].rstrip(), rows[1][5:].rstrip()
        self.assertTrue(first and line0.endswith(first), (line0, first))
        xoff = len(line0) - len(first)
        self.assertEqual(second, "second line"[xoff:])
        self.assertNotIn(b"410", s.trace())
        self.assert_quits_cleanly(s)


class Input(Case):
    def test_a_pipe_that_closes(self):
        # Input that ends ends wux, after what came: a key, or a paste that
        # the end cut short, whose bytes are text as a whole paste's are.
        for sent, trace in [(b"ix", b"120\nln: 0, col: 0" + move(0, 1)),
                            (b"i\x1b[200~ab", b"97\nln: 0, col: 0" + move(0, 1) + b"98\n" + move(0, 2))]:
            with self.subTest(sent=sent):
                fifo = self.fifo()
                s = self.session(stdin=fifo)
                with open(fifo, "wb") as w:
                    w.write(sent)
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_restored())
                self.assertEqual(s.trace(), trace)

    def test_a_burst_equals_the_same_keys_sent_slowly(self):
        rng = random.Random(2026)
        names = ["Enter", "Left", "Right", "Up", "Down", "BSpace", "DC"]
        keys = [rng.choice(names) if rng.random() < 0.4 else rng.choice("abcdefgh") for _ in range(20000)]
        batch = 500
        sentinel = "F5"  # unbound: traced as its code, changes nothing
        seq = []
        for i in range(0, len(keys), batch):
            seq += keys[i:i + batch] + [sentinel]
        path = self.file(b"one\ntwo\nthree\n")

        fast = self.start("open", path, insert=True)
        for i in range(0, len(seq), 4000):  # a few send-keys calls, no waiting
            fast.tmux("send-keys", "-t", fast.target, *seq[i:i + 4000])
        n = len(keys) // batch
        fast.wait_for(lambda: fast.trace().split(b"\n").count(b"269") == n, "the burst to be read", timeout=120)

        slow = self.start("open", path, insert=True)
        done = 0
        for i in range(0, len(seq), batch + 1):
            slow.tmux("send-keys", "-t", slow.target, *seq[i:i + batch + 1])
            done += 1
            slow.wait_for(lambda: slow.trace().split(b"\n").count(b"269") == done, "a batch to be read", timeout=60)

        self.assertEqual(fast.trace(), slow.trace())
        self.assertEqual(fast.snapshot(), slow.snapshot())


class Signals(Case):
    def test_each_signal_restores_the_terminal_and_ends_by_itself(self):
        # The shell shows a death by signal N as status 128 + N.
        for sig in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]:
            with self.subTest(signal=sig.name):
                s = self.start("open", self.file(b"text\n"), interactive=True, insert=True)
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
        s = self.start("open", self.file(b"text\n"), interactive=True, insert=True, shell_prefix="ulimit -c 0; ",
                       runner=("python3", "-c", self.PARENT, how), **kw)
        s.type("x")
        s.wait_row(0, "1    xtext")
        hurt(s)
        s.wait_for(lambda: os.path.exists(how + ".tmp"), "wux to end")
        s.wait_exit()
        with open(how + ".tmp") as f:
            return s, int(f.read())

    def assert_terminal_back(self, s):
        """The modes as before, the shell's own screen, bracketed paste off."""
        self.assertTrue(s.stty_restored(), "terminal modes not restored")
        rows = s.snapshot()[0]
        self.assertTrue(rows[0].startswith("$ bash -c"), rows[:2])
        self.assertFalse(any("[Insert]" in r for r in rows), rows)
        self.assert_paste_mode_off(s)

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
        s = self.session("open", self.file(b"text\n"), interactive=True, env={"WUX_TEST_HOOK": "signal-before-load:15"},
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


class Loads(Case):
    """Paths that never deliver, and pipes, as a user's shell gives them."""

    def test_paths_that_never_deliver_load_as_an_empty_text(self):
        for path in [self.fifo(), "/dev/tty"]:
            with self.subTest(path=path):
                s = self.session("open", path, interactive=True)
                s.wait_screen(screen_rows(), cursor=(5, 0))
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_restored())

    def test_a_pipe_with_a_writer_is_read_to_its_end(self):
        s = self.session("open", "<(printf 'a\\nb\\n')", interactive=True, raw_args=True)
        s.wait_screen(screen_rows("1    a", "2    b"), cursor=(5, 0))
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)

    def test_ctrl_c_ends_a_load_that_waits_on_a_silent_writer(self):
        s = self.session("open", "<(sleep 600)", interactive=True, raw_args=True)
        s.wait_load_modes()
        # Keys typed while the load waits are not echoed (and none that a
        # temporary directory's name can hold).
        s.type("iY%")
        s.keys("C-c")
        self.assertEqual(s.wait_exit(timeout=3), 128 + signal.SIGINT)
        self.assertTrue(s.stty_restored())
        self.assertNotIn("Y%", "\n".join(s.snapshot()[0]))

    def test_keys_typed_during_a_load_reach_the_editor_after_it(self):
        # The FIFO has a writer before wux opens it (one with none loads as
        # empty); the text comes only once the keys are typed.
        fifo, writer = self.fifo_with_writer()
        s = self.session("open", fifo, interactive=True)
        s.wait_load_modes()
        s.type("iy")
        s.wait_for(lambda: s.unread_input() == 2, "the keys to wait in the terminal")
        os.write(writer, b"x\n")
        os.close(writer)
        s.wait_screen(screen_rows("1    yx", mode="Insert"), cursor=(6, 0))
        self.assert_quits_cleanly(s)

    def test_a_long_load_shows_how_far_it_has_come_and_leaves_nothing_of_it(self):
        # A FIFO written in steps: the line shows how much has come (no size
        # is known), and is gone once the first screen is up and after q;
        # the trace is what a load without the line writes.
        fifo, writer = self.fifo_with_writer()
        s = self.session("open", fifo, interactive=True, cols=cols_for(f"$ wux open {fifo}: 0 B"))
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
        s = self.session("open", fifo, interactive=True)
        line = f"reading {fifo}: 0 B"
        self.assertGreater(len(line), s.cols)
        s.wait_for(lambda: line[:s.cols - 1] + " " in s.snapshot()[0], "the progress line, cut short")
        os.write(writer, b"text\n")
        os.close(writer)
        s.first_screen()
        self.assert_quits_cleanly(s)

    def test_a_signal_during_a_load_leaves_no_typed_key_for_the_shell_and_the_start_trace_whole(self):
        s = self.session("open", "<(sleep 600)", interactive=True, raw_args=True)
        s.wait_load_modes()
        leak = os.path.join(s.dir, "LEAK")
        s.type(f"touch {leak}")
        s.keys("Enter")
        s.wait_for(lambda: s.unread_input() == len(f"touch {leak}") + 1, "the keys to wait in the terminal")
        os.kill(s.wux_pid(), signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertTrue(s.stty_restored())
        marker = os.path.join(s.dir, "marker")
        s.shell(f"touch {marker}")
        s.wait_for(lambda: os.path.exists(marker), "the shell to run a command")
        self.assertFalse(os.path.exists(leak), "keys typed during the load ran in the shell")
        self.assertRegex(s.trace(), rb"\Astarting editor openiing file /dev/fd/[0-9]+\Z")


def memory_available():
    with open("/proc/meminfo") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:"))


class ProgressLine(Case):
    """The line a long load shows stands on the shell's screen only, and
    nothing of it stays there whatever ends wux. Each session records all
    that reaches the pane, and starts on a shell's screen of one line. wux
    runs as wux_hooked, recording the deadlines given up at: the erase never
    needs its bound on the wait for a line under way (a thread that writes a
    line takes microseconds)."""

    def session(self, *args, env=None, **kw):
        record = self.deadlines()
        s = super().session(*args, binary=WUX_HOOKED, env={**(env or {}), **record.env}, **kw)
        s.deadlines = record
        return s

    def load_that_shows_the_line(self, hook=None):
        """wux on a FIFO whose writer holds the text back until the line
        shows; the editor's screen never shows meanwhile. Then the text
        comes and the load ends."""
        fifo, writer = self.fifo_with_writer()
        s = self.session("open", fifo, recorded=True, env={"WUX_TEST_HOOK": hook} if hook else None,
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
        s = self.session("open", fifo, recorded=True, cols=cols_for(f"reading {fifo}: 000 B"))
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
        s = self.session("open", fifo, recorded=True, cols=cols_for(f"reading {fifo}: 0 B"))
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
        s = self.session("open", path, recorded=True, runner=("taskset", "-c", str(core)))
        s.wait_row(23, "[Normal]", timeout=120)
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assert_nothing_left(s)

    def test_ctrl_c_ends_a_stream_that_never_ends(self):
        s = self.session("open", "/dev/zero", recorded=True)
        s.wait_for(lambda: re.match(r"reading /dev/zero: [0-9.]+ [kMG]B", s.snapshot()[0][1]), "the line to count")
        s.keys("C-c")
        self.assertEqual(s.wait_exit(), 128 + signal.SIGINT)
        self.assertTrue(s.stty_restored())
        self.assert_nothing_left(s)

    @unittest.skipIf(SANITIZED, "4 GiB read under the sanitizers takes minutes and twice the memory")
    def test_a_stream_that_passes_what_a_text_holds_is_refused_with_its_name(self):
        if memory_available() < 6 << 30:
            self.skipTest("reading /dev/zero to 4 GiB needs 6 GiB of memory free")
        s = self.session("open", "/dev/zero", recorded=True)
        self.assertEqual(s.wait_exit(timeout=120), 1)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"\nwux: /dev/zero: 4 GiB or more, the most wux holds\n"),
                        s.trace()[-200:])
        self.assert_nothing_left(s)


class UnusableTerminals(Case):
    def test_a_terminal_that_cannot_address_the_cursor_is_refused(self):
        for term, named in [("dumb", b'"dumb"'), ("no-such-terminal", b'"no-such-terminal"'), (None, b"TERM")]:
            with self.subTest(term=term):
                prefix = "unset TERM; " if term is None else f"TERM={term} "
                s = self.session("open", "notes.txt", shell_prefix=prefix)
                self.assertEqual(s.wait_exit(), 1)
                self.assertTrue(s.stty_restored())
                lines = s.trace().split(b"\n")
                self.assertEqual(lines[0], b"starting editor openiing file notes.txt")
                self.assertTrue(lines[1].startswith(b"wux: ") and named in lines[1], lines)
                self.assertEqual(lines[2:], [b""], "one line of its own")
                self.assertEqual(s.snapshot()[0], [" " * 80] * 24, "nothing may be drawn")


if __name__ == "__main__":
    unittest.main()
