"""Files and loads: the command line, files of every shape (binary bytes, a
huge line, a million lines, none, a directory, an unreadable file, one too
large to hold) opened, edited and quit with the file on disk unchanged, and
streams that deliver late, slowly or never, with the keys typed meanwhile."""

import os
import signal
import subprocess
import unittest

from wuxtest import SANITIZED, WUX, WUX_HOOKED, Case, digest, memory_available, screen_rows


# The same sizes in every build: the load grows its text in place under the
# sanitizers too, and both files open in well under a second there.
BIG_LINE = 10_000_000
MANY_LINES = 1_000_000

BLANK = "blank"  # the first screen of an empty buffer


class CommandLine(Case):
    def test_no_arguments_opens_an_empty_buffer_silently(self):
        s = self.session()
        s.wait_screen(screen_rows(), cursor=(5, 0))
        self.assertEqual(s.trace(), b"")
        self.assert_quits_cleanly(s)

    def test_open_writes_the_start_trace_without_newline(self):
        for path, trace in [("missing.txt", b"starting editor openiing file missing.txt"),
                            ("", b"starting editor openiing file ")]:
            with self.subTest(path=path):
                s = self.session("open", path)
                s.wait_screen(screen_rows(), cursor=(5, 0))
                self.assertEqual(s.trace(), trace)
                self.assert_quits_cleanly(s)

    def test_other_forms_do_nothing(self):
        path = self.file(b"text\n")
        for args in [["open"], [path], ["open", path, path], ["OPEN", path], ["Open", path],
                     ["rm", path], ["open", path, "extra", "more"]]:
            with self.subTest(args=args):
                s = self.session(*args)
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(s.trace(), b"")
                self.assertTrue(s.stty_restored())
                rows, _ = s.snapshot()
                self.assertEqual(rows, [" " * 80] * 24, "nothing may be drawn")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"text\n")

    def test_the_usage_text_that_nothing_shows(self):
        # Nothing in wux calls it: the hooked wux writes it where its load
        # would begin, and ends.
        s = self.session("open", self.file(b"text\n"), binary=WUX_HOOKED, env={"WUX_TEST_HOOK": "usage"}, cols=120)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual([r.rstrip() for r in s.snapshot()[0][:9]], [
            "Usage:",
            "    wux open <path/to/file> // opens the specified file",
            "    wux rm <path/to/file> // deletes the specified file",
            "    wux new <path/to/file> // creates a new empty file at the specified path",
            "    wux mv <path/to/file> <new/path> // moves the specified file to the new path",
            "    wux cp <path/to/file> <new/path> // copies the specified file to the new path",
            "    wux len <path/to/file> // returns the length of the specified file",
            "    wux log // prints a list of all changes made to the file",
            ""])

    def test_no_terminal_input_exits_by_itself(self):
        s = self.session(stdin="/dev/null")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored())

    def test_without_a_terminal_at_all_the_editor_is_refused(self):
        # Standard output not a terminal: nothing could be drawn.
        r = subprocess.run([WUX], stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                           env={**os.environ, "TERM": "xterm"})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"wux: standard output is not a terminal\n")


class Files(Case):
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
        s = self.session("open", path, prefix="ulimit -v 100000; ")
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
        s = self.session("open", path, prefix="ulimit -v 40000; ")
        s.wait_row(0, "1    line 0 of a file")
        rows, _ = s.snapshot()
        self.assertEqual([r.rstrip() for r in rows[:23]],
                         [f"{i + 1:<5}" + lines[i].decode() for i in range(23)])
        self.edit_and_quit(s)


class Loads(Case):
    """Paths that never deliver, and pipes, as a user's shell gives them."""

    def test_paths_that_never_deliver_load_as_an_empty_text(self):
        for path in [self.fifo(), "/dev/tty"]:
            with self.subTest(path=path):
                s = self.in_shell("open", path)
                s.wait_screen(screen_rows(), cursor=(5, 0))
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(s.stty_restored())

    def test_a_pipe_with_a_writer_is_read_to_its_end(self):
        s = self.in_shell("open", "<(printf 'a\\nb\\n')", shell_words=True)
        s.wait_screen(screen_rows("1    a", "2    b"), cursor=(5, 0))
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)

    def test_ctrl_c_ends_a_load_that_waits_on_a_silent_writer(self):
        s = self.in_shell("open", "<(sleep 600)", shell_words=True)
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
        s = self.in_shell("open", fifo)
        s.wait_load_modes()
        s.type("iy")
        s.wait_for(lambda: s.unread_input() == 2, "the keys to wait in the terminal")
        os.write(writer, b"x\n")
        os.close(writer)
        s.wait_screen(screen_rows("1    yx", mode="Insert"), cursor=(6, 0))
        self.assert_quits_cleanly(s)

    def test_a_signal_during_a_load_leaves_no_typed_key_for_the_shell_and_the_start_trace_whole(self):
        s = self.in_shell("open", "<(sleep 600)", shell_words=True)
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


if __name__ == "__main__":
    unittest.main()
