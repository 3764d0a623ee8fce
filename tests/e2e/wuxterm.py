"""Drive the real wux binary inside tmux.

Every session runs on a tmux server of its own (a private socket in a
temporary directory), in a pane of a chosen size with TERM tmux-256color.
A small shell wrapper around wux records the terminal modes before and
after the run (stty -g), the exit status, and standard error in a file.
"""

import fcntl
import os
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

WUX = os.path.abspath(os.environ.get("WUX") or shutil.which("wux") or "wux")
# The same wux with the hooks that inject faults (WUX_TEST_HOOK), for the
# cases that need one.
WUX_HOOKED = os.path.abspath(os.environ.get("WUX_HOOKED") or os.path.join(os.path.dirname(WUX), "tests", "wux_hooked"))
TIMEOUT = float(os.environ.get("WUX_E2E_TIMEOUT", "10"))
# The binary under test runs under AddressSanitizer and
# UndefinedBehaviorSanitizer (the Debug build).
SANITIZED = os.environ.get("WUX_SANITIZED") == "1"

# How long after its deadline a step may give up and still be at its time:
# the wait in a write or a drain wakes within milliseconds of the deadline,
# the rest is a loaded machine's scheduling.
LATE_MS = 250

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


class Session:
    """One wux run in a fresh tmux server."""

    def __init__(self, *args, rows=24, cols=80, stdin=None, cwd=None, binary=None, env=None, shell_prefix="",
                 runner=(), escdelay="25", interactive=False, raw_args=False, recorded=False, trace_to=None,
                 job=None, rest_until=None):
        """Starts `wux ARGS` under `sh -c`, or, with `interactive`, types the
        same command line into an interactive bash in the pane, which goes on
        reading the terminal after wux ends (as a user's shell does).
        `escdelay` is ESCDELAY for wux, or None to leave it unset; with
        `raw_args` the arguments are shell words, not quoted. With `recorded`
        (not with `interactive`), all that the pane receives from the start
        is recorded (output()), and the shell's screen before wux is one
        line, BEFORE_WUX. `trace_to` names where standard error goes in place
        of the trace file. With `job` ("foreground" or "background"), wux is
        a job of the interactive shell, typed at its prompt with nothing
        around it (record_exit() then records its status and the modes).
        With `rest_until`, once the status and the modes are recorded the
        command reads and drops what the terminal sends (the rest of a flood
        that wux left) up to a line ending in that text: read_rest() sends
        it."""
        self.rest_until = rest_until
        self.dir = tempfile.mkdtemp(prefix="wux-e2e-")
        self.mark = f"WUX_E2E_SESSION={self.dir}"
        self.rows, self.cols = rows, cols
        self.sock = os.path.join(self.dir, "sock")
        self.trace_path = os.path.join(self.dir, "trace")
        self.status_path = os.path.join(self.dir, "status")
        config = os.path.join(self.dir, "tmux.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        d = shlex.quote(self.dir)
        words = [shlex.quote(a) for a in [*runner, binary or WUX]] + [a if raw_args else shlex.quote(a) for a in args]
        run = " ".join(words)
        redirect = f" <{shlex.quote(stdin)}" if stdin else ""
        extra = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        delay = "unset ESCDELAY; " if escdelay is None else f"ESCDELAY={escdelay} "
        if escdelay is None:
            shell_prefix = delay + shell_prefix
            delay = ""
        start = ""
        if recorded:
            # Nothing is written before the recording runs; the shell
            # outlives a Ctrl-C, so that the status of a wux ended by SIGINT
            # is kept.
            start = f"trap : INT; while [ ! -e {d}/go ]; do sleep 0.01; done; echo {shlex.quote(BEFORE_WUX)}; "
        script = (
            f"{start}stty -g >{d}/stty.before; "
            f"{shell_prefix}{delay}{extra} {run} 2>{shlex.quote(trace_to) if trace_to else d + '/trace'}{redirect}; "
            f"echo $? >{d}/status.tmp; stty -g >{d}/stty.after; mv {d}/status.tmp {d}/status"
        )
        if rest_until:
            # What arrived before raw mode was echoed: the prompt starts on
            # a row of its own.
            script += (f"; stty raw -echo; sed -n {shlex.quote('/' + rest_until + '$/q')}; "
                       f"stty \"$(cat {d}/stty.before)\"; printf '\\n'; touch {d}/rest.read")
        self.tmux_base = ["tmux", "-S", self.sock, "-f", config]
        if interactive:
            # Readline's own bracketed paste stays off, so that a mode wux
            # left on would show in what the shell's commands read.
            with open(os.path.join(self.dir, "inputrc"), "w") as f:
                f.write("set enable-bracketed-paste off\n")
            shell = ["env", f"INPUTRC={self.dir}/inputrc", "HISTFILE=/dev/null", "PS1=$ ",
                     "bash", "--norc", "--noprofile", "-i"]
            self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", cwd or self.dir, *shell)
            self.target = "0"
            self.wait_prompt()
            if job:
                self.shell(f"stty -g >{d}/stty.before")
                self.shell(f"{shell_prefix}{delay}{extra} {run} 2>{d}/trace{redirect}"
                           + (" &" if job == "background" else ""))
            else:
                # The command line runs under a bash of its own that outlives
                # a Ctrl-C, so that the status of a wux ended by SIGINT is
                # kept.
                self.shell("bash -c " + shlex.quote("trap : INT; " + script))
        else:
            self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows),
                      "-c", cwd or self.dir, "sh", "-c", script)
            self.target = "0"
        if recorded:
            self.tmux("pipe-pane", "-t", self.target, "-o", f"cat >>{d}/output")
            open(os.path.join(self.dir, "go"), "w").close()
        self.pid = int(self.tmux("display", "-p", "-t", self.target, "#{pane_pid}").strip())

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


def poll(probe, done, failure, timeout=TIMEOUT, every=0.01):
    """Calls probe() every `every` seconds until done(value) holds and
    returns the value; after `timeout` seconds fails with failure(last
    value)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if done(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(failure(value))
        time.sleep(every)


def wait_screen(snapshot, cols, nrows, rows, cursor, what, timeout=TIMEOUT):
    """Waits until snapshot() gives `rows` (padded to cols x nrows; None for
    any) and the cursor (col, row) at `cursor` (None for anywhere); fails
    with both grids."""
    want = None if rows is None else [r.ljust(cols)[:cols] for r in rows]
    if want is not None:
        want += [" " * cols] * (nrows - len(want))

    def matches(shot):
        got, pos = shot
        return (want is None or got == want) and (cursor is None or pos == cursor)

    def mismatch(shot):
        got, pos = shot
        return "%s mismatch\nwant (cursor %s):\n%s\ngot (cursor %s):\n%s" % (
            what, cursor, grid(want or []), pos, grid(got))

    return poll(snapshot, matches, mismatch, timeout)


def peak_rss(pid):
    """The peak resident memory of a running process, in bytes (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM for process {pid}")


def gone(pid, timeout=TIMEOUT):
    """Waits until process `pid` has ended (or is a zombie); False if it has
    not within `timeout` seconds."""
    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            return True
    try:
        poll(ended, lambda done: done, lambda _: "", timeout)
        return True
    except AssertionError:
        return False


def processes_with(entry):
    """(pid, command line) of every running process whose environment
    holds `entry` (NAME=VALUE), which every process started below one that
    had it inherits."""
    mark = entry.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{name}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if state not in ("Z", "X"):
            found.append((int(name), command))
    return found


def descendants(pid):
    """Every process below `pid`."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            children.setdefault(parent_pid(int(name)), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def parent_pid(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def grid(rows):
    return "\n".join(r + "|" for r in rows)


def move(ln, col, xoff=0, yoff=0):
    """The trace line of a cursor move."""
    return b"ln: %d, col: %d xoff: %d yoff: %d\n" % (ln, col, xoff, yoff)


def typed_trace(text, ln=0, col=0):
    """The trace of bytes typed or pasted on real lines from (ln, col): a line
    break is an Enter, any other byte its code and a move."""
    trace = b""
    for byte in text:
        if byte in b"\r\n":
            ln, col = ln + 1, 0
            trace += move(ln, col)
        else:
            col += 1
            trace += b"%d\n" % byte + move(ln, col)
    return trace


def cols_for(*texts):
    """A pane wide enough to show each of `texts` on one row (a path under
    a long TMPDIR in the progress line or the start trace), 80 at least."""
    return max(80, *(len(t) + 20 for t in texts))


def screen_rows(*rows, mode="Normal", total=24):
    """A screen of `total` rows: `rows` from the top, then blank rows, and
    the status text of `mode` on the bottom row."""
    return list(rows) + [""] * (total - 1 - len(rows)) + [f"[{mode}]"]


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
    """A test case that closes its sessions."""

    def session(self, *args, **kw):
        s = Session(*args, **kw)
        self.addCleanup(s.close)
        return s

    def start(self, *args, insert=False, **kw):
        """A session whose first screen is drawn, in Insert mode with `insert`."""
        s = self.session(*args, **kw)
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
        """Runs cat -v in the shell and pastes: no paste marker may show."""
        s.wait_prompt()
        s.shell("cat -v")
        s.wait_for(lambda: any(r.startswith("$ cat -v") for r in s.snapshot()[0]), "cat to start")
        s.paste("pasted")
        s.keys("Enter", "C-d")
        s.wait_for(lambda: sum(r.rstrip() == "pasted" for r in s.snapshot()[0]) == 2, "cat to show the paste")
        self.assertNotIn("^[[200~", "\n".join(s.snapshot()[0]))

    def assert_quits_cleanly(self, s):
        """Esc (harmless in Normal mode), q: exit 0 with the terminal restored.
        Esc then q is Esc, then q, however close together they come."""
        s.keys("Escape")
        s.wait_mode("Normal")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(s.stty_restored(), "terminal modes not restored")
