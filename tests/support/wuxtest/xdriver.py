"""Drive wux in real terminal emulators on a private X display.

A private Xvfb display, an emulator on it (emulators.py has the six: xterm,
rxvt-unicode, GNOME Terminal, Konsole, kitty, alacritty) running wux on a
file under run_wux.py (which records what a user's shell would see: the
modes before and after, how wux ended, the trace), keys sent through the X
server (xdotool, XTEST, as a keyboard types them), pastes through an X
selection (xclip holds it, the emulator pastes it on Shift+Insert), and
the screen read back:

- xterm writes its own screen (print-immediate, bound to Pause, a key that
  wux never sees);
- the others have no such action: the window is read from a screenshot
  (xwd), cell by cell, against the glyphs the same emulator drew for every
  printable character (a chart window, once per display), in a bitmap font
  (6x13) for rxvt-unicode and DejaVu Sans Mono for the rest.

The cursor cell comes from the screenshot in all: the focused block cursor
is the one cell drawn in reverse. Each window has its own HOME, XDG
directories and D-Bus session, and starts without TERM, so that TERM is
the emulator's own. Everything waits on conditions, and every process
started here is ended, found by a mark in its environment.
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

from .processes import poll, processes_with
from .screens import wait_screen
from .settings import TIMEOUT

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


def libx11():
    """libX11 through ctypes, with the calls used here declared."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    p, ulong, integer = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    pint = ctypes.POINTER(integer)
    x11.XOpenDisplay.restype = p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ulong
    x11.XInternAtom.argtypes = [p, ctypes.c_char_p, integer]
    x11.XSendEvent.argtypes = [p, ulong, integer, ctypes.c_long, p]
    x11.XFlush.argtypes = [p]
    x11.XSync.argtypes = [p, integer]
    x11.XCloseDisplay.argtypes = [p]
    x11.XDisplayKeycodes.argtypes = [p, pint, pint]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ulong)
    x11.XGetKeyboardMapping.argtypes = [p, ctypes.c_ubyte, integer, pint]
    x11.XChangeKeyboardMapping.argtypes = [p, integer, integer, ctypes.POINTER(ulong), integer]
    x11.XStringToKeysym.restype = ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XFree.argtypes = [p]
    return x11


def add_keys(display, names):
    """Gives each keysym of `names` a keycode of its own, one that had none.
    xdotool would otherwise map a keysym missing from the keyboard for the
    one key and take it back at once, and an emulator that reads the new
    mapping after the key's event has come (kitty) reads that key, or the
    next one, as another."""
    x11 = libx11()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        syms = x11.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per))
        n = per.value
        unused = [low.value + i for i in range(count) if not any(syms[i * n + j] for j in range(n))]
        x11.XFree(syms)
        if len(unused) < len(names):
            raise AssertionError(f"the keyboard has {len(unused)} unused keycodes, not {len(names)}")
        for code, name in zip(reversed(unused), names):
            sym = x11.XStringToKeysym(name.encode())
            row = (ctypes.c_ulong * n)(*([sym, sym] + [0] * (n - 2)))  # unshifted and shifted
            x11.XChangeKeyboardMapping(dpy, code, n, row, 1)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


def close_window(display, window):
    """Sends WM_DELETE_WINDOW to `window`, through libX11 (ctypes): what a
    window manager sends when its close button is pressed."""
    x11 = libx11()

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
    """A window's pixels, from xwd: cell() gives a cell's ink (its dark
    pixels) as a bit mask."""

    def __init__(self, data):
        h = struct.unpack(">25I", data[:100])
        header_size, self.width, self.height = h[0], h[4], h[5]
        self.msb_first, bits_per_pixel, self.bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
        if bits_per_pixel != 32:
            raise AssertionError(f"a screenshot of {bits_per_pixel} bits per pixel")
        self.pixels = data[header_size + 12 * ncolors:]
        self.colour = 1 if self.msb_first else 0  # where a pixel's three colour bytes start

    def rgb(self, x, y):
        at = y * self.bytes_per_line + 4 * x
        b0, b1, b2, b3 = self.pixels[at:at + 4]
        return (b1, b2, b3) if self.msb_first else (b2, b1, b0)

    def ink(self, x, y):
        return sum(self.rgb(x, y)) < 3 * 128

    def gray(self, geometry, row, col):
        """A cell's pixels as gray levels (0 black, 255 white), row by row
        from its top left."""
        x0, y0, cw, ch = geometry[:4]
        px, out = self.pixels, bytearray()
        for y in range(y0 + row * ch, y0 + (row + 1) * ch):
            at = y * self.bytes_per_line + 4 * (x0 + col * cw) + self.colour
            for _ in range(cw):
                out.append((px[at] + px[at + 1] + px[at + 2]) // 3)
                at += 4
        return bytes(out)

    def cell(self, geometry, row, col):
        """The ink of a cell as a bit mask, row by row from its top left."""
        x0, y0, cw, ch = geometry[:4]
        px, mask = self.pixels, 0
        for y in range(y0 + row * ch, y0 + (row + 1) * ch):
            at = y * self.bytes_per_line + 4 * (x0 + col * cw) + self.colour
            for _ in range(cw):
                mask = mask << 1 | (px[at] + px[at + 1] + px[at + 2] < 3 * 128)
                at += 4
        return mask

    def first_ink(self):
        """The top-left dark pixel, and how far the dark runs right and down
        from it: a cell drawn in reverse is the cell's place and size."""
        for y in range(self.height):
            for x in range(self.width):
                if self.ink(x, y):
                    w = next((i for i in range(x, self.width) if not self.ink(i, y)), self.width) - x
                    h = next((j for j in range(y, self.height) if not self.ink(x, j)), self.height) - y
                    return x, y, w, h
        return None


# A pixel lighter than this is paper: a cell with none darker is a blank.
PAPER = 232
# How much nearer than any other the glyph a cell is read as must be.
CLEAR_MARGIN = 2


def read_cell(gray, grays, margin=CLEAR_MARGIN):
    """The character a cell whose ink is no glyph of the chart shows, by its
    gray levels against the chart's: a blank only when it has nothing darker
    than paper (a glyph as small as ~ or ` has no more dark pixels than it
    takes to be as near a blank as to itself); otherwise the glyph nearest
    to it, when it is nearer than every other by `margin` times (an
    anti-aliased glyph takes a little of its neighbour's gray); else "?"."""
    if min(gray) >= PAPER:
        return " "
    ranked = sorted((sum(abs(a - b) for a, b in zip(gray, g)), c) for c, g in grays.items() if c != " ")
    (nearest, glyph), (second, _) = ranked[0], ranked[1]
    return glyph if nearest * margin < second else "?"


def under_the_cursor(gray, cw):
    """The gray levels of the glyph under a block cursor, which shows it in
    reverse: the pixel rows the block covers turned back, those it leaves
    out at the cell's top and bottom (light from edge to edge: Konsole's
    block spares a row at each) as they are."""
    rows = [gray[y * cw:(y + 1) * cw] for y in range(len(gray) // cw)]
    light = [min(row) >= 128 for row in rows]
    top = next((y for y, is_light in enumerate(light) if not is_light), len(rows))
    bottom = len(rows) - next((y for y, is_light in enumerate(reversed(light)) if not is_light), len(rows))
    return b"".join(bytes(255 - v for v in row) if top <= y < bottom else row for y, row in enumerate(rows))


class Emulator:
    """One emulator window running a command, on its own files: HOME and the
    XDG directories are the window's own (nothing is written under the
    user's), and every process it starts carries a mark by which close()
    ends them all. TERM is left out of the environment, so that it is what
    the emulator sets."""

    name = None
    program = None
    programs = ()  # what else it needs
    term = None
    answers_decrqm = True
    pastes_from = "primary"  # the selection Shift+Insert pastes
    text_requests = 1  # how many times a paste asks the selection's owner for the text
    eight_bit_meta = False  # whether eight_bit can make Alt+key one byte

    def __init__(self, display, command, cols=80, rows=24, chart=False, eight_bit=False):
        """With `eight_bit` (where eight_bit_meta says it can), Alt+key
        sends the key's byte with its eighth bit set, as an 8-bit terminal's
        Meta does (pasted() then says how a paste comes)."""
        require(self.program, *self.programs)
        self.display = display
        self.eight_bit = eight_bit
        if not chart:
            self.glyph_table()  # a window of its own, before this one takes the focus
        self.dir = tempfile.mkdtemp(prefix=f"wux-{self.name}-")
        self.title = "wux-test-" + os.path.basename(self.dir)
        self.cols, self.rows = cols, rows
        self.helpers = []
        self.mark = f"WUX_EMULATOR_WINDOW={self.dir}"
        self.errors = os.path.join(self.dir, "stderr")
        self.env = self.environment()
        with open(self.errors, "wb") as errors:
            self.process = self.launch(command, errors)
        # An emulator that cannot start ends: its own words say why. A
        # window is named before it is mapped, and only a window on the
        # screen can take the focus.
        ids = poll(self.find_windows, lambda ids: ids or self.process.poll() is not None,
                   lambda _: f"{self.name} to show its window; {self.failure()}", timeout=max(TIMEOUT, 30))
        if not ids:
            raise AssertionError(f"{self.name} did not start; {self.failure()}")
        self.window = ids[0]
        # The keyboard's input goes to this window; a focused emulator draws
        # a block cursor.
        display.run("xdotool", "mousemove", "--window", self.window, "1", "1")
        self.focus_lost = []
        poll(self.take_focus, lambda taken: taken, lambda _: f"{self.name} to take the focus; it is on {self.focused()}")

    def environment(self):
        home = os.path.join(self.dir, "home")
        env = {k: v for k, v in self.display.env.items() if k != "TERM"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[d], mode=0o700, exist_ok=True)
        name, _, value = self.mark.partition("=")
        env[name] = value
        return env

    def argv(self, command):
        raise NotImplementedError

    def launch(self, command, errors):
        return subprocess.Popen(self.argv(command), env=self.env, stdout=subprocess.DEVNULL, stderr=errors)

    def find_windows(self):
        return self.display.run("xdotool", "search", "--onlyvisible", "--name", self.title).split()

    def write(self, name, text):
        """A file of the emulator's own (its configuration), under its
        directory."""
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def pasted(self, data):
        """What the emulator sends between the paste's markers for a paste
        of `data` (UTF-8 text)."""
        return data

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

    def take_focus(self, window=None):
        """Focuses the emulator's window (or one of its questions), and says
        whether it has the focus now."""
        # Not --sync, which waits for ever where the focus does not move.
        self.display.run("xdotool", "windowfocus", window or self.window)
        return self.focused() == (window or self.window)

    def focused(self):
        return self.display.run("xdotool", "getwindowfocus", "-f").strip()

    def keys(self, *names):
        """Key presses through the X server: Up, Home, Prior, Delete, BackSpace, Escape, Return..."""
        self.keep_focus()
        self.display.run("xdotool", "key", "--clearmodifiers", *names)

    def keycodes(self, *codes):
        """Presses the keys with these keycodes, as a keyboard does, leaving
        the modifiers as they stand (NumLock among them): what each key then
        means is the emulator's to make of the keycode and the lock."""
        self.keep_focus()
        self.display.run("xdotool", "key", *map(str, codes))

    def type(self, text):
        self.keep_focus()
        self.display.run("xdotool", "type", "--delay", "5", "--", text)

    def paste(self, data, then=None):
        """Makes `data` the selection that Shift+Insert pastes and pastes it
        as a user does; `then`, typed right behind the paste. Returns once
        the emulator has the text: keys sent after that reach wux after it."""
        # The emulator asks the holder for the text, and xterm, GNOME
        # Terminal and kitty go on taking keys while they wait for the
        # answer: a key sent before it came could be written ahead of the
        # paste. So the holder serves as many requests for the text as a
        # paste makes (requests for the targets do not count) and ends once
        # its last answer is sent.
        holder = subprocess.Popen(["xclip", "-selection", self.pastes_from, "-quiet", "-loops",
                                   str(self.text_requests)],
                                  env=self.display.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.helpers.append(holder)
        holder.stdin.write(data)
        holder.stdin.close()
        poll(lambda: self.display.run("xclip", "-selection", self.pastes_from, "-o", "-t", "TARGETS"),
             lambda targets: "STRING" in targets, lambda _: "the selection to be held")
        self.keys("shift+Insert")
        poll(lambda: holder.poll() is not None, lambda ended: ended, lambda _: "the emulator to take the paste")
        self.after_paste(data)
        if then:
            self.type(then)

    def after_paste(self, data):
        pass

    def resize(self, cols, rows):
        _, _, cw, ch, ex, ey = self.geometry()
        want = (cols * cw + ex, rows * ch + ey)
        self.display.run("xdotool", "windowsize", self.window, str(want[0]), str(want[1]))
        poll(self.window_size, lambda size: size == want,
             lambda size: f"the window to take {cols}x{rows} cells ({want} pixels), not {size} pixels")
        self.cols, self.rows = cols, rows

    def close_window(self):
        """Closes the window as a window manager's close button does: a
        WM_DELETE_WINDOW message to the emulator."""
        close_window(self.display.env["DISPLAY"], int(self.window))
        self.after_close()

    def after_close(self):
        pass

    def ended(self):
        """True once the emulator has gone, as a user sees it."""
        return self.process.poll() is not None

    # ---------- output ----------

    def window_size(self):
        info = self.display.run("xwininfo", "-id", self.window)
        values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(values.get("Width", 0)), int(values.get("Height", 0))

    def picture(self, window=None):
        """The window's pixels, once it is shown."""
        def shot():
            # Without the window's border (xterm's is a pixel wide): the
            # first pixel is the window's own.
            data = subprocess.run(["xwd", "-id", window or self.window, "-silent", "-nobdrs"],
                                  env=self.display.env, capture_output=True).stdout
            return Picture(data) if len(data) > 100 else None
        return poll(shot, lambda p: p is not None, lambda _: f"a screenshot of {self.name}'s window")

    def glyph_table(self):
        """The cells' place and size, and the ink of every printable
        character as this emulator draws it, taken once per display from a
        window that shows a cell in reverse, then each character with a
        blank on either side, once two pictures of it in a row agree."""
        if self.name not in self.display.glyphs:
            chars = "".join(chr(c) for c in range(0x20, 0x7f))
            show = ("import sys, time; sys.stdout.write('\\033[7m \\033[0m\\r\\n' + ' '.join(map(chr, range(0x20, 0x7f)))"
                    "); sys.stdout.flush(); time.sleep(600)")
            cols, rows = 2 * len(chars) + 2, 3
            chart = self.__class__(self.display, ["python3", "-c", show], cols=cols, rows=rows, chart=True)
            try:
                last = [None]

                def drawn():
                    # Twice the same pixels: some draw the text again once
                    # their font is in, which first shows other glyphs.
                    p = chart.picture()
                    previous, last[0] = last[0], p.pixels
                    if p.pixels != previous:
                        return None
                    at = p.first_ink()
                    if at is None or at[2] < 4 or at[3] < 8 or p.width < at[0] + cols * at[2] or \
                            p.height < at[1] + rows * at[3]:
                        return None  # not drawn yet, or not all of it
                    geometry = (*at, p.width - cols * at[2], p.height - rows * at[3])
                    return (p, geometry) if p.cell(geometry, 1, 2 * (len(chars) - 1)) else None
                p, geometry = poll(drawn, lambda got: got, lambda _: f"{self.name}'s glyph chart")
                table = {p.cell(geometry, 1, 2 * i): c for i, c in enumerate(chars)}
                grays = {c: p.gray(geometry, 1, 2 * i) for i, c in enumerate(chars)}
                self.display.glyphs[self.name] = geometry, table, grays
            finally:
                chart.close()
        return self.display.glyphs[self.name]

    def geometry(self):
        """(x, y) of the first cell, a cell's width and height, and how much
        wider and taller the window is than its cells."""
        return self.glyph_table()[0]

    def read_picture(self):
        """Rows and cursor (col, row) as the window's pixels show them: each
        cell by its ink (its dark pixels) where that is a glyph of the chart,
        else by read_cell."""
        geometry, table, grays = self.glyph_table()
        p = self.picture()
        cw, ch = geometry[2], geometry[3]
        full = (1 << (cw * ch)) - 1
        rows, cursor = [], None
        self.unknown = []
        for r in range(self.rows):
            text = ""
            for c in range(self.cols):
                ink = p.cell(geometry, r, c)
                reverse = ink.bit_count() * 2 > cw * ch  # the block cursor: drawn in reverse
                if reverse:
                    cursor = (c, r)
                    ink ^= full
                glyph = table.get(ink)
                if glyph is None:
                    gray = p.gray(geometry, r, c)
                    # Under the cursor a glyph is drawn light on dark, which
                    # anti-aliasing does not give as the exact reverse of dark
                    # on light: the nearest glyph there.
                    glyph = read_cell(under_the_cursor(gray, cw), grays, 1) if reverse else read_cell(gray, grays)
                    if glyph == "?":
                        self.unknown.append((c, r, ink))
                text += glyph
            rows.append(text)
        return rows, cursor

    def unknown_cells(self):
        """The cells of the last picture read that show no glyph of the
        chart, drawn in text (# for ink), for a failure's message."""
        _, _, cw, ch = self.geometry()[:4]
        out = []
        for c, r, ink in getattr(self, "unknown", [])[:4]:
            bits = format(ink, f"0{cw * ch}b").replace("1", "#").replace("0", ".")
            art = [bits[y * cw:(y + 1) * cw] for y in range(ch)]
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
        # Whatever else the window started (a server, a bus and what the
        # bus started) ends with it.
        for pid, _ in processes_with(self.mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)
