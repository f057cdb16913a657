#!/usr/bin/env python3
"""The native program's figures of the benchmark table.

usage: native_figures.py BUILD_DIR SESSION_DIR [SECONDS [ROUNDS]]

Both programs come from the benchmark build, which makes them write the
monotonic time of their first drawing to standard error: the program with the
sample module beside it, and bench/minimal_gtk_window (one line drawn, a
timer a second).

Start: each program alone in a virtual display, from starting it until its
first drawing is done. Eleven starts each, alternating; the median.

CPU: both started together; once both windows show and two seconds have
passed, the CPU time each process spends over SECONDS (30) is read from the
kernel's per-thread accounting. ROUNDS (3) such rounds, each program started
first in every other one.

Prints one JSON object.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts", "lib"))
from wine_session import Session, stop_pid, wait_for  # noqa: E402
from wine_figures import cpu_together, print_figures, visible  # noqa: E402

STARTS = 11


class Program:
    def __init__(self, session, command, title):
        self.env = session.env()
        self.command, self.title = command, title

    def start(self):
        self.started = time.monotonic_ns()
        self.process = subprocess.Popen(self.command, env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        return self

    def first_paint(self):
        """Seconds from the start until the first drawing."""
        line = self.process.stderr.readline()
        if not line.startswith("first-paint "):
            raise RuntimeError(f"{self.title} wrote {line!r}, not its first paint")
        return (int(line.split()[1]) - self.started) / 1e9

    def wait_visible(self):
        wait_for(f"the window {self.title}", lambda: visible(self.env, self.title, self.process.pid), 60)

    def end(self):
        stop_pid(self.process.pid)


def main(argv):
    if len(argv) not in (3, 4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    build, session_dir = os.path.abspath(argv[1]), argv[2]
    seconds = float(argv[3]) if len(argv) >= 4 else 30.0
    count = int(argv[4]) if len(argv) == 5 else 3
    session = Session(session_dir, wine=False)
    session.start(progress=lambda text: print(text, file=sys.stderr))
    program = [os.path.join(build, "tarnwhistle")]
    minimal = [os.path.join(build, "bench", "minimal_gtk_window")]
    try:
        starts = {"program": [], "minimal": []}
        for _ in range(STARTS):
            for name, command, title in (("program", program, "Tarnwhistle"), ("minimal", minimal, "MinimalGtk")):
                run = Program(session, command, title).start()
                starts[name].append(run.first_paint())
                run.end()
        rounds = []
        for attempt in range(count):
            # Each starts first in every other round: the window shown first
            # (and given the focus) costs a little more.
            pair = [("program_cpu", Program(session, program, "Tarnwhistle")),
                    ("minimal_cpu", Program(session, minimal, "MinimalGtk"))]
            rounds.append(cpu_together(dict(pair if attempt % 2 == 0 else pair[::-1]), seconds))
    finally:
        session.stop()
    print_figures(seconds, rounds, starts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
