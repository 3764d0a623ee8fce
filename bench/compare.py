#!/usr/bin/env python3
"""Runs wux, vim and nano on the same files in one run, in an 80x24 tmux
pane each, and prints per file: time to first screen, peak RSS (VmHWM),
10,000 Down keys and 2,000 typed characters, as medians with their spread
over the runs, and the ratio of wux to vim.

    compare.py --wux PATH [--files DIR] [--runs N] [--only NAME,...] [--editors wux,vim,nano]

Files come from gen.py (generated into a temporary directory unless --files
names one that already holds them).
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

ROWS, COLS = 24, 80
DOWN_KEYS = 10_000
TYPED = 2_000
# Typed text: lower-case letters, then a tail found nowhere else, so that the
# screen shows the tail left of the cursor only once all of it has arrived.
TAIL = "ZQXJKVWYZQXJKVW"
TYPED_TEXT = "".join(chr(ord("a") + i % 26) for i in range(TYPED - len(TAIL))) + TAIL


class Pane:
    """One program in a fresh tmux server; started on demand so that the
    timing starts at the exec, not at the server's start-up."""

    def __init__(self, argv, work):
        self.dir = tempfile.mkdtemp(dir=work)
        self.base = ["tmux", "-S", os.path.join(self.dir, "sock"), "-f", "/dev/null"]
        cmd = " ".join(shlex.quote(a) for a in argv)
        script = f"read go; exec {cmd} 2>/dev/null"
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "sh", "-c", script)
        self.tmux("set", "-g", "status", "off")
        self.tmux("set", "-g", "escape-time", "0")
        self.pid = int(self.tmux("display", "-p", "#{pane_pid}").strip())

    def tmux(self, *args):
        return subprocess.run([*self.base, *args], capture_output=True, text=True, check=True).stdout

    def start(self):
        self.tmux("send-keys", "Enter")

    def screen(self):
        out = self.tmux("capture-pane", "-p", ";", "display", "-p", "#{cursor_x} #{cursor_y}").split("\n")
        x, y = (int(v) for v in out[-2].split())
        rows = [r.ljust(COLS) for r in out[:-2]][:ROWS]
        return rows + [" " * COLS] * (ROWS - len(rows)), x, y

    def wait(self, predicate, timeout=600):
        deadline = time.monotonic() + timeout
        while True:
            rows, x, y = self.screen()
            if predicate(rows, x, y):
                return
            if time.monotonic() > deadline:
                raise RuntimeError("timed out; screen:\n" + "\n".join(rows))
            time.sleep(0.002)

    def vm_hwm(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    def close(self):
        subprocess.run([*self.base, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


class Editor:
    def __init__(self, name, argv, typing_argv, text_col, insert_key, insert_shown):
        self.name, self.argv, self.typing_argv = name, argv, typing_argv
        self.text_col = text_col          # screen column of a line's first byte
        self.insert_key = insert_key      # key that starts typing, or None
        self.insert_shown = insert_shown  # predicate on the screen once typing may start


def editors(wux):
    return {
        "wux": Editor("wux", [wux, "open"], [wux, "open"], 5, "i",
                      lambda rows: rows[-1].startswith("[Insert]")),
        "vim": Editor("vim", ["vim", "--clean", "-n"], ["vim", "--clean", "-n", "-c", "set nowrap"], 0, "i",
                      lambda rows: "-- INSERT --" in rows[-1]),
        "nano": Editor("nano", ["nano", "--ignorercfiles"], ["nano", "--ignorercfiles"], 0, None,
                       lambda rows: True),
    }


def line_at(path, index):
    with open(path, "rb") as f:
        for i, line in enumerate(f):
            if i == index:
                return line.rstrip(b"\n").decode("latin-1")
    return None


def shows_line(rows, text, col, row):
    return 0 <= row < len(rows) and rows[row][col:].startswith(text[: COLS - col])


def measure(ed, path, work, first, target, with_keys):
    """One run: (first screen s, peak RSS bytes, Down keys s, typing s)."""
    prefix = first[:20]
    p = Pane([*ed.argv, path], work)
    try:
        t0 = time.monotonic()
        p.start()
        p.wait(lambda rows, x, y: any(r[ed.text_col:].startswith(prefix) for r in rows[:4]))
        t_first = time.monotonic() - t0
        rss = p.vm_hwm()
        t_down = None
        if with_keys and target is not None:
            if ed.name == "wux":  # the arrows move in Insert mode
                p.tmux("send-keys", "i")
                p.wait(lambda rows, x, y: ed.insert_shown(rows))
            t0 = time.monotonic()
            for i in range(0, DOWN_KEYS, 1000):
                p.tmux("send-keys", *["Down"] * min(1000, DOWN_KEYS - i))
            p.wait(lambda rows, x, y: shows_line(rows, target[:20], ed.text_col, y))
            t_down = time.monotonic() - t0
    finally:
        p.close()
    t_type = None
    if with_keys:
        p = Pane([*ed.typing_argv, path], work)
        try:
            p.start()
            p.wait(lambda rows, x, y: any(r[ed.text_col:].startswith(prefix) for r in rows[:4]))
            if ed.insert_key:
                p.tmux("send-keys", ed.insert_key)
            p.wait(lambda rows, x, y: ed.insert_shown(rows))
            t0 = time.monotonic()
            p.tmux("send-keys", "-l", TYPED_TEXT)
            p.wait(lambda rows, x, y: rows[y][max(0, x - len(TAIL)):x] == TAIL)
            t_type = time.monotonic() - t0
        finally:
            p.close()
    return t_first, rss, t_down, t_type


def summary(values, unit):
    values = [v for v in values if v is not None]
    if not values:
        return "-", None
    med = statistics.median(values)
    spread = max(values) - min(values)
    if unit == "MiB":
        return f"{med / 2**20:.0f} MiB ±{spread / 2**20:.0f}", med
    return f"{med:.3f} s ±{spread:.3f}", med


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--wux", required=True)
    ap.add_argument("--files")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default=",".join(gen.ALL))
    ap.add_argument("--editors", default="wux,vim,nano")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="wux-bench-")
    files = args.files or work
    eds = editors(os.path.abspath(args.wux))
    wanted = args.editors.split(",")
    if "nano" in wanted and not shutil.which("nano") and os.geteuid() == 0 and shutil.which("apt-get"):
        print("(installing nano)", flush=True)
        subprocess.run(["apt-get", "install", "-y", "-qq", "nano"], capture_output=True)
    chosen = []
    for name in wanted:
        exe = eds[name].argv[0]
        if shutil.which(exe) or os.path.exists(exe):
            chosen.append(eds[name])
        else:
            print(f"(skipping {name}: not installed)")
    try:
        print(f"{'file':<12} {'metric':<14}" + "".join(f"{e.name:>20}" for e in chosen) + f"{'wux/vim':>10}",
              flush=True)
        for name in args.only.split(","):
            path = gen.make(files, name)
            first = line_at(path, 0)
            target = line_at(path, DOWN_KEYS)
            # Keys on the smallest file are no test of anything, and on the one
            # long line vim takes minutes for the typing: both open only.
            with_keys = name not in ("random-10k", "line-50m")
            results = {}
            for ed in chosen:
                runs = [measure(ed, path, work, first, target, with_keys)
                        for _ in range(args.runs)]
                results[ed.name] = list(zip(*runs))
            for i, (metric, unit) in enumerate([("first screen", "s"), ("peak RSS", "MiB"),
                                                (f"{DOWN_KEYS} Down", "s"), (f"{TYPED} typed", "s")]):
                cells, meds = [], {}
                for ed in chosen:
                    text, med = summary(results[ed.name][i], unit)
                    cells.append(f"{text:>20}")
                    meds[ed.name] = med
                ratio = ""
                if meds.get("wux") and meds.get("vim"):
                    ratio = f"{meds['wux'] / meds['vim']:.2f}"
                if any(c.strip() != "-" for c in cells):
                    print(f"{name:<12} {metric:<14}" + "".join(cells) + f"{ratio:>10}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
