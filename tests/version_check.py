#!/usr/bin/env python3
"""Checks that the version is the one CMakeLists.txt gives (project(wux
VERSION ...)) wherever else it is written: the manual page's header and the
changelog's newest entry.

    python3 tests/version_check.py [CHECKOUT]
"""

import os
import re
import sys


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

    def read(*path):
        with open(os.path.join(root, *path)) as f:
            return f.read()

    version = re.search(r"project\(wux VERSION ([0-9.]+)", read("CMakeLists.txt")).group(1)
    found = {
        "docs/wux.1 (.TH)": re.search(r'^\.TH WUX 1 \S+ "wux ([^"]+)"', read("docs", "wux.1"), re.M),
        "packaging/changelog (its newest entry)": re.match(r"wux \(([^)]+)\)", read("packaging", "changelog")),
    }
    wrong = [f"{where}: {m.group(1) if m else 'no version'}" for where, m in found.items()
             if not m or m.group(1) != version]
    if wrong:
        print(f"version: CMakeLists.txt says {version}, but")
        for w in wrong:
            print("  " + w)
        return 1
    print(f"version: {version} in CMakeLists.txt, the manual page and the changelog")
    return 0


if __name__ == "__main__":
    sys.exit(main())
