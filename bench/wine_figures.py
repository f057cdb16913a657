#!/usr/bin/env python3
"""The Wine figures of the benchmark table, for the 64-bit program.

usage: wine_figures.py BUILD_DIR SESSION_DIR [SECONDS [ROUNDS]]

CPU: the program (with a module that answers the same short answer and does
nothing else), the minimal window (test-tools/minimal_window.exe: one
periodic timer and one line painted per tick) and the same window doing the
platform work that the program's tick and paint must do ("parts") are
started together in the same display; once all three windows show, the CPU
time each process spends over SECONDS (30) is read from the kernel's
per-thread accounting. ROUNDS (5) such rounds run one after the other.

Start: each program alone, the time from starting it until the window is
visible and, for the program, until the first OnSecondChange has been
answered, whose sentence the next paint draws. Three starts each; the median.

System calls: the program, and the minimal window that clears its client
area and draws the same two texts straight onto the window (started with
"texts"), each alone; once its window shows and has painted its first
tick's sentence, strace attaches to its process and counts the system calls
of all its threads (and of any process it starts meanwhile) over SECONDS.
Only that process is counted: the Wine server and Wine's own background
processes, which every Wine program shares and which Wine starts apart from
the program, are not. Three rounds; the median.

Prints one JSON object.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "lib"))
from recording import Script, answer_with, parse_log, sentence_request  # noqa: E402
from wine_session import (WINE64, WINESERVER, Failure, Session, log_tail, visible_x_windows, wait_for,  # noqa: E402
                          windows_path)

ANSWER = answer_with("\u3053\u3093\u306b\u3061\u306f".encode("cp932"))
# The sentence the minimal window draws ("こんにちは。 15時30分になりました。"),
# which the program is given to draw when their system calls are compared.
MINIMAL_SENTENCE = ("\u3053\u3093\u306b\u3061\u306f\u3002 15\u664230\u5206\u306b\u306a\u308a"
                    "\u307e\u3057\u305f\u3002").encode("cp932")
# The colour of the sentence, in both windows.
SENTENCE_RGB = b"\x00\x00\xff"


def cpu_seconds(pid):
    """The CPU time of every thread of the process, from schedstat (ns)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def visible(env, title, pid):
    """The shown window of that title of the process with that id."""
    return visible_x_windows(env, f"^{title}$", pid)


class Program:
    def __init__(self, session, folder, exe, title, script=None, log=False, args=()):
        self.session, self.title, self.args = session, title, list(args)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folder = folder
        self.env = session.env()
        self.log = os.path.join(folder, "module.log") if log else None
        if script is not None:
            path = os.path.join(folder, "module.script")
            with open(path, "wb") as f:
                f.write(script.text)
            self.env["TW_MODULE_SCRIPT"] = windows_path(path)
        if self.log:
            self.env["TW_MODULE_LOG"] = windows_path(self.log)
        self.exe = exe

    def start(self):
        self.started = time.monotonic()
        self.process = subprocess.Popen([WINE64, self.exe] + self.args, cwd=self.folder, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def wait_visible(self):
        wait_for(f"the window {self.title}", lambda: visible(self.env, self.title, self.process.pid), 60)
        return time.monotonic() - self.started

    def wait_first_tick(self):
        def ticked():
            if not os.path.exists(self.log):
                return False
            with open(self.log, "rb") as f:
                calls, _ = parse_log(f.read())
            return any(c.data == sentence_request("OnSecondChange") for c in calls)
        wait_for("the first OnSecondChange", ticked, 60)
        return time.monotonic() - self.started

    def wait_sentence(self):
        """Waits until the window shows a sentence: the module's first answer
        to OnSecondChange for the program, the first tick for the minimal
        window that draws the texts. The window's picture comes from the X
        server, which asks nothing of the program."""
        windows = visible(self.env, self.title, self.process.pid)
        if not windows:
            raise Failure(f"the window {self.title} is no longer shown")
        window = windows[0]

        def shown():
            shot = subprocess.run(["/usr/bin/import", "-window", window, "-depth", "8", "ppm:-"], env=self.env,
                                  capture_output=True, timeout=30)
            return shot.returncode == 0 and has_colour(shot.stdout, SENTENCE_RGB)
        wait_for(f"the sentence in the window {self.title}", shown, 30)

    def end(self):
        self.process.kill()
        self.process.wait(20)


def has_colour(ppm, rgb):
    """True when a pixel of the binary 8-bit PPM image has exactly that
    colour."""
    fields = ppm.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6" or fields[3] != b"255":
        return False
    pixels = fields[4]
    at = pixels.find(rgb)
    while at >= 0:
        if at % 3 == 0:
            return True
        at = pixels.find(rgb, at + 1)
    return False


def program_files(build, folder):
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(build, "tarnwhistle.exe"), folder)
    shutil.copy(os.path.join(build, "test-modules", "recording", "korvel.dll"), folder)
    return os.path.join(folder, "tarnwhistle.exe")


def cpu_round(session, build, work, minimal_exe, script, seconds, attempt):
    """The three at once; the CPU time of each over the same seconds."""
    program = Program(session, os.path.join(work, f"cpu-program-{attempt}"), None, "Tarnwhistle", script)
    program.exe = program_files(build, program.folder)
    minimal = Program(session, os.path.join(work, f"cpu-minimal-{attempt}"), minimal_exe, "Minimal")
    parts = Program(session, os.path.join(work, f"cpu-parts-{attempt}"), minimal_exe, "MinimalParts",
                    args=["parts"])
    runs = {"program_cpu": program, "minimal_cpu": minimal, "parts_cpu": parts}
    cpu = cpu_together(runs, seconds)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=session.env(), timeout=60)
    return cpu


def cpu_together(runs, seconds):
    """Starts the runs (name: a program with start, wait_visible, end and its
    process) together; once all windows show and their start-up work is past,
    the CPU time each spends over the same seconds. Ends them."""
    for run in runs.values():
        run.start()
    for run in runs.values():
        run.wait_visible()
    time.sleep(2)  # past the start-up work of all of them
    before = {name: cpu_seconds(run.process.pid) for name, run in runs.items()}
    time.sleep(seconds)
    after = {name: cpu_seconds(run.process.pid) for name, run in runs.items()}
    for run in runs.values():
        run.end()
    return {name: after[name] - before[name] for name in runs}


def traced_by(pid, tracer):
    """True when every thread of the process is traced by tracer."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
        for task in tasks:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            if int(status["TracerPid"]) != tracer:
                return False
    except (OSError, KeyError, ValueError):
        return False
    return bool(tasks)


def read_counts(path):
    """The total of strace's summary (-c) and the calls of each name."""
    total, calls = None, {}
    with open(path) as f:
        for line in f:
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            fields = line.split()
            if len(fields) < 5 or not fields[3].isdigit():
                continue
            if fields[-1] == "total":
                total = int(fields[3])
            else:
                calls[fields[-1]] = int(fields[3])
    if total is None:
        raise Failure(f"strace's summary {path} has no total")
    return total, calls


def count_system_calls(run, seconds):
    """Starts the run and, once its window shows its first sentence, counts
    the system calls of its process (all its threads, and any process it
    starts meanwhile) over the seconds. Ends it, and strace, whatever
    happens."""
    run.start()
    strace = None
    try:
        run.wait_visible()
        run.wait_sentence()
        # A tick's work is a short burst once a second: starting half a period
        # after the tick just seen keeps every tick either wholly in or
        # wholly out of the counted seconds.
        time.sleep(0.5)
        # The process is the whole of the run: Wine starts the Wine server
        # and any program apart from the process that asks for them, and
        # strace -f would follow whatever it started while counted.
        pid = run.process.pid
        summary = os.path.join(run.folder, "strace-summary.txt")
        log = os.path.join(run.folder, "strace.log")
        with open(log, "w") as out:
            strace = subprocess.Popen(["strace", "-f", "-c", "-o", summary, "-p", str(pid)],
                                      stdout=subprocess.DEVNULL, stderr=out)

        def attached():
            return strace.poll() is not None or traced_by(pid, strace.pid)
        wait_for(f"strace to attach to the {run.title} process", attached, 30,
                 lambda: log_tail(log))
        if strace.poll() is not None:
            raise Failure(f"strace ended (exit {strace.returncode}) before it attached to the {run.title} "
                          f"process: {log_tail(log)}")
        time.sleep(seconds)
        if run.process.poll() is not None:
            raise Failure(f"the {run.title} process ended (exit {run.process.returncode}) while it was counted")
        # On an interrupt strace leaves the process and writes its summary.
        strace.send_signal(signal.SIGINT)
        try:
            strace.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure(f"strace did not end within 30 s of its interrupt: {log_tail(log)}") from None
        return read_counts(summary)
    finally:
        if strace is not None and strace.poll() is None:
            strace.kill()
            strace.wait(20)
        run.end()


def system_call_rounds(session, build, work, minimal_exe, seconds, count=3):
    """Each round the program, then the minimal window that draws the same
    texts, each alone: the system calls of each over the seconds."""
    script = Script().answer(answer_with(MINIMAL_SENTENCE)).line("repeat")
    rounds = []
    for attempt in range(count):
        program = Program(session, os.path.join(work, f"calls-program-{attempt}"), None, "Tarnwhistle", script)
        program.exe = program_files(build, program.folder)
        minimal = Program(session, os.path.join(work, f"calls-minimal-{attempt}"), minimal_exe, "MinimalTexts",
                          args=["texts"])
        found = {}
        for name, run in (("program", program), ("minimal", minimal)):
            found[name], found[name + "_calls"] = count_system_calls(run, seconds)
            subprocess.run([WINESERVER, "-w"], env=session.env(), timeout=60)
        rounds.append(found)
    return rounds


def print_figures(seconds, rounds, starts, calls=None):
    """The figures as one JSON object: the CPU rounds, the median start
    times and (under Wine) the rounds of system calls."""
    figures = {
        "seconds": seconds,
        "rounds": rounds,
        "start": {name: statistics.median(values) for name, values in starts.items()},
    }
    if calls is not None:
        figures["system_calls"] = calls
    print(json.dumps(figures))


def main(argv):
    if len(argv) not in (3, 4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("strace") is None:
        print("wine_figures.py: strace is missing (the Debian package strace; scripts/bench installs it)",
              file=sys.stderr)
        return 1
    build, session_dir = os.path.abspath(argv[1]), argv[2]
    seconds = float(argv[3]) if len(argv) >= 4 else 30.0
    count = int(argv[4]) if len(argv) == 5 else 5
    session = Session(session_dir)
    session.start(progress=lambda text: print(text, file=sys.stderr))
    work = os.path.join(build, "bench-wine")
    minimal_exe = os.path.join(build, "test-tools", "minimal_window.exe")
    script = Script().answer(ANSWER).line("repeat")
    try:
        rounds = []
        for attempt in range(count):
            rounds.append(cpu_round(session, build, work, minimal_exe, script, seconds, attempt))

        # Start times, one program at a time.
        starts = {"program_window": [], "program_first_sentence": [], "minimal_window": []}
        for attempt in range(3):
            program = Program(session, os.path.join(work, f"start-program-{attempt}"), None, "Tarnwhistle",
                              script, log=True)
            program.exe = program_files(build, program.folder)
            program.start()
            starts["program_window"].append(program.wait_visible())
            starts["program_first_sentence"].append(program.wait_first_tick())
            program.end()
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=session.env(), timeout=60)
            minimal = Program(session, os.path.join(work, f"start-minimal-{attempt}"), minimal_exe, "Minimal")
            minimal.start()
            starts["minimal_window"].append(minimal.wait_visible())
            minimal.end()
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=session.env(), timeout=60)

        calls = system_call_rounds(session, build, work, minimal_exe, seconds)
    finally:
        session.stop()
    print_figures(seconds, rounds, starts, calls)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
