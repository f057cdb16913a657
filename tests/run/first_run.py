#!/usr/bin/env python3
"""The run a new user starts first (scripts/run's program run, with no
DISPLAY), against stand-ins for Xvfb put first on PATH.

usage: first_run.py CASE BUILD_DIR FOLDER

Cases:
  slow-display   Xvfb's socket file appears two seconds before the display
                 accepts clients: the run waits for the display and succeeds.
  display-dies   Xvfb exits at once: one clear line, a non-zero exit, and no
                 process of the run left.
  interrupted    Ctrl+C while the program runs: the run stops everything it
                 started and exits non-zero.
Every process of a run carries a tag in its environment, so that what is left
of it can be found afterwards.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_PROGRAM = os.path.join(HERE, "..", "..", "scripts", "lib", "run_program.py")
REAL_XVFB = shutil.which("Xvfb") or "/usr/bin/Xvfb"

STAND_INS = {
    # The socket file first, the display two seconds later.
    "slow-display": f"""#!/bin/sh
number=${{1#:}}
mkdir -p /tmp/.X11-unix
: > /tmp/.X11-unix/X$number
echo "stand-in: socket file for :$number, no server yet"
sleep 2
rm -f /tmp/.X11-unix/X$number
exec {REAL_XVFB} "$@"
""",
    "display-dies": """#!/bin/sh
echo "stand-in: cannot establish any listening sockets"
exit 1
""",
    "interrupted": f"""#!/bin/sh
exec {REAL_XVFB} "$@"
""",
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def processes_tagged(tag):
    """The pids and command lines of the processes whose environment holds
    the tag."""
    found = []
    marker = f"TW_RUN_TAG={tag}".encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append((int(pid), f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()))
        except OSError:
            pass
    return found


def run_env(case, folder):
    """The environment of a run with the case's stand-in first on PATH, and
    the run's tag."""
    bin_dir = os.path.join(folder, f"stand-in-{case}")
    os.makedirs(bin_dir, exist_ok=True)
    xvfb = os.path.join(bin_dir, "Xvfb")
    with open(xvfb, "w") as f:
        f.write(STAND_INS[case])
    os.chmod(xvfb, 0o755)
    tag = uuid.uuid4().hex
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["PATH"] = bin_dir + os.pathsep + env["PATH"]
    env["TW_RUN_TAG"] = tag
    return env, tag


def left_of(tag):
    """The processes of the run that are still there, killed now so that
    nothing outlives the test."""
    left = processes_tagged(tag)
    for pid, _ in left:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    return left


def command(build, folder):
    return [sys.executable, RUN_PROGRAM, build, "x86_64", os.path.join(folder, "run")]


def run(case, build, folder):
    env, tag = run_env(case, folder)
    try:
        done = subprocess.run(command(build, folder),
                              env=env, capture_output=True, text=True, timeout=240, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Failure("the run did not end within 240 s") from None
    finally:
        left = left_of(tag)
    print(done.stdout, end="")
    print(done.stderr, end="", file=sys.stderr)
    check(not left, f"processes of the run were left: {left}")
    return done


def case_slow_display(build, folder):
    done = run("slow-display", build, folder)
    check(done.returncode == 0, f"the run failed (exit {done.returncode}): {done.stderr.strip()}")
    check("screenshot: " in done.stdout and "exit code: 0" in done.stdout,
          f"the run printed no screenshot and exit code: {done.stdout!r}")


def case_display_dies(build, folder):
    done = run("display-dies", build, folder)
    check(done.returncode != 0, "the run exited 0 without a display")
    lines = [line for line in done.stderr.splitlines() if line.strip()]
    check(len(lines) == 1, f"the run said {len(lines)} lines, not one: {lines}")
    line = lines[0]
    check(line.startswith("run failed: ") and "Xvfb ended" in line,
          f"the line does not say that Xvfb ended: {line!r}")
    check("cannot establish any listening sockets" in line, f"the line does not end with Xvfb's log: {line!r}")
    check("Traceback" not in done.stdout + done.stderr, "the run ended with a traceback")


def case_interrupted(build, folder):
    env, tag = run_env("interrupted", folder)
    process = subprocess.Popen(command(build, folder), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, stdin=subprocess.DEVNULL)
    try:
        # The run says when it starts the program; its window is waited for
        # by the run itself, so the interrupt falls while all of it is up.
        for line in process.stdout:
            if "starting x86_64 tarnwhistle.exe" in line:
                break
        else:
            raise Failure(f"the run ended before it started the program: {process.stderr.read().strip()}")
        wait_window(os.path.join(folder, "run", "session.json"))
        check(any("wineserver" in cmd for _, cmd in processes_tagged(tag)), "no Wine server runs for the program")
        process.send_signal(signal.SIGINT)
        try:
            code = process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the run did not end within 60 s of Ctrl+C") from None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        left = left_of(tag)
    error = process.stderr.read()
    check(code != 0, "the interrupted run exited 0")
    check("interrupted" in error and "Traceback" not in error, f"the run said: {error.strip()!r}")
    check(not left, f"processes of the run were left: {left}")


def wait_window(state_file, timeout=60):
    """Waits until the program's window shows in the run's display."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(state_file) as f:
                display = json.load(f)["display"]
            found = subprocess.run(["xdotool", "search", "--name", "^Tarnwhistle$"], capture_output=True,
                                   env=dict(os.environ, DISPLAY=display), timeout=10)
            if found.returncode == 0 and found.stdout.split():
                return
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.1)
    raise Failure(f"waited {timeout} s for the program's window")


CASES = {"slow-display": case_slow_display, "display-dies": case_display_dies, "interrupted": case_interrupted}


def main(argv):
    if len(argv) != 4 or argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    _, case, build, folder = argv
    os.makedirs(folder, exist_ok=True)
    try:
        CASES[case](os.path.abspath(build), os.path.abspath(folder))
    except Failure as failure:
        print(f"FAILED {case}: {failure}")
        return 1
    print(f"passed {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
