#!/usr/bin/env python3
"""Checks the map of the source tree in docs/design.md against the sources:
every module of src/ has a row, and each row's includes column names
exactly the modules of wux's own that its files include (#include "X.h").
Words in parentheses in that column are reasons, not modules.

    python3 tests/map_check.py [CHECKOUT]
"""

import os
import re
import sys


def modules_in_src(src):
    """{module: [file names]} for the .cpp and .h files of src/."""
    found = {}
    for name in sorted(os.listdir(src)):
        stem, ext = os.path.splitext(name)
        if ext in (".cpp", ".h"):
            found.setdefault(stem, []).append(name)
    return found


def included(src, files, own):
    """The modules that `files` include, other than `own`."""
    out = set()
    for name in files:
        with open(os.path.join(src, name)) as f:
            for m in re.finditer(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)\.h"', f.read(), re.M):
                out.add(m.group(1))
    out.discard(own)
    return out


def map_rows(design):
    """{module: (named includes, row text)} from the table under "## The map"."""
    with open(design) as f:
        text = f.read()
    section = text.split("## The map", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`src/"):
            continue
        first = re.match(r"`src/([A-Za-z0-9_]+)\.", cells[0]).group(1)
        column = re.sub(r"\([^)]*\)", "", cells[2])
        rows[first] = ({w for w in re.findall(r"`([A-Za-z0-9_]+)`", column)}, line)
    return rows


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    modules = modules_in_src(src)
    rows = map_rows(os.path.join(root, "docs", "design.md"))
    problems = []
    for module, files in modules.items():
        if module not in rows:
            problems.append(f"src/{module}: no row in the map")
            continue
        named, _ = rows[module]
        actual = included(src, files, module)
        if named != actual:
            extra = ", ".join(sorted(named - actual)) or "-"
            missing = ", ".join(sorted(actual - named)) or "-"
            problems.append(f"src/{module}: the map names {extra} that it does not include, "
                            f"and leaves out {missing} that it does")
    for module in rows:
        if module not in modules:
            problems.append(f"the map has a row for src/{module}, which does not exist")
    if problems:
        print("design map: the includes column does not match the sources")
        for p in problems:
            print("  " + p)
        return 1
    print(f"design map: {len(modules)} modules, includes as the sources have them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
