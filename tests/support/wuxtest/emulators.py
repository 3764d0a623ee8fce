"""The emulators the suite runs wux in, each set up as the test's own (its
font, its size, no menu, tool or scroll bar) and otherwise as it comes, and
what each does of its own that a case must know.

- xterm and rxvt-unicode, in the bitmap font 6x13;
- GNOME Terminal (VTE; it stands for the other VTE terminals), its server
  started by a D-Bus session of the window's own, its profile in a GSettings
  key file of the window's own;
- Konsole, in a D-Bus session of its own, with a profile and UI files of
  the test's (no option or profile key hides its tool bars);
- kitty and alacritty, on Mesa's software renderer.

The four last draw DejaVu Sans Mono at 10 points. TERM is what each sets.
"""

import os
import subprocess
import time
import uuid

from .processes import poll
from .xdriver import Emulator

FONT = "6x13"
TRUETYPE = "DejaVu Sans Mono"


class XToolkit(Emulator):
    """xterm and rxvt-unicode: the same options for the same things."""

    def argv(self, command):
        return [self.program, "-geometry", f"{self.cols}x{self.rows}+0+0", "-fn", FONT, "-fg", "black",
                "-bg", "white", "-cr", "black", "+sb", "-b", "0", "-title", self.title, *self.options(),
                "-e", *command]

    def options(self):
        return []


class Xterm(XToolkit):
    name = "xterm"
    program = "xterm"
    term = "xterm"
    eight_bit_meta = True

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

    def pasted(self, data):
        # Line feeds as carriage returns; ESC and DEL as blanks (its
        # allowPasteControls is off).
        if self.eight_bit:
            data = data.decode().encode("latin-1")
        return data.replace(b"\n", b"\r").replace(b"\x1b", b" ").replace(b"\x7f", b" ")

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


class Rxvt(XToolkit):
    name = "rxvt-unicode"
    program = "urxvt"
    term = "rxvt-unicode-256color"
    eight_bit_meta = True

    def options(self):
        return ["-xrm", "URxvt.meta8: true"] if self.eight_bit else []

    def pasted(self, data):
        return data.replace(b"\n", b"\r")

    def after_paste(self, data):
        # rxvt-unicode's confirm-paste, on by default, asks before it pastes
        # control characters: answered as a user would.
        if any(b < 0x20 for b in data):
            poll(self.prompt_shown, lambda shown: shown, lambda _: "rxvt-unicode to ask about the paste")
            self.keys("y")

    def prompt_shown(self):
        p = self.picture()
        # The question stands on a yellow bar over the two bottom rows: the
        # top pixel row of its cells, above any glyph's ink, is yellow
        # across the window.
        y = p.height - 2 * self.geometry()[3]
        return sum(p.rgb(x, y) == (255, 255, 0) for x in range(p.width)) * 2 > p.width


class Kitty(Emulator):
    name = "kitty"
    program = "kitty"
    term = "xterm-kitty"
    text_requests = 2

    def environment(self):
        return dict(super().environment(), LIBGL_ALWAYS_SOFTWARE="1")

    def argv(self, command):
        config = self.write("kitty.conf", f"""\
font_family {TRUETYPE}
font_size 10
initial_window_width {self.cols}c
initial_window_height {self.rows}c
remember_window_size no
window_padding_width 0
placement_strategy top-left
foreground #000000
background #ffffff
cursor #000000
cursor_text_color background
cursor_shape block
cursor_blink_interval 0
enable_audio_bell no
update_check_interval 0
""")
        return [self.program, "--config", config, "--title", self.title, *command]

    def pasted(self, data):
        # kitty removes a pasted end marker, and sends the rest as it is.
        return data.replace(b"\x1b[201~", b"")

    def after_close(self):
        # kitty asks before it closes a window that runs a program, Yes or
        # No (the default): y, as a user who means it answers.
        def state():
            if self.ended():
                return "ended"
            return "asked" if any("Yes" in row for row in self.screen()[0]) else None
        if poll(state, lambda s: s, lambda _: "kitty to ask about the close, or to end") == "asked":
            self.keys("y")


class Alacritty(Emulator):
    name = "alacritty"
    program = "alacritty"
    term = "alacritty"
    answers_decrqm = False

    def environment(self):
        return dict(super().environment(), LIBGL_ALWAYS_SOFTWARE="1")

    def argv(self, command):
        # No socket for `alacritty msg`: its path, under a long TMPDIR, can
        # pass the 108 bytes of sun_path, and alacritty then gives five of
        # the window's lines to the error.
        config = self.write("alacritty.yml", f"""\
ipc_socket: false
window:
  dimensions: {{columns: {self.cols}, lines: {self.rows}}}
  padding: {{x: 0, y: 0}}
  dynamic_padding: false
  dynamic_title: false
font:
  normal: {{family: {TRUETYPE}}}
  size: 10
colors:
  primary: {{background: '#ffffff', foreground: '#000000'}}
  cursor: {{text: '#ffffff', cursor: '#000000'}}
cursor:
  style: {{shape: Block, blinking: Never}}
""")
        return [self.program, "--config-file", config, "--title", self.title, "-e", *command]

    def pasted(self, data):
        # alacritty drops a pasted ESC.
        return data.replace(b"\x1b", b"")


class Bus:
    """A D-Bus session of the window's own, which starts only the services
    of `services` (name: command line). It listens on an abstract socket:
    a socket's path in the window's directories could pass the 108 bytes
    that a socket's name may hold, under a long TMPDIR."""

    def __init__(self, emulator, services):
        d = os.path.join(emulator.dir, "bus")
        os.makedirs(os.path.join(d, "services"))
        for name, command in services.items():
            emulator.write(f"bus/services/{name}.service", f"[D-BUS Service]\nName={name}\nExec={command}\n")
        config = emulator.write("bus/session.conf", f"""\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:abstract=wux-bus-{uuid.uuid4()}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{d}/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address"],
                                       env=emulator.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True)
        emulator.helpers.append(self.daemon)
        self.address = self.daemon.stdout.readline().strip()
        self.daemon.stdout.close()  # it says its address once
        if not self.address:
            raise AssertionError(f"{emulator.name}'s D-Bus session did not start")


class GnomeTerminal(Emulator):
    name = "gnome-terminal"
    program = "gnome-terminal"
    server = "/usr/libexec/gnome-terminal-server"
    programs = ("dbus-daemon", server)
    term = "xterm-256color"

    def environment(self):
        # Settings in a key file of the window's own, no accessibility bus,
        # no GVfs, no portals.
        return dict(super().environment(), GSETTINGS_BACKEND="keyfile", NO_AT_BRIDGE="1", GIO_USE_VFS="local",
                    GTK_USE_PORTAL="0")

    def launch(self, command, errors):
        profile = str(uuid.uuid4())
        self.write("home/.config/glib-2.0/settings/keyfile", f"""\
[org/gnome/terminal/legacy]
default-show-menubar=false

[org/gnome/terminal/legacy/profiles:]
default='{profile}'
list=['{profile}']

[org/gnome/terminal/legacy/profiles:/:{profile}]
visible-name='wux'
use-system-font=false
font='{TRUETYPE} 10'
default-size-columns={self.cols}
default-size-rows={self.rows}
use-theme-colors=false
foreground-color='#000000'
background-color='#ffffff'
cursor-colors-set=true
cursor-foreground-color='#ffffff'
cursor-background-color='#000000'
cursor-blink-mode='off'
cursor-shape='block'
scrollbar-policy='never'
audible-bell=false
""")
        self.app = "org.wux.test.Terminal" + uuid.uuid4().hex[:12]
        bus = Bus(self, {self.app: f"{self.server} --app-id {self.app}"})
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        return subprocess.Popen([self.program, "--app-id", self.app, "--wait", "--hide-menubar",
                                 f"--geometry={self.cols}x{self.rows}+0+0", "--title", self.title, "--", *command],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=errors)

    def pasted(self, data):
        # VTE sends a line feed as a carriage return and every other control
        # byte but tab as its picture (ESC as U+241B, DEL as U+2421).
        out = b""
        for b in data.replace(b"\n", b"\r"):
            if (b < 0x20 and b not in b"\t\r") or b == 0x7F:
                out += chr(0x2400 + (0x21 if b == 0x7F else b)).encode()
            else:
                out += bytes([b])
        return out


class Konsole(Emulator):
    name = "konsole"
    program = "konsole"
    programs = ("dbus-daemon",)
    term = "xterm-256color"
    answers_decrqm = False
    pastes_from = "clipboard"

    def environment(self):
        return dict(super().environment(), QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="0")

    def launch(self, command, errors):
        # No size hint over the text after a resize (it would stand over
        # the cells for a second).
        self.write("home/.local/share/konsole/wux.profile", f"""\
[Appearance]
ColorScheme=BlackOnWhite
Font={TRUETYPE},10,-1,5,50,0,0,0,0,0

[General]
Name=wux
Parent=FALLBACK/
TerminalColumns={self.cols}
TerminalRows={self.rows}
TerminalMargin=0
TerminalCenter=false
ShowTerminalSizeHint=false

[Scrolling]
ScrollBarPosition=2

[Terminal Features]
BlinkingCursorEnabled=false
""")
        self.write("home/.config/konsolerc", """\
[Desktop Entry]
DefaultProfile=wux.profile

[KonsoleWindow]
ShowMenuBarByDefault=false
""")
        # Konsole's own UI files, of a newer version than those built in, with
        # both tool bars hidden.
        for name, gui, bar in (("konsoleui.rc", "konsole", "mainToolBar"),
                               ("sessionui.rc", "session", "sessionToolbar")):
            self.write(f"home/.local/share/kxmlgui5/konsole/{name}", f"""\
<!DOCTYPE gui SYSTEM "kpartgui.dtd">
<gui name="{gui}" version="999">
 <ToolBar name="{bar}" hidden="true" noMerge="1"><text>{bar}</text></ToolBar>
</gui>
""")
        bus = Bus(self, {})
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        return subprocess.Popen([self.program, "--nofork", "--profile", "wux", "--hide-menubar", "--hide-tabbar",
                                 "-p", f"tabtitle={self.title}", "-e", *command],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=errors)

    def find_windows(self):
        return self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)).split()

    def pasted(self, data):
        # Konsole sends a line feed as a carriage return and drops ESC from
        # a bracketed paste (after the question below).
        return data.replace(b"\n", b"\r").replace(b"\x1b", b"")

    def after_paste(self, data):
        # Konsole asks before it pastes control bytes other than tab and the
        # line ends; its default is Cancel. A user who means the paste
        # takes "Paste everything" (Alt+P).
        if any((b < 0x20 and b not in b"\t\r\n") or b == 0x7F for b in data):
            question = poll(lambda: [w for w in self.find_windows() if w != self.window], lambda ws: ws,
                            lambda _: "Konsole to ask about the paste")[0]
            poll(lambda: self.take_focus(question), lambda taken: taken, lambda _: "the question to take the focus")
            self.display.run("xdotool", "key", "alt+p")
            poll(lambda: question not in self.find_windows(), lambda gone: gone, lambda _: "the question to go")


EMULATORS = {e.name: e for e in (Xterm, Rxvt, GnomeTerminal, Konsole, Kitty, Alacritty)}
