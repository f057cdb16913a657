#!/usr/bin/env python3
"""The watch's figures of the benchmark table, for the native window or the
64-bit Windows program under Wine.

usage: watch_figures.py native|wine PROGRAM MODULE SESSION_DIR [SECONDS [ROUNDS]]

PROGRAM is the program file, MODULE the recording module's.

Reload: the program runs with --watch in a folder of its own, the module
answering each tick with the first line of a file in that folder. Ten times,
the file is saved and the time is taken until the reload's OnTwOpen reaches
the module (its log is read every millisecond); the median.

Idle: the same program twice at once, one with --watch and one without,
each in its own folder with the module (which writes its log beside the
folder, not in it); once both windows show, the CPU time each spends over
SECONDS (30) of ticking with no change. ROUNDS (3) rounds.

Prints one JSON object.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lib"))
from recording import Script, parse_log, sentence_request  # noqa: E402
from wine_session import WINE64, Session, stop_pid, wait_for, windows_path  # noqa: E402
from wine_figures import cpu_together, visible  # noqa: E402

SAVES = 10


class Program:
    """The program in a folder of its own with the recording module as
    korvel.dll, scripted to take its sentence from sentence.txt."""

    def __init__(self, session, wine, program, module, folder, watch):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folder, self.wine, self.watch = folder, wine, watch
        self.title = "Tarnwhistle"
        name = os.path.basename(program)
        shutil.copy(program, os.path.join(folder, name))
        shutil.copy(module, os.path.join(folder, "korvel.dll"))
        with open(os.path.join(folder, "sentence.txt"), "w") as f:
            f.write("first\n")
        with open(os.path.join(folder, "module.script"), "wb") as f:
            f.write(Script().line("sentence-file sentence.txt").text)
        # The module's log lies beside its folder: with no change in the
        # folder, the watch has nothing to hear.
        self.log = folder + ".log"
        if os.path.exists(self.log):
            os.remove(self.log)
        path = windows_path if wine else (lambda p: p)
        self.env = session.env()
        self.env.update({"TW_MODULE_LOG": path(self.log),
                         "TW_MODULE_SCRIPT": path(os.path.join(folder, "module.script"))})
        arguments = ["--watch"] if watch else []
        self.command = ([WINE64, name] if wine else [os.path.join(folder, name)]) + arguments

    def start(self):
        self.process = subprocess.Popen(self.command, cwd=self.folder, env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        return self

    def wait_visible(self):
        wait_for("the program's window", lambda: visible(self.env, self.title, self.process.pid), 60)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, "rb") as f:
            return parse_log(f.read())[0]

    def end(self):
        stop_pid(self.process.pid)


def opens(calls):
    return sum(1 for c in calls if c.data == sentence_request("OnTwOpen"))


def reload_times(program):
    """Seconds from each save until the reload's OnTwOpen reached the module."""
    program.start()
    program.wait_visible()
    wait_for("the first tick", lambda: any(c.data == sentence_request("OnSecondChange") for c in program.calls()),
             30)
    times = []
    for save in range(SAVES):
        before = opens(program.calls())
        with open(os.path.join(program.folder, "sentence.txt"), "w") as f:
            f.write(f"saved {save}\n")
        saved = time.monotonic()
        while opens(program.calls()) == before:
            if time.monotonic() - saved > 10:
                raise RuntimeError(f"no reload within 10 s of save {save}")
            time.sleep(0.001)
        times.append(time.monotonic() - saved)
        # The next save once the reload has been followed by a tick.
        count = len(program.calls())
        wait_for("a tick after the reload", lambda: len(program.calls()) > count, 10)
    program.end()
    return times


def main(argv):
    if len(argv) not in (5, 6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    kind, program_file, module, session_dir = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3]), argv[4]
    seconds = float(argv[5]) if len(argv) >= 6 else 30.0
    count = int(argv[6]) if len(argv) == 7 else 3
    wine = kind == "wine"
    session = Session(session_dir, wine=wine)
    session.start(progress=lambda text: print(text, file=sys.stderr))
    work = os.path.abspath(os.path.join(session_dir, "watch-bench"))
    try:
        times = reload_times(Program(session, wine, program_file, module, os.path.join(work, "reload"), True))
        rounds = []
        for attempt in range(count):
            watch = Program(session, wine, program_file, module, os.path.join(work, f"idle-watch-{attempt}"), True)
            plain = Program(session, wine, program_file, module, os.path.join(work, f"idle-plain-{attempt}"), False)
            # Each starts first in every other round: the window shown first
            # (and given the focus) costs a little more.
            pair = [("watch_cpu", watch), ("plain_cpu", plain)]
            rounds.append(cpu_together(dict(pair if attempt % 2 == 0 else pair[::-1]), seconds))
    finally:
        session.stop()
    print(json.dumps({"seconds": seconds, "reload_seconds": times, "reload_median": statistics.median(times),
                      "rounds": rounds}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
