#!/usr/bin/env python3
"""How fast an ending signal gives the terminal back, sent at a random moment
of wux's busiest states.

    signals.py --wux PATH [--runs N] [--only NAME,...] [--files DIR] [--seed N]

Each run starts wux on a pseudo-terminal of this script's own (TERM=xterm,
80x24, the trace in a file unless the scenario says otherwise, core dumps
off), brings it into a scenario and sends SIGTERM at a random moment of it.
From the kill it times (1) the terminal restored: its modes back as they
were (polled with tcgetattr) and, where the screen was up, the last of the
way-out bytes read from the terminal; (2) the process gone (its exit seen
by waitpid, after the kernel has torn its memory down). Then it checks that
the terminal is whole: the modes as before, and the way-out bytes the last
bytes wux wrote. It prints every run's figures, then per scenario the
median, p99 and max of both.

The scenarios (`--only` picks some):
  flood       Insert mode, keys arriving as fast as the terminal takes them
  paste       Insert mode, a bracketed paste of 20 MB arriving
  load        a 1 GB file (random-1g of gen.py) loading and splitting on
              one core, before the screen starts
  trace-pipe  Insert mode, keys arriving, the trace on a pipe nobody reads
  drain       q, then keys that go on arriving, which wux drains
  no-output   Insert mode, keys arriving, the terminal's output not read
  start       the screen starting: the signal within 30 ms of the start
  take-back   stopped (SIGSTOP), continued, the signal within 10 ms
"""

import argparse
import fcntl
import os
import random
import resource
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = ["flood", "paste", "load", "trace-pipe", "drain", "no-output", "start", "take-back"]
# The end of the way-out bytes under TERM=xterm: keypad mode off (rmkx).
WAY_OUT_END = b"\x1b[?1l\x1b>"


class Terminal:
    """A pseudo-terminal whose output a thread reads and timestamps."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.modes = termios.tcgetattr(self.slave)
        self.chunks = []  # (time, bytes)
        self.reading = threading.Event()
        self.reading.set()
        self.closed = False
        self.thread = threading.Thread(target=self.read_all, daemon=True)
        self.thread.start()

    def read_all(self):
        while not self.closed:
            self.reading.wait()
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def output(self):
        return b"".join(c for _, c in self.chunks)

    def wait_shown(self, text, timeout=20):
        end = time.monotonic() + timeout
        while text not in self.output():
            if time.monotonic() > end:
                raise RuntimeError(f"wux never showed {text!r}")
            time.sleep(0.005)

    def time_of_last(self, marker):
        """When the end of the last `marker` in the output was read, or None."""
        at = self.output().rfind(marker)
        if at < 0:
            return None
        end, read = at + len(marker), 0
        for t, data in self.chunks:
            read += len(data)
            if read >= end:
                return t
        return None

    def close(self):
        self.closed = True
        self.reading.set()
        os.close(self.slave)
        os.close(self.master)


class Writer:
    """A thread that writes `data` to the terminal, in pieces, until stopped."""

    def __init__(self, fd, pieces, pause=0.0):
        self.fd, self.pieces, self.pause = fd, pieces, pause
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        for piece in self.pieces:
            if self.done.is_set():
                return
            try:
                os.write(self.fd, piece)
            except OSError:
                return
            if self.pause:
                self.done.wait(self.pause)

    def stop(self):
        self.done.set()


def keys_forever(n=4096):
    while True:
        yield b"x" * n


def paste_of(size):
    line = b"0123456789abcdefghijklmnopqrstuvwxyz\r"
    yield b"\x1b[200~"
    for _ in range(size // (len(line) * 1000)):
        yield line * 1000
    yield b"\x1b[201~"


def start_wux(args, term, stderr, cpus=None):
    def child():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if cpus is not None:
            os.sched_setaffinity(0, cpus)
    env = dict(os.environ, TERM="xterm", ESCDELAY="25")
    return subprocess.Popen([args.wux, *args.wux_args], stdin=term.slave, stdout=term.slave, stderr=stderr,
                            env=env, start_new_session=True, preexec_fn=child)


def scenario_setup(name, args, term, rng, scratch):
    """Starts wux in scenario `name`; returns (process, writer or None, the
    delay before the kill)."""
    stderr = open(os.path.join(scratch, "trace"), "wb")
    cpus = None
    args.wux_args = ["open", args.small]
    if name == "trace-pipe":
        fifo = os.path.join(scratch, "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        args.held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # held open, never read
        stderr = open(fifo, "wb")
    if name == "load":
        args.wux_args = ["open", args.big]
        cpus = {sorted(os.sched_getaffinity(0))[0]}
    process = start_wux(args, term, stderr, cpus)
    stderr.close()
    if name == "start":
        return process, None, rng.uniform(0, 0.03)
    if name == "load":
        return process, None, rng.uniform(0, args.load_time)
    term.wait_shown(b"[Normal]")
    if name == "take-back":
        process.send_signal(signal.SIGSTOP)
        time.sleep(0.05)
        process.send_signal(signal.SIGCONT)
        return process, None, rng.uniform(0, 0.01)
    if name == "drain":
        os.write(term.master, b"q")
        return process, Writer(term.master, keys_forever(64), pause=0.01), rng.uniform(0.01, 0.3)
    os.write(term.master, b"i")
    term.wait_shown(b"Insert")
    if name == "no-output":
        term.reading.clear()
    if name == "paste":
        return process, Writer(term.master, paste_of(20_000_000)), rng.uniform(0.05, 0.5)
    return process, Writer(term.master, keys_forever()), rng.uniform(0.3, 0.6)


def modes_back_at(term, since, limit=5.0):
    """When the terminal's modes were seen as they were before wux, polled."""
    while time.monotonic() - since < limit:
        if termios.tcgetattr(term.slave) == term.modes:
            return time.monotonic()
        time.sleep(0.0002)
    return None


def wait_gone(process, limit=30):
    """When `process` is gone, seen by a waitpid that blocks (a wait with a
    time-out polls, at up to 50 ms apart); killed after `limit` seconds."""
    watchdog = threading.Timer(limit, process.kill)
    watchdog.start()
    try:
        process.wait()
        return time.monotonic()
    finally:
        watchdog.cancel()


def one_run(name, args, rng, scratch):
    term = Terminal()
    args.held = None
    try:
        process, writer, delay = scenario_setup(name, args, term, rng, scratch)
        time.sleep(delay)
        sent = time.monotonic()
        process.send_signal(signal.SIGTERM)
        modes = modes_back_at(term, sent)
        gone = wait_gone(process)
        if writer:
            writer.stop()
        term.reading.set()
        time.sleep(0.05)  # the rest of the terminal's output read
        out = term.output()
        screen_up = b"\x1b[?1049h" in out or name == "no-output"
        restored = modes
        if screen_up and name != "no-output":
            last = term.time_of_last(WAY_OUT_END)
            restored = max(modes, last) if modes and last else None
        whole = modes is not None and termios.tcgetattr(term.slave) == term.modes
        if screen_up:
            # Nothing of wux's after its way-out bytes: what may follow is
            # the terminal's echo of keys still sent (ESC echoes as ^[).
            end = out.rfind(WAY_OUT_END)
            whole = whole and end >= 0 and b"\x1b" not in out[end + len(WAY_OUT_END):]
        return {"restored": None if restored is None else restored - sent, "gone": gone - sent,
                "whole": whole, "status": process.returncode}
    finally:
        if args.held is not None:
            os.close(args.held)
        term.close()


def load_time(args):
    """How long the load scenario's file takes to its first screen on one core."""
    term = Terminal()
    try:
        began = time.monotonic()
        args.wux_args = ["open", args.big]
        process = start_wux(args, term, subprocess.DEVNULL, {sorted(os.sched_getaffinity(0))[0]})
        term.wait_shown(b"[Normal]", timeout=60)
        took = time.monotonic() - began
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=30)
        return took
    finally:
        term.close()


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wux", required=True)
    parser.add_argument("--runs", type=int, default=30, help="runs per scenario (default 30)")
    parser.add_argument("--only", default=",".join(SCENARIOS))
    parser.add_argument("--files", help="where gen.py's files are, or go (default: a temporary directory)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    args.wux = os.path.abspath(args.wux)
    scratch = tempfile.mkdtemp(prefix="wux-signals-")
    files = args.files or scratch
    chosen = args.only.split(",")
    args.small = os.path.join(scratch, "small.txt")
    with open(args.small, "wb") as f:
        f.write(b"".join(b"line %d of a small file\n" % i for i in range(100)))
    if "load" in chosen:
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), files, "random-1g"], check=True)
        args.big = os.path.join(files, "random-1g.txt")
        args.load_time = load_time(args)
        print(f"load: random-1g (1 GB) to its first screen on one core in {args.load_time:.3f} s")
    rng = random.Random(args.seed)
    results = {}
    for name in chosen:
        results[name] = []
        for i in range(args.runs):
            r = one_run(name, args, rng, scratch)
            results[name].append(r)
            shown = "-" if r["restored"] is None else f"{r['restored'] * 1000:.1f} ms"
            print(f"{name} run {i + 1}: restored {shown}, gone {r['gone'] * 1000:.1f} ms, "
                  f"status {r['status']}, {'whole' if r['whole'] else 'NOT WHOLE'}", flush=True)
    print()
    print("| scenario | runs | terminal restored: median | p99 | max | gone: median | p99 | max | whole |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, runs in results.items():
        restored = [r["restored"] * 1000 for r in runs if r["restored"] is not None]
        gone = [r["gone"] * 1000 for r in runs]
        whole = sum(r["whole"] for r in runs)
        cells = [f"{statistics.median(restored):.1f} ms", f"{p99(restored):.1f} ms", f"{max(restored):.1f} ms"] \
            if restored else ["-", "-", "-"]
        print(f"| {name} | {len(runs)} | " + " | ".join(cells) + f" | {statistics.median(gone):.1f} ms | "
              f"{p99(gone):.1f} ms | {max(gone):.1f} ms | {whole} of {len(runs)} |")
    return 0 if all(r["whole"] and r["restored"] is not None for runs in results.values() for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
