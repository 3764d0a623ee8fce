"""wux in real terminal emulators, as a user meets it there: the emulator's
own key encodings (its application cursor and keypad modes on), its pastes
through the X selection, its window closed under wux, its window resized,
and the terminal it leaves to the shell.

    PYTHONPATH=tests/support WUX=build/release/wux WUX_EMULATOR=xterm python3 tests/emulator/test_emulators.py

Every case runs in the emulator that WUX_EMULATOR names (xterm,
rxvt-unicode, gnome-terminal, konsole, kitty or alacritty: emulators.py);
CTest runs each as a test of its own (ctest -L emulator).
"""

import os
import shutil
import signal
import tempfile
import time
import unittest

from wuxtest import SANITIZED, WUX, assert_no_paste_markers, gone, move, screen_rows, typed_trace
from wuxtest.emulators import EMULATORS
from wuxtest.random_sessions import WIDE, Oracle, codes, next_key, random_file, seeds, session_size
from wuxtest.xdriver import Display, add_keys, poll, read_cell, require

# run_wux.py, the program each emulator runs, is beside this file.
HERE = os.path.dirname(os.path.abspath(__file__))

# Keycodes of the keypad (Xvfb's keyboard, as a PC's): with NumLock off its
# Up, Down, Left, Right and Delete, with it on 8, 2, 4, 6 and the point.
NUM_LOCK, KP_UP, KP_LEFT, KP_RIGHT, KP_DOWN, KP_DELETE = 77, 80, 83, 85, 88, 91

EMULATOR = EMULATORS[os.environ.get("WUX_EMULATOR", "xterm")]


@unittest.skipIf(SANITIZED, "the emulator cases run once, in the optimised build")
class Emulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require(EMULATOR.program)
        cls.display = Display()
        add_keys(cls.display.env["DISPLAY"], list(WIDE))

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def open(self, data, cols=80, rows=24, **options):
        """wux on a file holding `data`, in the emulator, under run_wux.py;
        its first screen drawn."""
        e = self.start(cols, rows, data=data, **options)
        e.wait_row(rows - 1, "[Normal]")
        return e

    def start(self, cols=80, rows=24, data=None, **options):
        """wux in the emulator, under run_wux.py, on a file holding `data`,
        or (data None) on a FIFO whose writer is self.writer."""
        self.files = tempfile.mkdtemp(prefix="wux-emulated-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.path = os.path.join(self.files, "file.txt")
        if data is None:
            os.mkfifo(self.path)
            self.writer = os.open(self.path, os.O_RDWR)  # a writer before wux opens it
            self.addCleanup(lambda: os.path.exists(f"/proc/self/fd/{self.writer}") and os.close(self.writer))
        else:
            with open(self.path, "wb") as f:
                f.write(data)
        self.record = os.path.join(self.files, "record")
        os.mkdir(self.record)
        # An emulator that gives no DECRQM answer leaves a shell behind wux,
        # where cat -v shows what a paste sends.
        shell = [] if EMULATOR.answers_decrqm else ["--shell"]
        e = EMULATOR(self.display, ["python3", os.path.join(HERE, "run_wux.py"), *shell, self.record, WUX, "open",
                                    self.path], cols=cols, rows=rows, **options)
        self.addCleanup(self.end, e)
        return e

    def end(self, e):
        """Ends the emulator and what it ran, and fails if wux outlived it."""
        wux, parent = self.recorded("pid"), self.recorded("parent")
        e.close()
        left = [int(p) for p in (wux, parent) if p and not gone(int(p))]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        if wux and int(wux) in left:
            self.fail(f"wux {int(wux)} still running after its emulator ended")

    def recorded(self, name):
        try:
            with open(os.path.join(self.record, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_recorded(self, name, timeout=10):
        return poll(lambda: self.recorded(name), lambda v: v is not None, lambda _: f"run_wux.py to record {name}",
                    timeout)

    def trace(self):
        return self.recorded("trace") or b""

    def wait_trace(self, want):
        return poll(self.trace, lambda got: got == want,
                    lambda got: f"{EMULATOR.name} trace mismatch\nwant: {want!r}\ngot:  {got!r}")

    def start_trace(self):
        return b"starting editor openiing file " + self.path.encode()

    def enter_insert(self, e):
        e.type("i")
        e.wait_row(e.rows - 1, "[Insert]")

    # ---------- the cases ----------

    def test_the_screen_reader_tells_the_smallest_glyphs_from_blanks(self):
        # The glyphs with the least ink, beside blanks and beside letters, as
        # the emulator draws them, read back as they are; and each as a glyph
        # drawn a little otherwise would be (its gray a third lighter, or
        # darker), read as itself or as "?", never as a blank or as another
        # glyph. (GNOME Terminal's ~ has six dark pixels, as many as it
        # differs from a blank by: once drawn a little lighter, every ~ of a
        # run was read as a blank.)
        small = "~.,`'-_"
        text = " ".join(small) + "  " + " ".join(f"a{g}b" for g in small)
        show = f"import sys, time; sys.stdout.write({text!r}); sys.stdout.flush(); time.sleep(600)"
        e = EMULATOR(self.display, ["python3", "-c", show], cols=80, rows=3)
        self.addCleanup(e.close)
        # (The cursor stands behind the text: a window without the focus, as
        # Konsole's may be, draws it hollow.)
        poll(lambda: e.read_picture()[0][0][:len(text)], lambda row: row == text, lambda row: f"read {row!r}")
        _, _, grays = e.glyph_table()
        for glyph in small:
            for what, gray in [("lighter", bytes(v + (255 - v) // 3 for v in grays[glyph])),
                               ("darker", bytes(v - v // 3 for v in grays[glyph]))]:
                with self.subTest(glyph=glyph, drawn=what):
                    self.assertIn(read_cell(gray, grays), (glyph, "?"))

    def test_the_first_screen_and_the_keys_as_the_emulator_sends_them(self):
        e = self.open(b"abc\ndef\n")
        e.wait_screen(screen_rows("1    abc", "2    def"), cursor=(5, 0))
        # wux runs with the TERM the emulator sets, not one it inherited.
        self.assertEqual(self.wait_recorded("term").decode(), e.term)
        self.enter_insert(e)
        # The emulator encodes each key its own way (xterm: Home ESC O H, End
        # ESC O F; rxvt-unicode: ESC [ 7 ~, ESC [ 8 ~), and the terminal
        # description says which: the trace is the same in both.
        e.keys("Down", "Right", "Home", "End", "Prior", "Delete", "BackSpace", "Left", "Up")
        self.wait_trace(self.start_trace() + move(1, 0) + move(1, 1) + b"262\n360\n339\n" + move(1, 0) +
                        move(0, 3) + move(0, 3))
        e.wait_screen(screen_rows("1    abc", "2    f", mode="Insert"), cursor=(8, 0))

    def test_the_keypads_enter_splits_the_line_as_enter_does(self):
        # With NumLock off, in keypad-transmit mode (which wux turns on),
        # xterm, rxvt-unicode and GNOME Terminal send ESC O M for it, kitty
        # and Konsole CR, alacritty LF: Enter, with Enter's trace, in all.
        e = self.open(b"abcdef\n")
        self.enter_insert(e)
        e.keys("Right", "Right", "KP_Enter")
        self.wait_trace(self.start_trace() + move(0, 1) + move(0, 2) + move(1, 0))
        e.wait_screen(screen_rows("1    ab", "2    cdef", mode="Insert"), cursor=(5, 1))

    def test_the_keypads_arrows_and_delete_with_numlock_off_and_its_digits_with_numlock_on(self):
        # The keypad's keys as the keyboard sends them (keycodes) and its
        # real NumLock key. With NumLock off the keypad's arrows move and its
        # Delete deletes, as the main block's do (rxvt-unicode sends the
        # VT100 keypad's ESC O x, r, t, v and n for them, the others the
        # cursor keys' sequences); with NumLock on they are digits.
        e = self.open(b"abcdef\nghi\n")
        self.enter_insert(e)
        e.keycodes(KP_RIGHT, KP_RIGHT, KP_DOWN, KP_LEFT, KP_UP, KP_DELETE)
        self.wait_trace(self.start_trace() + move(0, 1) + move(0, 2) + move(1, 2) + move(1, 1) + move(0, 1))
        e.wait_screen(screen_rows("1    acdef", "2    ghi", mode="Insert"), cursor=(6, 0))
        e.keycodes(NUM_LOCK)
        try:
            e.keycodes(KP_UP, KP_DOWN, KP_LEFT, KP_RIGHT, KP_DELETE)
        finally:
            e.keycodes(NUM_LOCK)
        self.wait_trace(self.start_trace() + move(0, 1) + move(0, 2) + move(1, 2) + move(1, 1) + move(0, 1) +
                        typed_trace(b"8246.", 0, 1))
        e.wait_screen(screen_rows("1    a8246.cdef", "2    ghi", mode="Insert"), cursor=(11, 0))

    def test_a_paste_is_text_in_insert_mode_and_nothing_in_normal_mode_and_a_key_behind_it_acts(self):
        e = self.open(b"xyz\n")
        # ESC, q and i are text; CR and LF are one Enter each. What reaches
        # wux is what the emulator makes of the paste (its pasted()): the
        # ESC as it is, as a blank, as U+241B, or dropped.
        paste = b"a\x1bq\ri\nb"
        sent = e.pasted(paste)
        e.paste(paste, then="i")  # Normal mode: nothing, then i acts
        e.wait_row(23, "[Insert]")
        e.wait_screen(screen_rows("1    xyz", mode="Insert"), cursor=(5, 0))
        self.assertEqual(self.trace(), self.start_trace())
        e.paste(paste, then="Z")  # Insert mode: text, then Z typed behind it
        self.wait_trace(self.start_trace() + typed_trace(sent + b"Z"))
        oracle = Oracle(self.path, 24, 80)
        try:
            oracle.keys([ord("i")])
            oracle.paste(sent)
            oracle.keys([ord("Z")])
            rows, cursor = oracle.screen()
        finally:
            oracle.close()
        e.wait_screen(rows, cursor=cursor)

    def test_esc_leaves_insert_mode_well_inside_curses_default_delay(self):
        # No ESCDELAY is set: what guards that wux's 50 ms delay is in force
        # rather than curses' second is a bound that a loaded machine cannot
        # miss and a delay of 1 s cannot meet. Not a speed target.
        e = self.open(b"abc\n")
        self.enter_insert(e)
        begin = time.monotonic()
        e.keys("Escape")
        e.wait_row(23, "[Normal]")
        self.assertLess(time.monotonic() - begin, 0.9)

    def test_closing_the_window_ends_wux_with_its_trace_whole(self):
        e = self.open(b"abc\n")
        self.enter_insert(e)
        e.type("x")
        want = self.start_trace() + typed_trace(b"x")
        self.wait_trace(want)
        pid = int(self.wait_recorded("pid"))
        e.close_window()
        # The terminal gone (input ends: status 0) or SIGHUP first (a death
        # by it), whichever comes first: both are documented.
        how = int(self.wait_recorded("how"))
        self.assertIn(how, (0, -signal.SIGHUP))
        self.assertEqual(self.trace(), want)
        self.assertTrue(gone(pid), "wux left running")
        poll(e.ended, lambda ended: ended, lambda _: f"{EMULATOR.name} to end")

    def test_after_q_and_after_sigterm_the_terminal_is_the_shells_again(self):
        for ending in ["q", "SIGTERM"]:
            with self.subTest(ending=ending):
                e = self.open(b"abc\n")
                if ending == "q":
                    e.type("q")
                else:
                    os.kill(int(self.wait_recorded("pid")), signal.SIGTERM)
                how = int(self.wait_recorded("how"))
                self.assertEqual(how, 0 if ending == "q" else -signal.SIGTERM)
                self.assertEqual(self.wait_recorded("stty.after"), self.recorded("stty.before"))
                # The alternate screen left: the shell's screen as it was.
                e.wait_screen(["the shell's screen before wux"])
                self.wait_recorded("ready")
                if EMULATOR.answers_decrqm:
                    # Mode 2004 (bracketed paste) is reset (2), and a paste
                    # comes without its markers.
                    self.assertEqual(self.recorded("decrqm"), b"\x1b[?2004;2$y")
                    e.paste(b"pasted")
                    e.keys("Return")
                    self.assertEqual(self.wait_recorded("pasted"), b"pasted\r", "a paste without markers")
                else:
                    self.assertEqual(self.recorded("decrqm"), b"", f"{EMULATOR.name} answers DECRQM after all")
                    self.assert_paste_mode_off(e)
                self.end(e)

    def assert_paste_mode_off(self, e):
        """In the shell run_wux.py leaves: no paste marker shows."""
        e.wait_row(1, "$ ")

        def type_line(line):
            if line:
                e.type(line)
            e.keys("Return")
        assert_no_paste_markers(self, lambda: e.screen()[0], type_line, e.paste)

    def test_a_long_load_leaves_nothing_on_the_shells_screen(self):
        # A FIFO that holds its text back: the progress line shows on the
        # shell's screen (the editor's never does meanwhile), and after q
        # the shell's screen is as it was, with nothing of the line.
        e = self.start()
        e.wait_row(1, f"reading {self.path}: 0 B"[:e.cols - 1])  # cut to the window, as wux cuts it
        self.assertFalse(any("[Normal]" in r for r in e.screen()[0]), e.screen()[0])
        os.write(self.writer, b"a line\n")
        os.close(self.writer)
        e.wait_row(e.rows - 1, "[Normal]")
        e.type("q")
        self.assertEqual(int(self.wait_recorded("how")), 0)
        e.wait_screen(["the shell's screen before wux"])

    def test_a_resize_refits_the_view_as_a_full_redraw_shows_it(self):
        lines = [b"line %02d of a text long enough to reach past a narrow screen's edge" % i for i in range(40)]
        e = self.open(b"\n".join(lines) + b"\n")
        self.enter_insert(e)
        e.keys(*["Down"] * 30)
        e.keys(*["Right"] * 60)
        # Each move's trace shows the view as it was before the move.
        self.wait_trace(self.start_trace() + b"".join(move(i, 0, 0, max(0, i - 22)) for i in range(1, 31)) +
                        b"".join(move(30, c, 0, 9) for c in range(1, 61)))
        xoff, yoff = 0, 9
        for cols, rows in [(60, 20), (80, 24)]:
            e.resize(cols, rows)
            xoff, yoff = refit(60, 30, cols, rows, xoff, yoff)
            want = []
            for r in range(rows):
                i = yoff + r
                want.append("%-5d" % (i + 1) + lines[i].decode()[xoff:xoff + cols - 5] if i < len(lines) else "")
            want[-1] = "[Insert]" + want[-1][8:]
            e.wait_screen(want, cursor=(60 - xoff + 5, 30 - yoff))

    def test_random_sessions_show_what_the_reference_editor_shows(self):
        # After every 20 keys, and right after each Alt key (a byte from 160
        # up, which the next key typed on its row would draw again), the
        # emulator's screen and cursor cell, as the terminal shows them, are
        # the reference editor's screen for the same file, size and keys, as
        # a redraw shows it: a fault of wux's drawing and a disagreement
        # between curses' picture and the terminal's both fail.
        for seed in seeds():
            with self.subTest(seed=seed):
                self.random_session(seed)

    def random_session(self, seed, keys=300, every=20):
        rows, cols, rng = session_size(seed)
        data = random_file(rng, rows, cols)
        e = self.open(data, cols=cols, rows=rows, eight_bit=True)
        oracle = Oracle(self.path, rows, cols)
        try:
            since, pending, previous = [], [], None
            self.same_screens(e, oracle, seed, since)
            for step in range(1, keys + 1):
                kind, what = next_key(rng, oracle.state(), previous, e.eight_bit_meta)
                if kind == "paste":
                    if pending:
                        e.keys(*pending)
                        pending = []
                    insert = oracle.state()[4]
                    e.paste(what)
                    if insert:
                        oracle.paste(e.pasted(what))
                    since.append(("paste", what))
                else:
                    pending.append(what)
                    oracle.keys(codes(what))
                    since.append(what)
                previous = what
                if step % every == 0 or step == keys or (kind == "key" and what.startswith("alt+")):
                    if pending:
                        e.keys(*pending)
                        pending = []
                    self.same_screens(e, oracle, seed, since)
                    since = []
        finally:
            oracle.close()
        self.end(e)

    def same_screens(self, e, oracle, seed, since):
        rows, cursor = oracle.screen()
        try:
            e.wait_screen(rows, cursor=cursor)
        except AssertionError as failure:
            raise AssertionError(f"seed {seed}, {e.cols}x{e.rows}; the keys since the screen that last matched: "
                                 f"{since}\nthe emulator's screen and the reference's:\n{failure}") from None


def refit(x, y, cols, rows, xoff, yoff):
    """The view after a resize, as wux's bounds place it."""
    if cols + xoff < x + 8:
        xoff = x + 8 - cols
    if xoff > 0 and x < xoff + 3:
        xoff = max(0, x - 3)
    if rows + yoff < y + 3:
        yoff = y + 3 - rows
    if y >= 3 and y - 3 < yoff:
        yoff = y - 3
    return xoff, yoff


if __name__ == "__main__":
    unittest.main()
