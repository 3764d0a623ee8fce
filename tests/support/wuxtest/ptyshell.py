"""An interactive bash on a pseudo-terminal of the test's own, for the cases
where when each byte reaches the terminal matters: one long-lived writer
(the test itself) sends every byte the shell's terminal receives, with the
pauses between them the test chooses, and a thread reads all that the
terminal shows, so that its output never fills up."""

import os
import shlex
import signal
import subprocess
import termios
import fcntl
import struct
import threading
import time

from .processes import descendants, poll
from .settings import TIMEOUT


class PtyShell:
    def __init__(self, directory, rows=24, cols=80):
        self.dir = directory
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        inputrc = os.path.join(directory, "inputrc")
        with open(inputrc, "w") as f:
            f.write("set enable-bracketed-paste off\n")
        env = dict(os.environ, TERM="xterm-256color", PS1="$ ", HISTFILE="/dev/null", INPUTRC=inputrc,
                   ESCDELAY="25")

        def take_the_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.shell = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=slave, stdout=slave,
                                      stderr=slave, cwd=directory, env=env, preexec_fn=take_the_terminal)
        os.close(slave)
        self.shown = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()
        self.wait_shown(b"$ ", "the shell's prompt")

    def read_all(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.shown += data

    def output(self):
        with self.lock:
            return bytes(self.shown)

    def wait_shown(self, text, what, timeout=TIMEOUT, after=0):
        """Waits until the terminal has shown `text` past byte `after`."""
        return poll(lambda: self.output().find(text, after), lambda at: at >= 0,
                    lambda _: f"timed out waiting for {what}: {self.output()[-300:]!r}", timeout)

    def write(self, data):
        os.write(self.master, data)

    def start_wux(self, wux, *args, env=None):
        """Runs wux from the shell, with `env` added to its environment, and
        waits for its first screen; returns its pid."""
        mark = len(self.output())
        assignments = [f"{k}={shlex.quote(v)}" for k, v in (env or {}).items()]
        self.write(" ".join([*assignments, wux, *args, "2>" + os.path.join(self.dir, "trace")]).encode() + b"\n")
        self.wait_shown(b"[Normal]", "wux's first screen", after=mark)
        return poll(lambda: [p for p in descendants(self.shell.pid)], lambda pids: pids,
                    lambda _: "no wux below the shell")[0]

    def run(self, command, made):
        """Runs a command line in the shell and waits until the file `made` exists."""
        self.write(command.encode() + b"\n")
        poll(lambda: os.path.exists(made), lambda done: done, lambda _: f"the shell to run {command!r}")

    def close(self):
        for pid in descendants(self.shell.pid) + [self.shell.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.shell.wait()
        os.close(self.master)
        self.reader.join(timeout=5)


def pause(seconds):
    """A pause between two writes, as the case's timing asks."""
    time.sleep(seconds)
