#!/usr/bin/env python3
"""Runs wux, vim and nano on the same files in one run, in an 80x24 tmux
pane each, and prints per file: time to first screen, peak RSS (VmHWM),
10,000 Down keys and 20,000 typed characters, as medians with their spread
over the runs, and the ratio of wux to vim. Then, for an empty buffer and
for each file named by --paste, the time from a bracketed paste of 200 KB
(tmux load-buffer, then paste-buffer -p) to its last line on screen: 2,000
lines of 100 bytes, and the same size as one line, pasted in Insert mode at
the start of the text.

    compare.py --wux PATH [--wux-before PATH] [--baseline PATH] [--busy N] [--files DIR] [--runs N]
               [--only NAME,...] [--editors wux,vim,nvim,nano] [--paste empty,NAME,...]

Each file is read once before its first timed run, so that every editor
finds it in the page cache. Beside each file's first screen stand rows for
what the same load costs done plainly: `cat FILE >/dev/null`, and
wux_baseline (--baseline; bench/baseline.cpp), the file read in parallel
into one buffer (the floor of any load) and the plain load with its lines
copied, on one thread and on as many as wux takes. --busy N keeps N cores
busy (`yes >/dev/null`) for the whole run.

With --wux-before, a second wux binary (an earlier build, say) runs beside
the first as the editor "before", and each row gains the ratio wux/before.
The runs of the editors are interleaved (run 1 of each, then run 2 of
each, ...), so that a machine's drift during the run falls on all of them.

Files come from gen.py (generated into a temporary directory unless --files
names one that already holds them).
"""

import argparse
import glob
import os
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time

import gen
from wuxtest import peak_rss

ROWS, COLS = 24, 80
DOWN_KEYS = 10_000
# 20,000 typed characters rather than 2,000: vim takes about 0.01 s for 2,000,
# too close to what polling the pane can resolve.
TYPED = 20_000
# Typed text: lower-case letters, then a tail found nowhere else, so that the
# screen shows the tail left of the cursor only once all of it has arrived.
TAIL = "ZQXJKVWYZQXJKVW"
TYPED_TEXT = "".join(chr(ord("a") + i % 26) for i in range(TYPED - len(TAIL))) + TAIL
# Pastes of 200 KB: 2,000 lines of 100 bytes (the line breaks included, the
# last line ending in TAIL instead of a newline), or one line of that size.
PASTE_LINES = 2_000
PASTE_SIZE = 200_000


def paste_text(lines):
    if lines == 1:
        return "".join(chr(ord("a") + i % 26) for i in range(PASTE_SIZE - len(TAIL))) + TAIL
    rows = [f"{i:05d} " + "".join(chr(ord("a") + (i + j) % 26) for j in range(93)) for i in range(lines)]
    return "\n".join(rows[:-1] + [rows[-1][: 99 - len(TAIL)] + TAIL])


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
        try:
            return peak_rss(self.pid)
        except (OSError, AssertionError):
            return 0

    def close(self):
        """Ends the pane and waits until its program is gone: an editor that
        goes on after its hang-up (nano saves a changed buffer beside the
        file) must not run beside the next measurement."""
        subprocess.run([*self.base, "kill-server"], capture_output=True)
        deadline = time.monotonic() + 120
        while os.path.exists(f"/proc/{self.pid}") and time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.01)
        shutil.rmtree(self.dir, ignore_errors=True)


class Editor:
    def __init__(self, name, argv, typing_argv, text_col, insert_key, insert_shown):
        self.name, self.argv, self.typing_argv = name, argv, typing_argv
        self.text_col = text_col          # screen column of a line's first byte
        self.insert_key = insert_key      # key that starts typing, or None
        self.insert_shown = insert_shown  # predicate on the screen once typing may start


def wux_editor(name, binary):
    return Editor(name, [binary, "open"], [binary, "open"], 5, "i", lambda rows: rows[-1].startswith("[Insert]"))


def editors(wux, before):
    return {
        "wux": wux_editor("wux", wux),
        "before": wux_editor("before", before) if before else None,
        "vim": Editor("vim", ["vim", "--clean", "-n"], ["vim", "--clean", "-n", "-c", "set nowrap"], 0, "i",
                      lambda rows: "-- INSERT --" in rows[-1]),
        "nvim": Editor("nvim", ["nvim", "--clean", "-n"], ["nvim", "--clean", "-n", "-c", "set nowrap"], 0, "i",
                       lambda rows: "-- INSERT --" in rows[-1]),
        "nano": Editor("nano", ["nano", "--ignorercfiles"], ["nano", "--ignorercfiles"], 0, None,
                       lambda rows: True),
    }


def remove_saved(path):
    """nano, hung up with a changed buffer, saves it beside the file."""
    for saved in glob.glob(glob.escape(path) + ".save*"):
        os.remove(saved)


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
            if ed.insert_key == "i" and ed.text_col == 5:  # wux: the arrows move in Insert mode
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
            # Typed as one burst: a paste without the bracketed-paste markers
            # reaches the editor exactly as typed keys do.
            typed_file = os.path.join(p.dir, "typed")
            with open(typed_file, "w") as f:
                f.write(TYPED_TEXT)
            p.tmux("load-buffer", "-b", "typed", typed_file)
            t0 = time.monotonic()
            p.tmux("paste-buffer", "-b", "typed")
            p.wait(lambda rows, x, y: rows[y][max(0, x - len(TAIL)):x] == TAIL)
            t_type = time.monotonic() - t0
        finally:
            p.close()
            remove_saved(path)
    return t_first, rss, t_down, t_type


def measure_paste(ed, path, work, buffer_file, first):
    """One run: seconds from a bracketed paste of buffer_file's text, in
    Insert mode at the start of the text, to its last line on screen (the
    tail left of the cursor)."""
    p = Pane([*ed.typing_argv, path], work)
    try:
        p.start()
        if first is None:
            p.wait(lambda rows, x, y: rows != [" " * COLS] * ROWS)
        else:
            p.wait(lambda rows, x, y: any(r[ed.text_col:].startswith(first[:20]) for r in rows[:4]))
        if ed.insert_key:
            p.tmux("send-keys", ed.insert_key)
        p.wait(lambda rows, x, y: ed.insert_shown(rows))
        p.tmux("load-buffer", "-b", "paste", buffer_file)
        t0 = time.monotonic()
        # Line feeds go in as carriage returns, as a terminal pastes them.
        p.tmux("paste-buffer", "-p", "-b", "paste")
        p.wait(lambda rows, x, y: rows[y][max(0, x - len(TAIL)):x] == TAIL)
        return time.monotonic() - t0
    finally:
        p.close()
        remove_saved(path)


def print_runs(name, metric, editor, values, unit):
    """Every run's figure, on a line of its own ahead of the table row."""
    values = [v for v in values if v is not None]
    if values:
        shown = [f"{v / 2**20:.0f}" if unit == "MiB" else f"{v:.3f}" for v in values]
        print(f"  ({name} {metric} {editor}, {unit}: {' '.join(shown)})", flush=True)


def summary(values, unit):
    values = [v for v in values if v is not None]
    if not values:
        return "-", None
    med = statistics.median(values)
    spread = max(values) - min(values)
    if unit == "MiB":
        return f"{med / 2**20:.0f} MiB ±{spread / 2**20:.0f}", med
    return f"{med:.3f} s ±{spread:.3f}", med


def read_once(path):
    """Reads the file to its end, so that it is in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def baseline_rows(name, path, args, wux_median):
    """What a file's first screen costs done plainly: cat, then
    wux_baseline's rows (the parallel read alone, and the plain load on one
    thread and on as many as wux takes), each a median over the runs, with
    wux's first screen against each."""
    times = []
    for _ in range(args.runs):
        t0 = time.monotonic()
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - t0)
    rows = [("base: cat", times)]
    if args.baseline:
        out = subprocess.run([args.baseline, path, str(args.runs)], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines()[1:]:
            # "1 thread median 0.123 s smallest 0.100 s", or "read 8 threads ..."
            head, _, rest = line.partition(" median ")
            rows.append((f"base: {head.strip()}", [float(rest.split()[0])]))
    for metric, values in rows:
        med = statistics.median(values)
        ratio = f"{wux_median / med:.2f}" if wux_median and med else ""
        print(f"  ({name} {metric}, s: {' '.join(f'{v:.3f}' for v in values)})", flush=True)
        print(f"{name:<12} {metric:<20}{med:>11.3f} s" + f"{'wux/base ' + ratio:>24}", flush=True)


def ratios(meds, with_before):
    """The ratio columns of a row: wux/vim, and wux/before with a second wux."""
    def ratio(a, b):
        return f"{meds[a] / meds[b]:.2f}" if meds.get(a) and meds.get(b) else ""
    return f"{ratio('wux', 'vim'):>10}" + (f"{ratio('wux', 'before'):>12}" if with_before else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--wux", required=True)
    ap.add_argument("--wux-before", help="a second wux binary, run beside the first as 'before'")
    ap.add_argument("--files")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default=",".join(gen.ALL))
    ap.add_argument("--editors", default="wux,vim,nvim,nano")
    ap.add_argument("--baseline", help="the wux_baseline program, for the baseline rows")
    ap.add_argument("--busy", type=int, default=0, help="cores to keep busy during the run")
    ap.add_argument("--paste", default="empty,random-100m,random-1g",
                    help="texts to paste into: empty (no file) and file names; '' for none")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="wux-bench-")
    files = args.files or work
    eds = editors(os.path.abspath(args.wux), args.wux_before and os.path.abspath(args.wux_before))
    wanted = args.editors.split(",")
    if args.wux_before and "before" not in wanted:
        wanted.insert(1, "before")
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
    busy = [subprocess.Popen(["sh", "-c", "exec yes >/dev/null"]) for _ in range(args.busy)]
    if busy:
        print(f"({args.busy} cores kept busy by yes >/dev/null)", flush=True)
    try:
        print(f"{'file':<12} {'metric':<14}" + "".join(f"{e.name:>20}" for e in chosen) + f"{'wux/vim':>10}" +
              (f"{'wux/before':>12}" if args.wux_before else ""), flush=True)
        for name in args.only.split(","):
            path = gen.make(files, name)
            first = line_at(path, 0)
            target = line_at(path, DOWN_KEYS)
            # Keys on the smallest file are no test of anything, and on the one
            # long line vim takes minutes for the typing: both open only.
            with_keys = name not in ("random-10k", "line-50m")
            read_once(path)
            runs = {ed.name: [] for ed in chosen}
            for _ in range(args.runs):
                for ed in chosen:
                    runs[ed.name].append(measure(ed, path, work, first, target, with_keys))
            results = {name: list(zip(*r)) for name, r in runs.items()}
            for i, (metric, unit) in enumerate([("first screen", "s"), ("peak RSS", "MiB"),
                                                (f"{DOWN_KEYS} Down", "s"), (f"{TYPED} typed", "s")]):
                cells, meds = [], {}
                for ed in chosen:
                    print_runs(name, metric, ed.name, results[ed.name][i], unit)
                    text, med = summary(results[ed.name][i], unit)
                    cells.append(f"{text:>20}")
                    meds[ed.name] = med
                if any(c.strip() != "-" for c in cells):
                    print(f"{name:<12} {metric:<14}" + "".join(cells) + ratios(meds, args.wux_before), flush=True)
                if metric == "first screen":
                    baseline_rows(name, path, args, meds.get("wux"))
        buffers = {}
        for lines in (PASTE_LINES, 1):
            buffers[lines] = os.path.join(work, f"paste-{lines}")
            with open(buffers[lines], "w") as f:
                f.write(paste_text(lines))
        for name in filter(None, args.paste.split(",")):
            if name == "empty":
                path, first = os.path.join(work, "no-such-file"), None
            else:
                path = gen.make(files, name)
                first = line_at(path, 0)
            for lines, metric in ((PASTE_LINES, f"paste {PASTE_LINES} l"), (1, "paste 1 line")):
                runs = {ed.name: [] for ed in chosen}
                for _ in range(args.runs):
                    for ed in chosen:
                        runs[ed.name].append(measure_paste(ed, path, work, buffers[lines], first))
                cells, meds = [], {}
                for ed in chosen:
                    print_runs(name, metric, ed.name, runs[ed.name], "s")
                    text, med = summary(runs[ed.name], "s")
                    cells.append(f"{text:>20}")
                    meds[ed.name] = med
                print(f"{name:<12} {metric:<14}" + "".join(cells) + ratios(meds, args.wux_before), flush=True)
    finally:
        for p in busy:
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
