"""Waiting on conditions, and the processes a case started: whether one has
ended, which run below another or carry a mark in their environment, and
how much memory one has taken."""

import os
import time

from .settings import TIMEOUT


def poll(probe, done, failure, timeout=TIMEOUT, every=0.01):
    """Calls probe() every `every` seconds until done(value) holds and
    returns the value; after `timeout` seconds fails with failure(last
    value)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if done(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(failure(value))
        time.sleep(every)


def peak_rss(pid):
    """The peak resident memory of a running process, in bytes (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM for process {pid}")


def state(pid):
    """The process state letter of `pid` (T while stopped, Z once it has
    ended and is not yet reaped), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def ended(pid):
    return state(pid) in (None, "Z", "X")


def gone(pid, timeout=TIMEOUT):
    """Waits until process `pid` has ended (or is a zombie); False if it has
    not within `timeout` seconds."""
    try:
        poll(lambda: ended(pid), lambda done: done, lambda _: "", timeout)
        return True
    except AssertionError:
        return False


def processes_with(entry):
    """(pid, command line) of every running process whose environment
    holds `entry` (NAME=VALUE), which every process started below one that
    had it inherits."""
    mark = entry.encode()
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
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if not ended(int(name)):
            found.append((int(name), command))
    return found


def descendants(pid):
    """Every process below `pid`."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            children.setdefault(parent_pid(int(name)), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def parent_pid(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def memory_available():
    """The memory the machine has free for a new process, in bytes."""
    with open("/proc/meminfo") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:"))
