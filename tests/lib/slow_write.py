"""Writing a file as a slow copy or a linker does, for the watch's tests."""

import time


def write_slowly(path, data, seconds=2.0, pieces=10, pause_after=4, pause=0.8):
    """Writes the file as a slow copy or a linker does: in pieces, with the
    file open throughout, and once a pause longer than the quiet time."""
    gap = (seconds - pause) / pieces
    size = -(-len(data) // pieces)
    with open(path, "wb") as f:
        for n in range(pieces):
            f.write(data[n * size:(n + 1) * size])
            f.flush()
            time.sleep(pause if n == pause_after else gap)
