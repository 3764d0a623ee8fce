#!/usr/bin/env python3
"""Finds the processes a test run left running: every process the tests
start inherits WUX_TEST_RUN=TOKEN from ./dev test. Lists them, ends them
(SIGKILL) and exits 1 when there are any.

    PYTHONPATH=tests/support python3 tests/leftovers.py TOKEN
"""

import os
import signal
import sys

from wuxtest import processes_with


def main():
    found = processes_with(f"WUX_TEST_RUN={sys.argv[1]}")
    for pid, command in found:
        print(f"left running by the tests: {pid} {command[:200]}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
