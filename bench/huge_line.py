#!/usr/bin/env python3
"""Editing one huge line, in an 80x24 tmux pane: the time from a bracketed
paste's start to its bytes on the screen, and the resident memory before and
after the first key.

    PYTHONPATH=tests/support python3 bench/huge_line.py --wux PATH [--files DIR] [--runs N]

- a file of one 1 GB line: the first screen's resident memory (VmRSS), one
  byte typed a few bytes into the line (the line moves out of the arena to
  grow) and the resident memory 3 s later; then, in a run of its own, 1,000
  bytes pasted a few bytes into the line as the first edit;
- a file of one 100 MB line: 1,000 line breaks pasted a few bytes into it.

Each figure is the median of the runs, after a line with every run's
figure. The files go to a temporary directory unless --files names one that
holds them already.
"""

import argparse
import os
import statistics
import tempfile
import time

from wuxtest import Command, Session

PASTE = 1000


def one_line_file(directory, name, size):
    """A file of one line of `size` bytes and its newline, made once."""
    path = os.path.join(directory, name)
    if not os.path.exists(path) or os.path.getsize(path) != size + 1:
        block = b"0123456789abcdef" * (1 << 16)
        with open(path, "wb") as f:
            for _ in range(size // len(block)):
                f.write(block)
            f.write(block[:size % len(block)] + b"\n")
    return path


def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def open_at_column_3(wux, path):
    """wux on `path`, its first screen drawn, in Insert mode three bytes into
    the line."""
    s = Session.plain(Command(args=("open", path), binary=wux))
    s.first_screen(timeout=120)
    s.enter_insert()
    s.keys("Right", "Right", "Right")
    s.wait_for(lambda: s.trace().endswith(b"ln: 0, col: 3 xoff: 0 yoff: 0\n"), "the moves")
    return s


def first_key(wux, path):
    """(RSS at the first screen, seconds from a key to its byte on the screen,
    RSS 3 s after it)."""
    s = open_at_column_3(wux, path)
    try:
        before = rss(s.wux_pid())
        t0 = time.monotonic()
        s.type("Z")
        s.wait_row(0, "1    012Z", timeout=60)
        took = time.monotonic() - t0
        time.sleep(3)
        return before, took, rss(s.wux_pid())
    finally:
        s.close()


def paste_seconds(wux, path, data, done):
    """Seconds from the paste's first byte to done(session) holding."""
    s = open_at_column_3(wux, path)
    try:
        t0 = time.monotonic()
        s.paste(data)
        s.wait_for(lambda: done(s), "the paste on the screen", timeout=120)
        return time.monotonic() - t0
    finally:
        s.close()


def report(what, values, unit):
    shown = " ".join(f"{v:.3f}" if unit == "s" else f"{v / 2**20:.0f}" for v in values)
    med = statistics.median(values)
    print(f"  ({what}: {shown})")
    print(f"{what:<58} {med:>9.3f} s" if unit == "s" else f"{what:<58} {med / 2**20:>7.0f} MiB", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--wux", required=True)
    ap.add_argument("--files")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    wux = os.path.abspath(args.wux)
    directory = args.files or tempfile.mkdtemp(prefix="wux-huge-")
    giant = one_line_file(directory, "line-1g.txt", 1_000_000_000)
    large = one_line_file(directory, "line-100m.txt", 100_000_000)

    keys = [first_key(wux, giant) for _ in range(args.runs)]
    report("1 GB line: resident at the first screen", [k[0] for k in keys], "MiB")
    report("1 GB line: first key typed, to its byte on the screen", [k[1] for k in keys], "s")
    report("1 GB line: resident 3 s after the first key", [k[2] for k in keys], "MiB")

    pasted = ("p" * PASTE).encode()
    # The view follows the cursor, 1,003 bytes into the line.
    report(f"1 GB line: {PASTE} bytes pasted (the first edit), to the screen",
           [paste_seconds(wux, giant, pasted, lambda s: s.snapshot() == (s.snapshot()[0], (77, 0)) and
                          s.snapshot()[0][0].startswith("1    ppp")) for _ in range(args.runs)], "s")
    # The last break's line is the cursor's, and its gutter shows the number.
    report(f"100 MB line: {PASTE} line breaks pasted, to the screen",
           [paste_seconds(wux, large, b"\r" * PASTE,
                          lambda s: s.snapshot()[0][21].startswith(f"{PASTE + 1:<5}3456"))
            for _ in range(args.runs)], "s")


if __name__ == "__main__":
    main()
