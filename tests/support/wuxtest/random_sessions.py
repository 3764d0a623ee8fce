"""Random sessions: a file, a window size and a few hundred keys drawn from
a seed, and the screens the reference editor gives for them
(wux_session_screens), which the emulator cases compare with what a real
terminal shows.

The keys are those a user types: letters, digits, space, Enter and the
keypad's Enter, Backspace, Delete, the arrows, Esc and i, Ctrl+letters,
letters that the emulator sends as two UTF-8 bytes of 128 and up, Alt with
a letter or digit, which an 8-bit terminal's Meta sends as one byte from
160 up, and pastes, some holding such letters. Each is an X key name (for
xdotool) and the key codes wux's reader gives for what the emulator sends.
"""

import os
import random
import subprocess

from .settings import WUX

SCREENS = os.environ.get("WUX_SESSION_SCREENS") or os.path.join(os.path.dirname(WUX), "tests", "wux_session_screens")

# curses' key constants
KEY_DOWN, KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_BACKSPACE, KEY_DC, KEY_ENTER = 258, 259, 260, 261, 263, 330, 343
ENTER = 10  # a carriage return is read as a line feed
ESC = 27

NAMED = {"Return": [ENTER], "KP_Enter": [KEY_ENTER], "BackSpace": [KEY_BACKSPACE], "Delete": [KEY_DC],
         "Up": [KEY_UP], "Down": [KEY_DOWN], "Left": [KEY_LEFT], "Right": [KEY_RIGHT], "Escape": [ESC],
         "space": [0x20]}
# Letters the emulators send in UTF-8: é (C3 A9) and à (C3 A0) as two bytes
# that curses shows as blanks, ß (C3 9F) and ü (C3 BC) with a second byte
# of 128 to 159 (shown as ~_) or from 160 up.
WIDE = {"eacute": "é", "agrave": "à", "ssharp": "ß", "udiaeresis": "ü"}
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def codes(name):
    """The key codes wux's reader gives for the key X calls `name`."""
    if name in NAMED:
        return NAMED[name]
    if name in WIDE:
        return list(WIDE[name].encode())
    if name.startswith("ctrl+"):
        code = ord(name[5:]) & 0x1F
        return [ENTER if code == 13 else code]
    if name.startswith("alt+"):
        return [ord(name[4:]) | 0x80]
    return [ord(name)]


def random_file(rng, rows, cols):
    """Lines shorter and longer than the view (up to three times it), one in
    five holding tabs, control bytes and UTF-8 letters (the rest printable
    ASCII, where curses' one-cell insert and delete do the drawing); now and
    then a blank line, which the split leaves out."""
    width = cols - 5
    lines = []
    for _ in range(rng.randint(rows // 2, 3 * rows)):
        length = rng.choice([0, rng.randint(1, 5), rng.randint(1, width), rng.randint(width, 3 * width)])
        special = 0.1 if rng.random() < 0.2 else 0
        line = bytearray()
        while len(line) < length:
            pick = rng.random()
            if pick < special / 2:
                line += rng.choice([b"\t", b"\x01", b"\x7f"])
            elif pick < special:
                line += rng.choice(list(WIDE.values())).encode()
            else:
                line.append(rng.randint(0x20, 0x7E))
        lines.append(bytes(line))
    return b"\n".join(lines) + b"\n"


class Oracle:
    """wux_session_screens on a file: the screens the keys should leave."""

    def __init__(self, path, rows, cols):
        self.rows = rows
        self.process = subprocess.Popen([SCREENS, path, str(rows), str(cols)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="latin-1")

    def ask(self, command, lines):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return [self.process.stdout.readline().rstrip("\n") for _ in range(lines)]

    def keys(self, codes):
        for code in codes:
            self.process.stdin.write(f"k {code}\n")

    def paste(self, data):
        """What reaches wux of a paste in Insert mode: every byte text, a
        line break an Enter."""
        if data:
            self.process.stdin.write(f"p {data.hex()}\n")

    def state(self):
        """(line, column, the line's length, the view's width, Insert mode)"""
        ln, col, length, width, insert = map(int, self.ask("q", 1)[0].split())
        return ln, col, length, width, insert == 1

    def screen(self):
        """(rows, cursor (col, row)), as the emulator cases read a screen."""
        got = self.ask("s", self.rows + 1)
        _, row, col = got[-1].split()
        return got[:-1], (int(col), int(row))

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()


def next_key(rng, state, previous, meta):
    """A key for the state the reference is in: ("key", X name) or
    ("paste", bytes). Normal mode never gets q; right after Esc comes no O
    (Esc O is where a key's sequence starts); Alt keys only with `meta`
    (where Alt+key is one byte)."""
    _, _, length, width, insert = state
    if not insert:
        if rng.random() < 0.6:
            return "key", "i"
        if rng.random() < 0.1:
            return "paste", random_paste(rng)
        return "key", rng.choice(["Up", "Down", "Left", "Right", "Delete", "x", "ctrl+a", "eacute"])
    weights = {"text": 34, "Return": 4, "KP_Enter": 2, "BackSpace": 8, "Delete": 25 if length > width else 6,
               "Left": 8, "Right": 8, "Up": 5, "Down": 5, "Escape": 3, "ctrl": 4, "wide": 4, "meta": 3 if meta else 0,
               "paste": 2}
    kind = rng.choices(list(weights), list(weights.values()))[0]
    if kind == "text":
        letter = rng.choice(LETTERS + " ")
        while previous == "Escape" and letter == "O":
            letter = rng.choice(LETTERS)
        return "key", "space" if letter == " " else letter
    if kind == "ctrl":
        return "key", "ctrl+" + rng.choice("abcdefghijklmnopqrstuvwxyz")
    if kind == "wide":
        return "key", rng.choice(list(WIDE))
    if kind == "meta":
        return "key", "alt+" + rng.choice("abcdefghijklmnopqrstuvwxyz0123456789")
    if kind == "paste":
        return "paste", random_paste(rng)
    return "key", kind


def random_paste(rng):
    """Text of a few to a hundred bytes: printable, tabs, line breaks and
    UTF-8 letters."""
    text = bytearray()
    for _ in range(rng.randint(3, 100)):
        pick = rng.random()
        if pick < 0.05:
            text += b"\n"
        elif pick < 0.08:
            text += b"\t"
        elif pick < 0.15:
            text += rng.choice(list(WIDE.values())).encode()
        else:
            text.append(rng.randint(0x20, 0x7E))
    return bytes(text)


def seeds():
    """The seeds to run: WUX_EMULATOR_SEEDS=A:B runs A to B; by default a few
    fixed ones."""
    asked = os.environ.get("WUX_EMULATOR_SEEDS", "1:3")
    first, _, last = asked.partition(":")
    return range(int(first), int(last or first) + 1)


def session_size(seed):
    rng = random.Random(seed)
    return rng.randint(6, 30), rng.randint(11, 100), rng
