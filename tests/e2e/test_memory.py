"""Memory: a long session does not grow beyond the text typed into it,
opening a large file faults its pages in about once, a huge line that grows
moves its pages; and where the address space runs out, a file or a paste
too large for it ends wux with its message."""

import os
import random
import time
import unittest

from wuxtest import SANITIZED, Case, move, peak_rss


PAGE = os.sysconf("SC_PAGE_SIZE")


def minor_faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


@unittest.skipIf(SANITIZED, "the sanitizers keep freed memory in quarantine and fault in shadow pages of their own")
class Memory(Case):
    def test_100000_keys_of_moving_and_typing(self):
        text = b"".join(b"%03d the quick brown fox jumps over the lazy dog\n" % i for i in range(300))
        s = self.start("open", self.file(text), insert=True)
        pid = s.wux_pid()
        before = peak_rss(pid)

        rng = random.Random(1)
        moves = ["Up", "Down", "Left", "Right"]
        keys, typed = [], 0
        while len(keys) < 100_000:
            if rng.random() < 0.5:
                keys.append(rng.choice("abcdefghijklmnopqrstuvwxyz"))
                typed += 1
            else:
                keys.append(rng.choice(moves))
        batch, sent = 2000, 0
        for i in range(0, len(keys), batch):
            s.tmux("send-keys", "-t", s.target, *keys[i:i + batch], "F5")
            sent += 1
            s.wait_for(lambda: s.trace().split(b"\n").count(b"269") == sent, "a batch to be read", timeout=120)
        after = peak_rss(pid)
        growth = after - before
        print(f"\npeak RSS {before} -> {after} bytes: +{growth} for {typed} bytes typed")
        self.assertLess(growth, typed + 512 * 1024)
        self.assert_quits_cleanly(s)

    def test_a_large_file_faults_its_pages_in_about_once(self):
        # 48 MB: twelve windows of the split, each given back once its lines
        # are made; its pages serve the lines made next rather than being
        # returned while fresh ones are faulted in for the lines.
        rng = random.Random(3)
        line = bytes(rng.randrange(33, 127) for _ in range(99)) + b"\n"
        size = 48 * 2**20
        path = self.file(line * (size // len(line)))
        s = self.start("open", path)
        faults = minor_faults(s.wux_pid())
        pages = os.path.getsize(path) / PAGE
        print(f"\n{faults} minor faults for {pages:.0f} pages of text: {faults / pages:.2f}x")
        self.assertLess(faults, 1.6 * pages)
        self.assert_quits_cleanly(s)

    def test_a_huge_line_that_grows_moves_its_pages_rather_than_copying_them(self):
        # The 100 MB line is not the newest buffer of its mapping (the short
        # line behind it is), so its first key moves it to a mapping of its
        # own: its pages move there, and neither the peak memory nor the
        # pages faulted in grow by its size, as a copy would make them.
        size = 100 * 2**20
        s = self.start("open", self.file(b"x" * size + b"\nshort\n"), insert=True)
        pid = s.wux_pid()
        peak, faults = peak_rss(pid), minor_faults(pid)
        trace = s.trace()
        s.type("a")
        s.wait_trace(trace + b"97\n" + move(0, 1))
        grown, faulted = peak_rss(pid) - peak, (minor_faults(pid) - faults) * PAGE
        print(f"\na key into a {size}-byte line: peak RSS +{grown} bytes, {faulted} bytes faulted in")
        self.assertLess(grown, size // 10)
        self.assertLess(faulted, size // 10)
        self.assert_quits_cleanly(s)


class AddressSpace(Case):
    def sparse_file(self, size):
        path = self.file(b"")
        os.truncate(path, size)
        return path

    def assert_out_of_memory(self, s, within, message=b"out of memory"):
        began = time.monotonic()
        self.assertEqual(s.wait_exit(timeout=60), 1)
        self.assertLess(time.monotonic() - began, within)
        self.assertTrue(s.stty_restored())
        self.assertTrue(s.trace().endswith(b"\nwux: " + message + b"\n"), s.trace()[-200:])

    @unittest.skipIf(SANITIZED, "the sanitizers need more address space than the limits leave")
    def test_a_file_larger_than_the_address_space_left_fails_at_once(self):
        # Refused before a byte is read, with a message of its own: loaded,
        # it would go through the slow path for seconds and end as memory
        # that runs out. The last file fits the limit, but not what wux's
        # own mappings (its program and libraries, over 1 MiB) leave of it.
        for limit_kib, size in [(200_000, 1 << 30), (600_000, 1 << 30), (600_000, (600_000 << 10) - (1 << 20))]:
            with self.subTest(limit_kib=limit_kib, size=size):
                path = self.sparse_file(size)
                s = self.session("open", path, prefix=f"ulimit -v {limit_kib}; ")
                self.assert_out_of_memory(s, within=3,
                                          message=f"{path}: larger than the address space left to wux".encode())

    @unittest.skipIf(SANITIZED, "the sanitizers need more address space than the limit leaves")
    def test_a_paste_larger_than_memory_ends_wux_with_its_message(self):
        s = self.start("open", self.file(b"text\n"), insert=True, prefix="ulimit -v 40000; ")
        s.paste(b"p" * (50 << 20))
        self.assert_out_of_memory(s, within=60)


if __name__ == "__main__":
    unittest.main()
