#!/usr/bin/env python3
"""Plots time to first screen against file size from compare.py's output.

    compare.py ... > results.txt
    plot.py results.txt first-screen.png

Needs gnuplot (Debian: gnuplot-nox).
"""

import re
import subprocess
import sys
import tempfile

SIZES = {"random-10k": 1e4, "random-1m": 1e6, "random-10m": 1e7, "random-100m": 1e8, "random-1g": 1e9}


def main(results, png):
    header, points = None, []
    for line in open(results):
        if line.startswith("file "):
            header = line.split()[2:-1]  # editor names, without the ratio column
            continue
        m = re.match(r"(\S+)\s+first screen\s+(.*)", line)
        if header and m and m.group(1) in SIZES:
            times = re.findall(r"([0-9.]+) s ±", m.group(2))
            points.append((SIZES[m.group(1)], [float(t) for t in times]))
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as data:
        for size, times in points:
            data.write(f"{size:g} " + " ".join(f"{t:g}" for t in times) + "\n")
    plots = ", ".join(f"'{data.name}' using 1:{i + 2} with linespoints lw 2 title '{name}'"
                      for i, name in enumerate(header))
    script = f"""
set terminal pngcairo size 720,480
set output '{png}'
set logscale xy
set xlabel 'file size (bytes, random lines of 20 to 120 bytes)'
set ylabel 'time to first screen (s, median)'
set key top left
set grid
plot {plots}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
