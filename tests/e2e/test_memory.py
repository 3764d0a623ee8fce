"""A long session does not grow memory beyond the text typed into it."""

import random
import unittest

from wuxterm import SANITIZED, Case, peak_rss


@unittest.skipIf(SANITIZED, "the sanitizers keep freed memory in quarantine")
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


if __name__ == "__main__":
    unittest.main()
