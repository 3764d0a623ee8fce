#!/usr/bin/env python3
"""Finds the processes a test run left running: every process the tests
start inherits WUX_TEST_RUN=TOKEN from ./dev test. Lists them, ends them
(SIGKILL) and exits 1 when there are any.

    python3 tests/leftovers.py TOKEN
"""

import os
import signal
import sys


def left_running(token):
    mark = f"WUX_TEST_RUN={token}".encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{name}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if state not in ("Z", "X"):
            found.append((int(name), command))
    return found


def main():
    token = sys.argv[1]
    found = left_running(token)
    for pid, command in found:
        print(f"left running by the tests: {pid} {command[:200]}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
