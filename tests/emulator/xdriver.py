"""Drive wux in real terminal emulators on a private X display.

A private Xvfb display, an emulator on it (xterm or rxvt-unicode) running
wux on a file under run_wux.py (which records what a user's shell would
see: the modes before and after, how wux ended, the trace), keys sent
through the X server (xdotool, XTEST, as a keyboard types them), pastes
through the X selection (xclip holds it, the emulator pastes it on
Shift+Insert), and the screen read back:

- xterm writes its own screen (print-immediate, bound to Pause, a key that
  wux never sees);
- rxvt-unicode has no such action: its window is read from a screenshot
  (xwd), cell by cell, against the glyphs it drew for every printable
  character in a bitmap font (6x13, from xfonts-base).

The cursor cell comes from the screenshot in both: the focused block cursor
is the one cell drawn in reverse. Everything waits on conditions, and every
process started here is ended by its pid.
"""

import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from wuxterm import TIMEOUT, poll, wait_screen  # noqa: E402
FONT = "6x13"
PROGRAMS = ["Xvfb", "xdotool", "xclip", "xwd", "xwininfo"]


def require(*programs):
    """Fails (not skips) when a program the cases need is missing."""
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise AssertionError("missing programs: " + " ".join(missing) + " (./dev test installs them as root)")


def end_process(p):
    """Ends a process this driver started, by its pid, and reaps it."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def close_window(display, window):
    """Sends WM_DELETE_WINDOW to `window`, through libX11 (ctypes): what a
    window manager sends when its close button is pressed."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        message = ClientMessage()
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        message.format = 32
        message.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        message.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(message))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Display:
    """A private Xvfb display."""

    def __init__(self):
        require(*PROGRAMS)
        # Two servers starting at once can contend for one display number:
        # the loser ends, and starts again on another.
        for _ in range(5):
            if self.start():
                return
        raise AssertionError("Xvfb did not start: " + self.state())

    def start(self):
        read_end, write_end = os.pipe()
        self.errors = tempfile.TemporaryFile()
        # -noreset: by default the server resets when its last client
        # leaves, and drops a client that connects meanwhile (an emulator
        # started just after the last one ended: "Can't open display").
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24",
                                        "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                                       stdout=subprocess.DEVNULL, stderr=self.errors)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        # The caller's environment, as a user's shell passes it on; only the
        # display is ours, and the locale a UTF-8 one, as a user's is (the
        # emulator sends é as two bytes).
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), LC_ALL="C.UTF-8")
        self.glyphs = {}
        try:
            poll(lambda: self.server.poll() is not None or self.run("xdotool", "getdisplaygeometry").split(),
                 lambda answer: answer, lambda _: "")
        except AssertionError:
            pass
        if self.server.poll() is None and self.run("xdotool", "getdisplaygeometry").split() == ["1600", "1200"]:
            return True
        end_process(self.server)
        return False

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True).stdout

    def state(self):
        """What the server is doing, for a failure's message."""
        self.errors.seek(0)
        said = self.errors.read()[-1000:]
        code = self.server.poll()
        return (f"Xvfb on {self.env['DISPLAY']} " + ("running" if code is None else f"ended with {code}") +
                f", its output: {said!r}")

    def close(self):
        end_process(self.server)
        self.errors.close()


class Picture:
    """A window's pixels, from xwd: ink() tells dark pixels from light ones."""

    def __init__(self, data):
        h = struct.unpack(">25I", data[:100])
        header_size, self.width, self.height = h[0], h[4], h[5]
        self.msb_first, bits_per_pixel, self.bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
        if bits_per_pixel != 32:
            raise AssertionError(f"a screenshot of {bits_per_pixel} bits per pixel")
        self.pixels = data[header_size + 12 * ncolors:]

    def rgb(self, x, y):
        at = y * self.bytes_per_line + 4 * x
        b0, b1, b2, b3 = self.pixels[at:at + 4]
        return (b1, b2, b3) if self.msb_first else (b2, b1, b0)

    def ink(self, x, y):
        return sum(self.rgb(x, y)) < 3 * 128

    def cell(self, cw, ch, row, col):
        """The ink of a cell as bytes, one per pixel."""
        x0, y0 = col * cw, row * ch
        return bytes(self.ink(x0 + x, y0 + y) for y in range(ch) for x in range(cw))


class Emulator:
    """One emulator window running a command."""

    name = None
    term = None

    def __init__(self, display, command, cols=80, rows=24, chart=False, eight_bit=False):
        """With `eight_bit`, Alt+key sends the key's byte with its eighth bit
        set, as an 8-bit terminal's Meta does (paste_encoding then says how
        a paste comes)."""
        require(self.program)
        self.display = display
        self.eight_bit = eight_bit
        if not chart:
            self.glyph_table()  # a window of its own, before this one takes the focus
        self.dir = tempfile.mkdtemp(prefix=f"wux-{self.name}-")
        self.title = "wux-test-" + os.path.basename(self.dir)
        self.cols, self.rows = cols, rows
        self.helpers = []
        argv = [self.program, "-geometry", f"{cols}x{rows}+0+0", "-fn", FONT, "-fg", "black", "-bg", "white",
                "-cr", "black", "+sb", "-b", "0", "-title", self.title, *self.options(), "-e", *command]
        self.errors = os.path.join(self.dir, "stderr")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(argv, env=display.env, stdout=subprocess.DEVNULL, stderr=errors)
        # An emulator that cannot start ends: its own words say why. The
        # window is named before it is mapped, and only a window on the
        # screen can take the focus.
        ids = poll(lambda: display.run("xdotool", "search", "--onlyvisible", "--name", self.title).split(),
                   lambda ids: ids or self.process.poll() is not None,
                   lambda _: f"{self.name} to show its window; {self.failure()}")
        if not ids:
            raise AssertionError(f"{self.name} did not start; {self.failure()}")
        self.window = ids[0]
        # The keyboard's input goes to this window; a focused emulator draws
        # a block cursor.
        display.run("xdotool", "mousemove", "--window", self.window, "1", "1")
        self.focus_lost = []
        poll(self.take_focus, lambda taken: taken, lambda _: f"{self.name} to take the focus; it is on {self.focused()}")

    def options(self):
        return []

    @property
    def paste_encoding(self):
        """How the emulator sends pasted text."""
        return "utf-8"

    def said(self):
        with open(self.errors, "rb") as f:
            return f.read()[-500:]

    def failure(self):
        code = self.process.poll()
        return (f"it said {self.said()!r}, " + ("still running" if code is None else f"ended with {code}") +
                f"; {self.display.state()}")

    # ---------- input ----------

    def keep_focus(self):
        """Gives the focus back to the window where something took it (no
        window manager runs to keep it there), and notes it: an emulator
        without the focus draws its cursor hollow, and the keys reach it
        only while the pointer stands over it."""
        focused = self.focused()
        if focused != self.window:
            self.focus_lost.append(focused)
            sys.stderr.write(f"{self.name}: the focus was on window {focused!r}, not {self.window}\n")
            self.take_focus()

    def take_focus(self):
        # Not --sync, which waits for ever where the focus does not move.
        self.display.run("xdotool", "windowfocus", self.window)
        return self.focused() == self.window

    def focused(self):
        return self.display.run("xdotool", "getwindowfocus", "-f").strip()

    def keys(self, *names):
        """Key presses through the X server: Up, Home, Prior, Delete, BackSpace, Escape, Return..."""
        self.keep_focus()
        self.display.run("xdotool", "key", "--clearmodifiers", *names)

    def type(self, text):
        self.keep_focus()
        self.display.run("xdotool", "type", "--delay", "5", "--", text)

    def paste(self, data, then=None):
        """Makes `data` the primary selection and pastes it as a user does,
        with Shift+Insert; `then`, typed right behind the paste."""
        holder = subprocess.Popen(["xclip", "-selection", "primary", "-quiet", "-loops", "0"], env=self.display.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(holder)
        holder.stdin.write(data)
        holder.stdin.close()
        poll(lambda: self.display.run("xclip", "-selection", "primary", "-o", "-t", "TARGETS"),
             lambda targets: "STRING" in targets, lambda _: "the selection to be held")
        self.keys("shift+Insert")
        self.after_paste(data)
        if then:
            self.type(then)

    def after_paste(self, data):
        pass

    def resize(self, cols, rows):
        self.display.run("xdotool", "windowsize", "--usehints", self.window, str(cols), str(rows))
        poll(self.window_size, lambda size: size == (cols * self.cell_width(), rows * self.cell_height()),
             lambda size: f"the window to take {cols}x{rows} cells, not {size} pixels")
        self.cols, self.rows = cols, rows

    def close_window(self):
        """Closes the window as a window manager's close button does: a
        WM_DELETE_WINDOW message to the emulator."""
        close_window(self.display.env["DISPLAY"], int(self.window))

    # ---------- output ----------

    def window_size(self):
        info = self.display.run("xwininfo", "-id", self.window)
        values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(values.get("Width", 0)), int(values.get("Height", 0))

    def cell_width(self):
        return 6

    def cell_height(self):
        return 13

    def picture(self):
        """The window's pixels, once it is shown."""
        def shot():
            # Without the window's border (xterm's is a pixel wide): the
            # first pixel is the first cell's.
            data = subprocess.run(["xwd", "-id", self.window, "-silent", "-nobdrs"], env=self.display.env,
                                  capture_output=True).stdout
            return Picture(data) if len(data) > 100 else None
        return poll(shot, lambda p: p is not None, lambda _: f"a screenshot of {self.name}'s window")

    def glyph_table(self):
        """The ink of every printable character as this emulator draws it,
        taken once per display from a window that shows them all in a row."""
        if self.name not in self.display.glyphs:
            chars = "".join(chr(c) for c in range(0x20, 0x7f))
            show = ("import sys, time; sys.stdout.write(''.join(map(chr, range(0x20, 0x7f)))); "
                    "sys.stdout.flush(); time.sleep(600)")
            chart = self.__class__(self.display, ["python3", "-c", show], cols=len(chars) + 5, rows=2, chart=True)
            try:
                cw, ch = self.cell_width(), self.cell_height()
                p = poll(chart.picture, lambda p: p.cell(cw, ch, 0, len(chars) - 1).count(1) > 0,
                         lambda _: f"{self.name}'s glyph chart")
                self.display.glyphs[self.name] = {p.cell(cw, ch, 0, i): c for i, c in enumerate(chars)}
            finally:
                chart.close()
        return self.display.glyphs[self.name]

    def read_picture(self):
        """Rows and cursor (col, row) as the window's pixels show them."""
        table = self.glyph_table()
        p = self.picture()
        cw, ch = self.cell_width(), self.cell_height()
        rows, cursor = [], None
        self.unknown = []
        for r in range(self.rows):
            text = ""
            for c in range(self.cols):
                ink = p.cell(cw, ch, r, c)
                if ink.count(1) * 2 > len(ink):  # the block cursor: drawn in reverse
                    cursor = (c, r)
                    ink = bytes(1 - v for v in ink)
                if ink not in table:
                    self.unknown.append((c, r, ink))
                text += table.get(ink, "?")
            rows.append(text)
        return rows, cursor

    def unknown_cells(self):
        """The cells of the last picture read that show no glyph of the
        chart, drawn in text (# for ink), for a failure's message."""
        cw = self.cell_width()
        out = []
        for c, r, ink in getattr(self, "unknown", [])[:4]:
            art = [''.join("#" if ink[y * cw + x] else "." for x in range(cw)) for y in range(len(ink) // cw)]
            out.append(f"cell ({c}, {r}) shows no glyph of the chart:\n" + "\n".join(art))
        out.append(f"the focus is on window {self.focused()}, the emulator's is {self.window}; "
                   f"lost before: {self.focus_lost}")
        return "\n".join(out)

    def screen(self):
        """(rows padded to the width, cursor (col, row) or None)."""
        return self.read_picture()

    def wait_screen(self, rows=None, cursor=None, timeout=TIMEOUT):
        try:
            return wait_screen(self.screen, self.cols, self.rows, rows, cursor, f"{self.name} screen", timeout)
        except AssertionError as failure:
            raise AssertionError(f"{failure}\n{self.unknown_cells()}") from None

    def wait_row(self, index, prefix, timeout=TIMEOUT):
        return poll(self.screen, lambda shot: shot[0][index].startswith(prefix),
                    lambda shot: f"{self.name} row {index} to start with {prefix!r}:\n" + "\n".join(shot[0]), timeout)

    def close(self):
        for h in self.helpers:
            end_process(h)
        end_process(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)


class Xterm(Emulator):
    name = "xterm"
    program = "xterm"
    term = "xterm"

    def options(self):
        # print-immediate writes the screen wux draws on (the alternate one
        # while wux runs) as plain text to a file named from this prefix.
        self.dumps = os.path.join(self.dir, "dumps")
        os.mkdir(self.dumps)
        return ["-xrm", f"XTerm*printFileImmediate: {self.dumps}/screen",
                "-xrm", "XTerm*printAttributes: 0",
                "-xrm", "XTerm*printOptsImmediate: 1",
                "-xrm", "XTerm*VT100.translations: #override <Key>Pause: print-immediate()",
                # Its 8-bit mode, where eightBitInput (on by default) makes
                # Alt+key one byte; a paste comes in Latin-1 there.
                *(["+u8"] if self.eight_bit else [])]

    @property
    def paste_encoding(self):
        return "latin-1" if self.eight_bit else "utf-8"

    def dumped_rows(self):
        for old in os.listdir(self.dumps):
            os.remove(os.path.join(self.dumps, old))
        # Pause again now and then: a key pressed before xterm is ready for
        # it is lost.
        pressed = [0.0]

        def dump():
            if time.monotonic() - pressed[0] > 0.5:
                self.keys("Pause")
                pressed[0] = time.monotonic()
            return os.listdir(self.dumps)
        files = poll(dump, lambda names: names, lambda _: "xterm's screen dump")
        path = os.path.join(self.dumps, files[0])
        # The dump is written in one go; a line count short of the screen
        # is one still being written.
        def read():
            with open(path, encoding="latin-1") as f:
                return f.read()
        text = poll(read, lambda t: t.count("\n") >= self.rows, lambda t: f"a whole dump, not {t!r}")
        return [line.ljust(self.cols)[:self.cols] for line in text.split("\n")[:self.rows]]

    def screen(self):
        rows = self.dumped_rows()
        _, cursor = self.read_picture()
        return rows, cursor


class Rxvt(Emulator):
    name = "rxvt-unicode"
    program = "urxvt"
    term = "rxvt-unicode-256color"

    def options(self):
        return ["-xrm", "URxvt.meta8: true"] if self.eight_bit else []

    def after_paste(self, data):
        # rxvt-unicode's confirm-paste, on by default, asks before it pastes
        # control characters or more than one line: answered as a user would.
        if any(b < 0x20 for b in data):
            poll(self.prompt_shown, lambda shown: shown, lambda _: "rxvt-unicode to ask about the paste")
            self.keys("y")

    def prompt_shown(self):
        p = self.picture()
        # The question stands on a yellow bar over the two bottom rows: the
        # top pixel row of its cells, above any glyph's ink, is yellow
        # across the window.
        y = p.height - 2 * self.cell_height()
        return sum(p.rgb(x, y) == (255, 255, 0) for x in range(p.width)) * 2 > p.width


EMULATORS = {"xterm": Xterm, "rxvt-unicode": Rxvt}
