"""Unpacks the Debian package into a temporary root, checks what it holds
(the binary linked with the system's C++ runtime, the dependencies on it and
on ncurses, the copyright and the changelog), and runs the installed wux
there in tmux: open a file, Insert, type, Esc, quit, exit 0.

Usage: PYTHONPATH=tests/support python3 tests/e2e/package_check.py PATH/TO/wux_VERSION_ARCH.deb
"""

import os
import subprocess
import sys
import tempfile

from wuxtest import Command, Session


def main(deb):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        wux = os.path.join(root, "usr", "bin", "wux")
        page = os.path.join(root, "usr", "share", "man", "man1", "wux.1.gz")
        assert os.access(wux, os.X_OK), "no usr/bin/wux in the package"
        assert os.path.isfile(page), "no manual page in the package"
        for doc in ("copyright", "changelog.gz"):
            assert os.path.isfile(os.path.join(root, "usr", "share", "doc", "wux", doc)), f"no {doc} in the package"
        linked = subprocess.run(["ldd", wux], capture_output=True, text=True, check=True).stdout
        assert "libstdc++.so.6" in linked, "wux does not use the system's C++ runtime"
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout
        for package in ("libstdc++6", "libncursesw6", "libc6"):
            assert package in depends, f"the package does not depend on {package}: {depends}"
        shown = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                               env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat"})
        assert shown.returncode == 0 and "wux open" in shown.stdout, "the manual page does not render"
        path = os.path.join(root, "notes.txt")
        with open(path, "wb") as f:
            f.write(b"hello\n")
        s = Session.plain(Command(args=("open", path), binary=wux))
        try:
            s.first_screen()
            s.enter_insert()
            s.type("packaged ")
            s.wait_row(0, "1    packaged hello")
            s.keys("Escape")
            s.wait_mode("Normal")
            s.type("q")
            status = s.wait_exit()
            assert status == 0, f"exit status {status}"
            assert s.stty_restored(), "terminal not restored"
            with open(path, "rb") as f:
                assert f.read() == b"hello\n", "the file changed"
        finally:
            s.close()
    print(f"package check: {os.path.basename(deb)} installs and runs")


if __name__ == "__main__":
    main(sys.argv[1])
