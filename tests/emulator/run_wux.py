"""The emulator's command: wux as a user's shell runs it, and what the shell
sees of it, written to the directory given first.

    run_wux.py [--shell] DIR WUX ARGS...

Before wux: the terminal's modes (DIR/stty.before) and a line on the
shell's screen. wux runs under this process as its parent, which records
its pid (DIR/pid), its standard error (DIR/trace) and how it ended
(DIR/how: the exit code, or -N for a death by signal N); a hang-up of the
terminal does not end this parent before wux, whose own pid is in
DIR/parent. After wux: the modes again
(DIR/stty.after), the emulator's answer to a question about bracketed paste
(DIR/decrqm, empty where it gives none), then what arrives at the shell
until a carriage return (DIR/pasted), and then nothing more; or, with
--shell (for an emulator that gives no answer), an interactive bash whose
own bracketed paste is off (its prompt "$ "), where what a command such as
cat -v reads is what the terminal sends.
"""

import os
import select
import signal
import subprocess
import sys
import termios
import time
import tty


def put(directory, name, data):
    with open(os.path.join(directory, name + ".tmp"), "wb") as f:
        f.write(data)
    os.rename(os.path.join(directory, name + ".tmp"), os.path.join(directory, name))


def modes():
    return subprocess.run(["stty", "-g"], stdin=0, capture_output=True).stdout


def read_raw(until, timeout, ask=b""):
    """Bytes from the terminal, in raw mode, up to `until` or the timeout;
    `ask` is written once raw mode is on, so that no answer is echoed."""
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    os.write(1, ask)
    got = b""
    deadline = time.monotonic() + timeout
    try:
        while not got.endswith(until):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([0], [], [], left)[0]:
                break
            chunk = os.read(0, 256)
            if not chunk:
                break  # the terminal is gone
            got += chunk
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)
    return got


def main(directory, wux, *args, shell=False):
    put(directory, "parent", str(os.getpid()).encode())
    # Until wux has ended, a hang-up must not end this parent first; wux
    # itself gets the default action.
    hung_up = []
    signal.signal(signal.SIGHUP, lambda *_: hung_up.append(True))
    put(directory, "stty.before", modes())
    put(directory, "term", os.environ.get("TERM", "").encode())
    sys.stdout.write("the shell's screen before wux\n")
    sys.stdout.flush()
    with open(os.path.join(directory, "trace"), "wb") as trace:
        child = subprocess.Popen([wux, *args], stderr=trace)
        put(directory, "pid", str(child.pid).encode())
        child.wait()
    put(directory, "how", str(child.returncode).encode())
    if hung_up:
        return  # the terminal is going: the emulator waits for this one to end
    signal.signal(signal.SIGHUP, signal.SIG_DFL)  # from now on, the emulator's end is this one's
    try:
        put(directory, "stty.after", modes())
        # DECRQM: is bracketed paste set?
        put(directory, "decrqm", read_raw(b"y", 1.0, ask=b"\x1b[?2004$p"))
        if shell:
            with open(os.path.join(directory, "inputrc"), "w") as f:
                f.write("set enable-bracketed-paste off\n")
            env = dict(os.environ, INPUTRC=os.path.join(directory, "inputrc"), PS1="$ ", HISTFILE="/dev/null")
            put(directory, "ready", b"")
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        put(directory, "ready", b"")
        put(directory, "pasted", read_raw(b"\r", 60.0))
    except OSError:
        return  # the terminal is gone
    signal.pause()


if __name__ == "__main__":
    if sys.argv[1] == "--shell":
        main(*sys.argv[2:], shell=True)
    else:
        main(*sys.argv[1:])
