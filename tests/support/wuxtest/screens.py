"""The screens and traces the cases expect: rows behind the gutter with the
status text at the bottom, the trace lines of moves and typed bytes, and
the wait for a screen with both grids in its failure."""

from .processes import poll
from .settings import TIMEOUT


def wait_screen(snapshot, cols, nrows, rows, cursor, what, timeout=TIMEOUT):
    """Waits until snapshot() gives `rows` (padded to cols x nrows; None for
    any) and the cursor (col, row) at `cursor` (None for anywhere); fails
    with both grids."""
    want = None if rows is None else [r.ljust(cols)[:cols] for r in rows]
    if want is not None:
        want += [" " * cols] * (nrows - len(want))

    def matches(shot):
        got, pos = shot
        return (want is None or got == want) and (cursor is None or pos == cursor)

    def mismatch(shot):
        got, pos = shot
        return "%s mismatch\nwant (cursor %s):\n%s\ngot (cursor %s):\n%s" % (
            what, cursor, grid(want or []), pos, grid(got))

    return poll(snapshot, matches, mismatch, timeout)


def grid(rows):
    return "\n".join(r + "|" for r in rows)


def move(ln, col, xoff=0, yoff=0):
    """The trace line of a cursor move."""
    return b"ln: %d, col: %d xoff: %d yoff: %d\n" % (ln, col, xoff, yoff)


def typed_trace(text, ln=0, col=0):
    """The trace of bytes typed or pasted on real lines from (ln, col): a line
    break is an Enter, any other byte its code and a move."""
    trace = b""
    for byte in text:
        if byte in b"\r\n":
            ln, col = ln + 1, 0
            trace += move(ln, col)
        else:
            col += 1
            trace += b"%d\n" % byte + move(ln, col)
    return trace


def cols_for(*texts):
    """A pane wide enough to show each of `texts` on one row (a path under
    a long TMPDIR in the progress line or the start trace), 80 at least."""
    return max(80, *(len(t) + 20 for t in texts))


def screen_rows(*rows, mode="Normal", total=24):
    """A screen of `total` rows: `rows` from the top, then blank rows, and
    the status text of `mode` on the bottom row."""
    return list(rows) + [""] * (total - 1 - len(rows)) + [f"[{mode}]"]
