"""Writing a file as a slow copy or a linker does, for the watch's tests."""

import time


# How the slow writes go: over 2 s in ten pieces, with a pause of 0.8 s
# (longer than the quiet time) after the fifth.
SECONDS, PIECES, PAUSE_AFTER, PAUSE = 2.0, 10, 4, 0.8


def write_slowly(path, data, seconds=SECONDS, pieces=PIECES, pause_after=PAUSE_AFTER, pause=PAUSE):
    """Writes the file as a slow copy or a linker does: in pieces, with the
    file open throughout, and once a pause longer than the quiet time."""
    gap = (seconds - pause) / pieces
    size = -(-len(data) // pieces)
    with open(path, "wb") as f:
        for n in range(pieces):
            f.write(data[n * size:(n + 1) * size])
            f.flush()
            time.sleep(pause if n == pause_after else gap)


# The GNU linker's order: everything but the file's header, then, while the
# file is still open, the header (its first 64 bytes) last.
HEADER, HEADER_PAUSE = 64, 6.0


def write_as_linker(path, data, header=HEADER, pause=HEADER_PAUSE):
    """Writes the file in the GNU linker's order: all but the first header
    bytes (which stay zeros), then a pause longer than the quiet time and
    the writer's idle time with the file held open, then the header."""
    with open(path, "wb") as f:
        f.seek(header)
        f.write(data[header:])
        f.flush()
        time.sleep(pause)
        f.seek(0)
        f.write(data[:header])
