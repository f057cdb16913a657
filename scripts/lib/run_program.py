#!/usr/bin/env python3
"""Starts the program with the sample module: the Windows program under Wine
(ARCH i686 or x86_64), or the native GTK program (ARCH native).

usage: run_program.py BUILD_DIR ARCH [FOLDER]

With a display (DISPLAY set) the window stays open until the user closes it.
Without one, the program runs in a virtual display for about five seconds;
then a screenshot is saved, the close question is answered Yes, and the
screenshot's path and the exit code are printed. FOLDER holds the prefix,
the logs and the screenshot (BUILD_DIR/../wine-run, or BUILD_DIR/../native-run
for the native program, when not given).

Whatever way the run ends (a failure, Ctrl+C, SIGTERM or SIGHUP), every
process it started is stopped before it exits; a failure names what did not
come and exits with 1, an interrupt with 130.
"""
import os
import signal
import subprocess
import sys
import time

from wine_session import (CLOSE_CAPTION, IDYES, Failure, Session, drive_window, find_x_window, stop_pid,
                          visible_x_windows, wait_for, wine_for)

NATIVE = "native"

RUN_SECONDS = 5


def interrupted(signum, _frame):
    raise KeyboardInterrupt(signal.Signals(signum).name)


def program_name(arch):
    return "the native tarnwhistle" if arch == NATIVE else f"{arch} tarnwhistle.exe"


def program_command(build, arch):
    if arch == NATIVE:
        return [os.path.join(build, "tarnwhistle")]
    return [wine_for(arch), "tarnwhistle.exe"]


def native_window(env, pid):
    found = visible_x_windows(env, "^Tarnwhistle$", pid)
    return found[0] if found else None


def native_outer_rect(env, pid):
    """The native window with the frame the window manager drew around it:
    x, y, width, height."""
    window = native_window(env, pid)
    if window is None:
        raise Failure("the program's window went away")
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True, check=True).stdout
    geometry = {key.strip(): value.strip() for key, _, value in (line.partition(":") for line in info.splitlines())}
    frame = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env, capture_output=True,
                           text=True).stdout
    left, right, top, bottom = ([int(n) for n in frame.split("=")[1].split(",")] if "=" in frame else [0] * 4)
    return (int(geometry["Absolute upper-left X"]) - left, int(geometry["Absolute upper-left Y"]) - top,
            int(geometry["Width"]) + left + right, int(geometry["Height"]) + top + bottom)


def native_answer_yes(env, pid):
    """The window manager's close asks the question; Enter answers Yes."""
    subprocess.run(["wmctrl", "-i", "-c", native_window(env, pid)], env=env, check=True, timeout=15)
    question = wait_for("the close question",
                        lambda: (visible_x_windows(env, f"^{CLOSE_CAPTION}$", pid) or [None])[0], 15)
    subprocess.run(["xdotool", "windowactivate", "--sync", question], env=env, check=True, timeout=15,
                   capture_output=True)
    subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=15)


def wine_outer_rect(env, arch, build, x_window):
    """The Windows program's window, caption and all: x, y, width, height."""
    window = drive_window(env, arch, build, "find", x_window=x_window)
    if window is None:
        raise Failure("the program's window went away")
    return tuple(int(window[f"outer_{name}"]) for name in ("x", "y", "width", "height"))


def wine_answer_yes(env, arch, build, x_window):
    drive_window(env, arch, build, "post-command", 1000, 0, x_window=x_window)
    wait_for("the close question", lambda: drive_window(env, arch, build, "box", CLOSE_CAPTION), 15)
    drive_window(env, arch, build, "press", CLOSE_CAPTION, IDYES)


def run_virtual(session, build, arch, folder, program_started):
    env = session.env()
    native = arch == NATIVE
    print(f"== starting {program_name(arch)} in a virtual display for {RUN_SECONDS} s", flush=True)
    with open(os.path.join(folder, "program.log"), "w") as log:
        program = subprocess.Popen(program_command(build, arch), cwd=build, env=env,
                                   stdout=log, stderr=subprocess.STDOUT)
    program_started(program)
    # The window of this process, never one that something else left.
    find = (lambda: native_window(env, program.pid)) if native else (lambda: find_x_window(env, program.pid))
    x_window = wait_for("the program's window", lambda: program.poll() is not None or find(), 30)
    if program.poll() is not None:
        raise Failure(f"the program ended with exit code {program.returncode} before its window showed")
    time.sleep(RUN_SECONDS)  # the run the user asked for, not a wait for something
    shot = os.path.join(folder, "screenshot.png")
    x, y, width, height = (native_outer_rect(env, program.pid) if native
                           else wine_outer_rect(env, arch, build, x_window))
    subprocess.run(["/usr/bin/import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", shot],
                   env=env, check=True, timeout=30)
    if native:
        native_answer_yes(env, program.pid)
    else:
        wine_answer_yes(env, arch, build, x_window)
    try:
        code = program.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end within 20 s of the Yes") from None
    print(f"screenshot: {shot}")
    return code


def main(build, arch, folder=None):
    build = os.path.abspath(build)
    native = arch == NATIVE
    folder = os.path.abspath(folder or os.path.join(os.path.dirname(build), "native-run" if native else "wine-run"))
    display = os.environ.get("DISPLAY") or None
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    session = Session(folder, display, wine=not native)
    started = []
    try:
        session.start(progress=lambda what: print(f"== {what}", flush=True))
        if display:
            env = session.env()
            if native:  # the user's own desktop and language
                env = dict(os.environ)
            print(f"== starting {program_name(arch)} on {display}; close its window to end", flush=True)
            program = subprocess.Popen(program_command(build, arch), cwd=build, env=env)
            started.append(program)
            code = program.wait()
        else:
            code = run_virtual(session, build, arch, folder, started.append)
        print(f"exit code: {code}")
        return 0 if code == 0 else 1
    except Failure as failure:
        print(f"run failed: {failure}", file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt as interrupt:
        print(f"run interrupted ({interrupt or 'SIGINT'}); stopping what it started", file=sys.stderr, flush=True)
        return 130
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # the clean-up itself is not cut short
        for program in started:
            stop_pid(program.pid)
        session.stop()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
