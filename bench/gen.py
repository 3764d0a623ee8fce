#!/usr/bin/env python3
"""Deterministic benchmark files.

    gen.py DIR [NAME ...]

Writes each named file into DIR (all of them by default), unless a file of
the right size is already there. Every file is the same on every run.

  random-10k, random-1m, random-10m, random-100m, random-1g
        printable ASCII lines of random length 20 to 120 bytes (70 on average)
  short-100m    100 MB of lines of exactly 10 bytes (9 random bytes and a newline)
  line-50m      one line of 50 MB and a final newline
"""

import os
import random
import sys

PRINTABLE = bytes(range(0x21, 0x7f))  # no blanks: every line's start is distinctive
TO_PRINTABLE = bytes(PRINTABLE[b % len(PRINTABLE)] for b in range(256))
BLOCK = 1 << 22

SIZES = {"random-10k": 10_000, "random-1m": 1_000_000, "random-10m": 10_000_000,
         "random-100m": 100_000_000, "random-1g": 1_000_000_000}


def random_lines(f, size, seed):
    rng = random.Random(seed)
    written = 0
    while written < size:
        raw = bytearray(rng.randbytes(BLOCK).translate(TO_PRINTABLE))
        # Newlines at random gaps: lines of 20 to 120 bytes.
        at = rng.randint(20, 120)
        while at < len(raw):
            raw[at] = 0x0A
            at += rng.randint(21, 121)
        chunk = bytes(raw[: size - written])
        if written + len(chunk) == size:
            chunk = chunk[:-1] + b"\n"
        f.write(chunk)
        written += len(chunk)


def short_lines(f, size, seed):
    rng = random.Random(seed)
    per_block = BLOCK // 10
    written = 0
    while written < size:
        n = min(per_block, (size - written) // 10)
        raw = bytearray(rng.randbytes(n * 10).translate(TO_PRINTABLE))
        raw[9::10] = b"\n" * n
        f.write(raw)
        written += len(raw)


def one_line(f, size, seed):
    rng = random.Random(seed)
    written = 0
    while written < size - 1:
        n = min(BLOCK, size - 1 - written)
        f.write(rng.randbytes(n).translate(TO_PRINTABLE))
        written += n
    f.write(b"\n")


def shape(name):
    if name in SIZES:
        return SIZES[name], random_lines
    if name == "short-100m":
        return 100_000_000, short_lines
    if name == "line-50m":
        return 50_000_000, one_line
    raise SystemExit(f"gen.py: unknown file {name}")


ALL = [*SIZES, "short-100m", "line-50m"]


def make(directory, name):
    size, writer = shape(name)
    path = os.path.join(directory, name + ".txt")
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    with open(path + ".part", "wb") as f:
        writer(f, size, seed=sum(name.encode()))
    os.replace(path + ".part", path)
    return path


def main(argv):
    if not argv:
        raise SystemExit(__doc__)
    directory, names = argv[0], argv[1:] or ALL
    os.makedirs(directory, exist_ok=True)
    for name in names:
        print(make(directory, name))


if __name__ == "__main__":
    main(sys.argv[1:])
