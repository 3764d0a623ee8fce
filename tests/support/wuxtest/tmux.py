"""Drive the real wux binary inside tmux.

Every session runs on a tmux server of its own (a private socket in a
temporary directory), in a pane of a chosen size with TERM tmux-256color.
A small shell wrapper around wux records the terminal modes before and
after the run (stty -g), the exit status, and standard error in a file.
"""

import dataclasses
import fcntl
import os
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios

from .processes import descendants, gone, parent_pid, poll, processes_with
from .screens import grid, wait_screen
from .settings import TIMEOUT, WUX, WUX_HOOKED

# The one line of the shell's screen before wux starts, in a recorded session.
BEFORE_WUX = "the shell's screen before wux"

CONFIG = """\
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g status off
set -g escape-time 0
set -g default-terminal tmux-256color
set -g history-limit 0
"""


@dataclasses.dataclass(frozen=True)
class Command:
    """The command line that runs wux, and what stands around it in the
    shell: `binary` in place of wux, words of `runner` before it (taskset),
    `prefix` as shell text before the line (ulimit), `env` added to its
    environment, `escdelay` as ESCDELAY (None: unset), `stdin` as its
    standard input, `trace_to` where standard error goes in place of the
    session's trace file. With `shell_words` the arguments are words of the
    shell (a process substitution), not quoted."""

    args: tuple = ()
    binary: str = None
    runner: tuple = ()
    prefix: str = ""
    env: dict = None
    escdelay: str = "25"
    stdin: str = None
    trace_to: str = None
    shell_words: bool = False

    def line(self, trace):
        """The shell text that runs wux, its standard error to `trace`."""
        words = [shlex.quote(a) for a in [*self.runner, self.binary or WUX]]
        words += [a if self.shell_words else shlex.quote(a) for a in self.args]
        assignments = [f"{k}={shlex.quote(v)}" for k, v in (self.env or {}).items()]
        if self.escdelay is None:
            before = "unset ESCDELAY; " + self.prefix
        else:
            before = self.prefix
            assignments.insert(0, f"ESCDELAY={shlex.quote(self.escdelay)}")
        redirect = f" <{shlex.quote(self.stdin)}" if self.stdin else ""
        return f"{before}{' '.join(assignments + words)} 2>{shlex.quote(self.trace_to or trace)}{redirect}"


@dataclasses.dataclass(frozen=True)
class Pane:
    """The pane wux runs in: its size, and the directory its shell starts in
    (None: the session's own)."""

    rows: int = 24
    cols: int = 80
    cwd: str = None


class Session:
    """One wux run in a fresh tmux server, made by one of four constructors,
    one for each way wux is started: plain() under sh -c, recorded() the
    same with all that reaches the pane recorded, in_shell() typed into an
    interactive bash that goes on reading the terminal after wux ends (as a
    user's shell does), job() a job of that shell. Each records the modes
    before and after (stty -g) and the exit status."""

    def __init__(self, pane):
        """The tmux server and its files; the constructors start the pane."""
        self.rest_until = None
        self.dir = tempfile.mkdtemp(prefix="wux-e2e-")
        self.mark = f"WUX_E2E_SESSION={self.dir}"
        self.pane = pane
        self.rows, self.cols = pane.rows, pane.cols
        self.sock = os.path.join(self.dir, "sock")
        self.trace_path = os.path.join(self.dir, "trace")
        self.status_path = os.path.join(self.dir, "status")
        config = os.path.join(self.dir, "tmux.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        self.tmux_base = ["tmux", "-S", self.sock, "-f", config]
        self.target = "0"

    def wrapped(self, command, before=""):
        """The script that runs `command` and records the modes before and
        after and the exit status, with shell text `before` ahead of it."""
        d = shlex.quote(self.dir)
        return (f"{before}stty -g >{d}/stty.before; {command.line(self.trace_path)}; "
                f"echo $? >{d}/status.tmp; stty -g >{d}/stty.after; mv {d}/status.tmp {d}/status")

    def open_pane(self, *program):
        self.tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows), "-c", self.pane.cwd or self.dir,
                  *program)
        self.pid = int(self.tmux("display", "-p", "-t", self.target, "#{pane_pid}").strip())

    @classmethod
    def plain(cls, command, pane=Pane()):
        """wux under sh -c, the pane's only program."""
        s = cls(pane)
        s.open_pane("sh", "-c", s.wrapped(command))
        return s

    @classmethod
    def recorded(cls, command, pane=Pane()):
        """As plain(), with all that the pane receives from the start
        recorded (output()); the shell's screen before wux is one line,
        BEFORE_WUX."""
        s = cls(pane)
        d = shlex.quote(s.dir)
        # Nothing is written before the recording runs; the shell outlives
        # a Ctrl-C, so that the status of a wux ended by SIGINT is kept.
        before = f"trap : INT; while [ ! -e {d}/go ]; do sleep 0.01; done; echo {shlex.quote(BEFORE_WUX)}; "
        s.open_pane("sh", "-c", s.wrapped(command, before))
        s.record_pane()
        open(os.path.join(s.dir, "go"), "w").close()
        return s

    @classmethod
    def in_shell(cls, command, pane=Pane(), rest_until=None):
        """The command line typed into an interactive bash, under a bash of
        its own that outlives a Ctrl-C (so that the status of a wux ended by
        SIGINT is kept). With `rest_until`, once the status and the modes
        are recorded the line reads and drops what the terminal sends (the
        rest of a flood that wux left) up to a line ending in that text:
        read_rest() sends it."""
        s = cls.interactive(pane)
        script = s.wrapped(command)
        if rest_until:
            # What arrived before raw mode was echoed: the prompt starts on
            # a row of its own.
            d = shlex.quote(s.dir)
            script += (f"; stty raw -echo; sed -n {shlex.quote('/' + rest_until + '$/q')}; "
                       f"stty \"$(cat {d}/stty.before)\"; printf '\\n'; touch {d}/rest.read")
            s.rest_until = rest_until
        s.shell("bash -c " + shlex.quote("trap : INT; " + script))
        return s

    @classmethod
    def job(cls, command, pane=Pane(), background=False):
        """wux a job of an interactive bash, typed at its prompt with nothing
        around it, in the foreground or `background`: record_exit() records
        its status and the modes once it has ended."""
        s = cls.interactive(pane)
        s.shell(f"stty -g >{shlex.quote(s.dir)}/stty.before")
        s.shell(command.line(s.trace_path) + (" &" if background else ""))
        return s

    @classmethod
    def interactive(cls, pane):
        """An interactive bash at its prompt. Readline's own bracketed paste
        stays off, so that a mode wux left on would show in what the
        shell's commands read."""
        s = cls(pane)
        with open(os.path.join(s.dir, "inputrc"), "w") as f:
            f.write("set enable-bracketed-paste off\n")
        s.open_pane("env", f"INPUTRC={s.dir}/inputrc", "HISTFILE=/dev/null", "PS1=$ ",
                    "bash", "--norc", "--noprofile", "-i")
        s.wait_prompt()
        return s

    def read_rest(self):
        """Ends the reading that `rest_until` asked for: tmux sends the line
        behind whatever it still had to send."""
        self.type(self.rest_until)
        self.keys("C-j")
        self.wait_for(lambda: os.path.exists(os.path.join(self.dir, "rest.read")), "the rest to be read")

    def record_exit(self):
        """For a job: once wux has ended, the shell records its status and
        the modes, as the script of any other session does."""
        d = shlex.quote(self.dir)
        self.shell(f"echo $? >{d}/status.tmp; stty -g >{d}/stty.after; mv {d}/status.tmp {d}/status")

    def shell(self, command):
        """Types a command line into the interactive shell and runs it."""
        if command:
            self.type(command)
        self.keys("Enter")

    def wux_pids(self):
        """The pids of the wux processes (wux, or the hooked wux) running below
        the pane's process."""
        # The kernel keeps 15 bytes of a command's name.
        names = "|".join(os.path.basename(b)[:15] for b in (WUX, WUX_HOOKED))
        out = subprocess.run(["pgrep", "-x", names], capture_output=True, text=True).stdout.split()
        found = []
        for pid in map(int, out):
            p = pid
            while p > 1:
                if p == self.pid:
                    found.append(pid)
                    break
                p = parent_pid(p)
        return found

    def wux_pid(self):
        """The pid of the running wux below the pane's process, or None."""
        pids = self.wux_pids()
        return pids[0] if pids else None

    def tty(self):
        """The pane's terminal device."""
        return self.tmux("display", "-p", "-t", self.target, "#{pane_tty}").strip()

    def tty_modes(self):
        return subprocess.run(["stty", "-a", "-F", self.tty()], capture_output=True, text=True).stdout.split()

    def wait_load_modes(self):
        """Waits until wux runs and has set its modes for the load (echo
        off): keys typed from then on are wux's, never echoed."""
        self.wait_for(self.wux_pid, "wux to start")
        self.wait_for(lambda: "-echo" in self.tty_modes(), "echo to be off")

    def terminal_flags(self):
        """What the pane's terminal has on that a program turns on: the
        alternate screen, application cursor keys and application keypad
        (each 0 or 1). A shell's terminal has none of them."""
        out = self.tmux("display", "-p", "-t", self.target, "#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}")
        return tuple(int(v) for v in out.split())

    def record_pane(self):
        """From now on, all that the pane receives is recorded (output())."""
        self.tmux("pipe-pane", "-t", self.target, "-o", f"cat >>{shlex.quote(self.dir)}/output")

    def unread_input(self):
        """Bytes typed on the pane's terminal that nothing has read yet."""
        fd = os.open(self.tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        finally:
            os.close(fd)

    # ---------- tmux ----------

    def tmux(self, *args, check=True):
        # The server that the first call starts, and so every process of the
        # session, carries the session's mark.
        r = subprocess.run([*self.tmux_base, *args], capture_output=True, text=True,
                           env=dict(os.environ, WUX_E2E_SESSION=self.dir))
        if check and r.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)[:200]}: {r.stderr.strip()}")
        return r.stdout

    def close(self):
        """Ends wux first (SIGTERM, then waits for it to go), then the tmux
        server: a wux whose terminal went away first would end on its own
        way out, which under LeakSanitizer can hang. Fails when a wux is
        still running after that."""
        left = []
        try:
            pids = self.wux_pids()
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGTERM)
                    os.kill(pid, signal.SIGCONT)  # a stopped wux takes its SIGTERM once continued
                except ProcessLookupError:
                    pass
            left = [pid for pid in pids if not gone(pid, TIMEOUT)]
            for pid in left:
                os.kill(pid, signal.SIGKILL)
        finally:
            # Whatever else runs below the pane (a shell's jobs) ends with it,
            # and so does what the session started that has left it (a
            # process substitution's sleep outlives the shell that ran it).
            below = descendants(self.pid)
            subprocess.run([*self.tmux_base, "kill-server"], capture_output=True)
            for pid in below + [pid for pid, _ in processes_with(self.mark)]:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            shutil.rmtree(self.dir, ignore_errors=True)
        if left:
            raise AssertionError(f"wux {left} still running {TIMEOUT} s after SIGTERM")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---------- input ----------

    def type(self, text):
        """Types text literally (any byte but those tmux would parse)."""
        self.tmux("send-keys", "-t", self.target, "-l", "--", text)

    def keys(self, *names):
        """Sends named keys: Up, Down, Left, Right, Enter, Escape, BSpace, DC, Home, End, F1..."""
        for name in names:
            self.tmux("send-keys", "-t", self.target, name)

    def bytes(self, data):
        """Sends raw bytes."""
        if data:
            self.tmux("send-keys", "-t", self.target, "-H", *(f"{b:02x}" for b in data))

    def load_buffer(self, name, data):
        """Puts `data` into tmux's buffer `name`."""
        path = os.path.join(self.dir, "buffer-" + name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        self.tmux("load-buffer", "-b", name, path)

    def paste(self, data, then=None):
        """Pastes `data` as a terminal pastes it (between the bracketed-paste
        markers when the program asked for them, with no byte filtered out),
        and in the same tmux call types `then` right behind it."""
        self.load_buffer("p", data)
        args = ["paste-buffer", "-p", "-r", "-d", "-b", "p", "-t", self.target]
        if then:
            args += [";", "send-keys", "-t", self.target, "-l", "--", then]
        self.tmux(*args)

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.tmux("resize-window", "-t", self.target, "-x", str(cols), "-y", str(rows))

    # ---------- output ----------

    def snapshot(self):
        """(rows padded to the pane's width, (cursor_col, cursor_row)) in one call."""
        out = self.tmux("capture-pane", "-p", "-N", "-t", self.target, ";",
                        "display", "-p", "-t", self.target,
                        "#{cursor_x} #{cursor_y} #{pane_width} #{pane_height}")
        lines = out.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        x, y, w, h = (int(v) for v in lines[-1].split())
        rows = [r.ljust(w)[:w] for r in lines[:-1]][:h]
        rows += [" " * w] * (h - len(rows))
        return rows, (x, y)

    def output(self):
        """What the pane has received since it started (a recorded session)."""
        try:
            with open(os.path.join(self.dir, "output"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def trace(self):
        try:
            with open(self.trace_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def status(self):
        """Exit status once the wrapper has finished, else None."""
        try:
            with open(self.status_path) as f:
                return int(f.read())
        except (FileNotFoundError, ValueError):
            return None

    def stty_restored(self):
        with open(os.path.join(self.dir, "stty.before")) as a, open(os.path.join(self.dir, "stty.after")) as b:
            return a.read() == b.read()

    # ---------- waiting ----------

    def wait_for(self, predicate, what, timeout=TIMEOUT):
        """Waits until predicate() is true and returns its value; fails with
        the last screen."""
        return poll(predicate, lambda value: value, lambda value: f"timed out waiting for {what}\n{self.last_screen()}",
                    timeout)

    def wait_prompt(self):
        """Waits for the interactive shell to prompt: "$ " with the cursor
        right behind it. What is typed before that is echoed ahead of the
        prompt, on the prompt's row."""
        def prompting():
            rows, (x, y) = self.snapshot()
            return x == 2 and rows[y].rstrip() == "$"
        self.wait_for(prompting, "the shell's prompt")

    def last_screen(self):
        """The screen now, with its cursor, for a failure's message."""
        try:
            rows, cursor = self.snapshot()
        except RuntimeError as e:  # the tmux server is gone
            return f"(no screen: {e})"
        return f"the screen (cursor {cursor}):\n{grid(rows)}"

    def wait_screen(self, rows=None, cursor=None, timeout=TIMEOUT):
        """Waits until the screen equals `rows` (a list of strings, padded here)
        and the cursor stands at `cursor` (col, row); fails with both grids."""
        return wait_screen(self.snapshot, self.cols, self.rows, rows, cursor, "screen", timeout)

    def wait_row(self, index, prefix, timeout=TIMEOUT):
        return self.wait_for(lambda: self.snapshot()[0][index].startswith(prefix),
                             f"row {index} to start with {prefix!r}", timeout)

    def wait_trace(self, expected, timeout=TIMEOUT):
        """Waits until the trace equals `expected` (bytes)."""
        return poll(self.trace, lambda got: got == expected,
                    lambda got: f"trace mismatch\nwant: {expected!r}\ngot:  {got!r}", timeout)

    def wait_exit(self, timeout=TIMEOUT):
        return self.wait_for(lambda: self.status() is not None and True, "wux to exit", timeout) and self.status()

    def in_mode(self, mode):
        """True once the bottom row shows the status text of `mode` (as much of
        it as the width allows)."""
        return self.snapshot()[0][-1].startswith(f"[{mode}]"[: self.cols])

    def wait_mode(self, mode, timeout=TIMEOUT):
        if self.rows == 1 and self.cols == 1:
            # The one cell is the bottom-right corner, which curses never
            # writes: nothing on the screen tells. Nothing needs to: wux reads
            # the keys in the order they were sent, so the next key acts in
            # the mode this one chose.
            return
        self.wait_for(lambda: self.in_mode(mode), f"{mode} mode", timeout)

    def first_screen(self, timeout=TIMEOUT):
        """Waits until wux has drawn (the status text is on the bottom row)."""
        self.wait_mode("Normal", timeout)

    def enter_insert(self):
        """Types i in Normal mode and waits for Insert mode."""
        self.type("i")
        self.wait_mode("Insert")
