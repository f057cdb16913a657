#!/usr/bin/env python3
"""End-to-end runs of the native GTK program in a virtual display.

usage: e2e.py session-start|session-stop SESSION_DIR
       e2e.py run SESSION_DIR BUILD_DIR CASE
       e2e.py wayland-session-start|wayland-session-stop SESSION_DIR
       e2e.py wayland-run SESSION_DIR BUILD_DIR CASE

Each case copies the program, and the module it needs as korvel.dll, into a
folder of its own under BUILD_DIR/gtk-e2e/, runs it as a user would, drives
it from outside (the window manager's close, keys, signals) and checks what
the recording module received, what the window showed and how the process
ended. Exit codes: 0 passed, 1 failed.
"""

import gzip
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "release"))
import release_checks  # noqa: E402
import watch_cases  # noqa: E402
from slow_write import write_slowly  # noqa: E402
from recording import VERSION_REQUEST, ModuleLog, Script, answer_with, sentence_request  # noqa: E402
from wine_session import (CLOSE_CAPTION, Failure, Session, probe_32bit, stop_pid,  # noqa: E402
                          visible_x_windows, wait_for, wine_for)
import xml.etree.ElementTree as ElementTree  # noqa: E402
import re  # noqa: E402
from wayland_session import Wayland_Session  # noqa: E402

ABNORMAL_TEXT = "Abnormal program termination"
TIMER_PERIOD = 1.0
TIME_ZONE = "JST-9"

# Long enough to wrap in the 400-pixel window, kanji and kana, in Shift_JIS.
LONG_SENTENCE = ("モジュールの 文は 時計の 下に 青で 描かれ、 窓の 右端で 語と 語の 間で "
                 "折り返されます。 漢字と かなが 混じっても 同じです。").encode("shift_jis")


# English whatever the locale (the locale itself stays as the runs had it).
IN_ENGLISH = {"LANGUAGE": "en"}
# The environments of the two languages: the locale alone chooses.
ENGLISH_LOCALE = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "C.UTF-8"}
JAPANESE_LOCALE = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "ja_JP.UTF-8"}


def check(condition, message):
    if not condition:
        raise Failure(message)


class Run:
    """One start of the program in its own folder."""

    def __init__(self, ctx, name, module="recording"):
        self.ctx = ctx
        self.name = name
        self.folder = os.path.join(ctx.build, "gtk-e2e", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.program = os.path.join(self.folder, "tarnwhistle")
        shutil.copy(os.path.join(ctx.build, "tarnwhistle"), self.program)
        if module == "recording":
            shutil.copy(os.path.join(ctx.build, "tests", "korvel.dll"), self.folder)
        elif module == "sample":
            shutil.copy(os.path.join(ctx.build, "korvel.dll"), self.folder)
        self.log = os.path.join(self.folder, "module.log")
        self.script = os.path.join(self.folder, "module.script")
        self.errors = os.path.join(self.folder, "stderr.txt")
        self.process = None
        self.window = None
        self.module_log = ModuleLog(self.log, Failure)
        self.extra_env = {}

    def env(self):
        env = self.ctx.session.env()
        env.update({"TW_MODULE_LOG": self.log, "TW_MODULE_SCRIPT": self.script, "TZ": TIME_ZONE,
                    "TW_MODULE_ORIGIN": os.path.join(self.folder, "origin.txt")})
        env.update(IN_ENGLISH)  # the messages read here are the English ones
        env.update(self.extra_env)
        return env

    def launch(self, script=None, arguments=(), address_space=None, cwd=None):
        """Starts the program; address_space, when given, limits the bytes
        of address space the process may map (RLIMIT_AS)."""
        if script is not None:
            with open(self.script, "wb") as f:
                f.write(script.text)
        limit = None
        if address_space is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))  # noqa: E731
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen([self.program, *arguments], cwd=cwd or self.folder, env=self.env(),
                                            stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=limit)
        self.ctx.started.append(self.process)
        return self

    def start(self, script=None, arguments=(), address_space=None, cwd=None):
        """Starts the program and waits for its window."""
        self.launch(script, arguments, address_space, cwd)
        self.window = wait_for("the window 'Tarnwhistle'", self._window, 30, self.describe)
        return self

    def _window(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with exit code {self.process.returncode} before its window "
                          f"showed; it wrote: {self.stderr()!r}")
        # This process's window (GTK gives it the process id), never one
        # that an earlier case left behind.
        found = visible_x_windows(self.ctx.session.env(), "^Tarnwhistle$", self.process.pid)
        return found[0] if found else None

    def stderr(self):
        with open(self.errors, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def read_calls(self):
        return self.module_log.read_calls()

    def requests(self):
        return self.module_log.requests()

    def ticks(self):
        return self.module_log.ticks()

    def wait_ticks(self, count, timeout=None):
        timeout = timeout or count * TIMER_PERIOD + 10
        return wait_for(f"{count} OnSecondChange in all", lambda: len(self.ticks()) >= count and self.ticks(),
                        timeout, self.describe)

    def describe(self):
        state = "running" if self.process.poll() is None else f"ended with {self.process.returncode}"
        return f"program {state}; module calls: {self.read_calls()[-8:]}; stderr: {self.stderr()!r}"

    def box(self, caption, timeout=15):
        """The X window of a dialog with the caption, once it shows."""
        found = wait_for(f"a box '{caption}'", lambda: self._boxes(caption), timeout, self.describe)
        return found[0]

    def _boxes(self, caption):
        if self.process.poll() is not None:
            raise Failure(f"the program ended before a box '{caption}' showed; {self.describe()}")
        # The search ignores case: "tarnwhistle" also finds the main window.
        return [w for w in visible_x_windows(self.ctx.session.env(), f"^{caption}$", self.process.pid)
                if w != self.window]

    def box_gone(self, caption):
        wait_for(f"the box '{caption}' to go", lambda: not self._boxes(caption), 15,
                 self.describe)

    def press(self, box, key):
        env = self.ctx.session.env()
        subprocess.run(["xdotool", "windowactivate", "--sync", box], env=env, check=True, timeout=15,
                       capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, check=True, timeout=15)

    def open_close_question(self):
        """Closes the window through the window manager, as its close button
        does; the question's X window."""
        subprocess.run(["wmctrl", "-i", "-c", self.window], env=self.ctx.session.env(), check=True, timeout=15)
        box = self.box(CLOSE_CAPTION)
        properties = subprocess.run(["xprop", "-id", box], env=self.ctx.session.env(), capture_output=True,
                                    text=True, timeout=15).stdout
        check(f"WM_TRANSIENT_FOR(WINDOW): window id # {hex(int(self.window))}" in properties,
              "the close question does not belong to the main window")
        check("_NET_WM_STATE_MODAL" in properties, "the close question is not modal")
        return box

    # ---- what the watch's scenarios use (tests/lib/watch_cases.py) ----

    @property
    def module_dir(self):
        return self.folder.encode() + b"/"

    @property
    def module_path(self):
        return os.path.join(self.folder, "korvel.dll")

    def start_checker(self, arguments, log):
        """The checker on this run's module, beside the window: its output
        on a pipe, the module's calls in its own log."""
        env = self.env()
        env["TW_MODULE_LOG"] = log
        process = subprocess.Popen([os.path.join(self.ctx.build, "tarnwhistle-check"), *arguments, self.module_path],
                                   cwd=self.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.ctx.started.append(process)
        return process

    @property
    def build_b(self):
        return os.path.join(self.ctx.build, "tests", "recording_module_b.so")

    def write_slowly(self, path, data):
        write_slowly(path, data)

    @property
    def helper_module(self):
        folder = os.path.join(self.ctx.build, "tests", "with_helper")
        return [os.path.join(folder, "korvel.dll"), os.path.join(folder, "libtwhelper.so")]

    def key(self, name):
        self.press(self.window, name)

    def gone(self, path):
        return not os.path.exists(path)

    def close_with(self, before_yes):
        box = self.open_close_question()
        before_yes()
        self.press(box, "Return")
        return self.wait_end()

    def origins(self):
        path = os.path.join(self.folder, "origin.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [tuple(line.rstrip("\n").split(" ", 1)) for line in f if line.strip()]

    def sentence_area(self):
        width, height, rgb = self.screenshot(f"{self.name}-sentence")
        return rgb[(40 * width) * 3:]

    def show_sentence(self, sentence):
        """Waits until the sentence area shows ink, and other ink than it
        showed for the sentence before: the text itself cannot be read from
        the screen here."""
        before = getattr(self, "_shown", None)

        def shown():
            area = self.sentence_area()
            return area.strip(b"\xff") and area != before and area

        self._shown = wait_for(f"the sentence {sentence!r} on the screen", shown, 2 * TIMER_PERIOD + 5, self.describe)

    def still_ticking(self, seconds):
        """The clock line moves on for that many seconds and the program
        runs."""
        def clock_line():
            width, _, rgb = self.screenshot(f"{self.name}-clock")
            return rgb[:40 * width * 3]

        shown = clock_line()
        for _ in range(seconds):
            before = shown
            shown = wait_for("the clock line to move on", lambda: (lambda now: now != before and now)(clock_line()),
                             2 * TIMER_PERIOD + 3, self.describe)

    def close(self):
        """Answers the close question Yes (Enter) and waits for the end."""
        box = self.open_close_question()
        self.press(box, "Return")
        return self.wait_end()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_end(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s; {self.describe()}")

    def screenshot(self, name):
        """The client area as (width, height, RGB bytes); kept as a PNG."""
        path = os.path.join(self.ctx.artifacts, f"{name}.png")
        subprocess.run(["/usr/bin/import", "-window", self.window, path], env=self.ctx.session.env(), check=True,
                       timeout=30)
        ppm = subprocess.run(["/usr/bin/convert", path, "ppm:-"], capture_output=True, check=True).stdout
        fields = ppm.split(maxsplit=4)
        width, height = int(fields[1]), int(fields[2])
        return width, height, fields[4][:width * height * 3]


def check_conversation_start(run, directory):
    calls = run.read_calls()
    check(len(calls) >= 3, f"the module received {calls}")
    load = calls[0]
    expected = directory.encode() + b"/"
    check(load.name == "load", f"the first call is {load.name}, not load")
    check(load.data == expected, f"load got {load.data!r}, not {expected!r}")
    check(load.length == len(expected), f"load got the length {load.length} for {len(expected)} bytes")
    check(load.after == 0, f"the byte after the directory in its block is {load.after}, not 0")
    check(calls[1].data == VERSION_REQUEST, f"the version request was {calls[1].data!r}")
    check(calls[2].data == sentence_request("OnTwOpen"), f"the opening request was {calls[2].data!r}")
    for call in calls[1:]:
        if call.name == "request":
            check(call.after == 0, f"a request's block has {call.after} after its text, not 0")


def check_conversation_end(run, code):
    check(code == 0, f"exit code {code}, not 0")
    calls = run.read_calls()
    names = [c.name for c in calls]
    check(names[-1] == "unload", f"the last call was {names[-1]}, not unload")
    check(calls[-2].data == sentence_request("OnTwClose"), "OnTwClose comes right before unload")
    check(names.count("unload") == 1, "unload came once")
    check(calls[3:-2] and all(c.data == sentence_request("OnSecondChange") for c in calls[3:-2]),
          "every request between OnTwOpen and OnTwClose is OnSecondChange")


# ---- the cases ---------------------------------------------------------------

def case_conversation(ctx):
    """No argument: korvel.dll beside the program, given the program's
    directory; ticks a second apart after each one's work."""
    run = Run(ctx, "conversation").start(Script())
    ticks = run.wait_ticks(3)
    check_conversation_start(run, run.folder)
    gaps = [b.ms - a.ms for a, b in zip(ticks, ticks[1:])]
    check(all(950 <= gap <= 1400 for gap in gaps), f"ticks reached the module {gaps} ms apart, not about a second")
    # Minimized, it goes on ticking.
    env = ctx.session.env()
    subprocess.run(["xdotool", "windowminimize", "--sync", run.window], env=env, check=True, timeout=15)
    run.wait_ticks(len(run.ticks()) + 2, 5)
    subprocess.run(["wmctrl", "-i", "-a", run.window], env=env, check=True, timeout=15)
    wait_for("the window to show again", run._window, 15, run.describe)
    check_conversation_end(run, run.close())


def case_module_argument(ctx):
    """A MODULE given by a relative path, under another name, with the sample
    as korvel.dll beside the program: the given file runs, with its own
    directory, absolute."""
    run = Run(ctx, "module-argument", "sample")
    modules = os.path.join(run.folder, "modules")
    os.makedirs(modules)
    shutil.copy(os.path.join(ctx.build, "tests", "korvel.dll"), os.path.join(modules, "engine.so"))
    run.start(Script(), arguments=["modules/engine.so"])
    run.wait_ticks(2)
    check_conversation_start(run, modules)
    check_conversation_end(run, run.close())


def case_module_through_link(ctx):
    """A MODULE named through a link, with --watch: load gets the link's
    folder (where the engine's files are), not the build folder the link
    points into, and a change there reloads."""
    run = Run(ctx, "module-through-link", None)
    build = os.path.join(run.folder, "build")
    engine = os.path.join(run.folder, "engine")
    os.makedirs(build)
    os.makedirs(engine)
    shutil.copy(os.path.join(ctx.build, "tests", "korvel.dll"), os.path.join(build, "korvel.so"))
    os.symlink(os.path.join(build, "korvel.so"), os.path.join(engine, "korvel.so"))
    run.start(Script(), arguments=["--watch", "engine/korvel.so"])
    run.wait_ticks(1)
    check_conversation_start(run, engine)
    with open(os.path.join(engine, "names.dic"), "w") as f:
        f.write("beside the link\n")
    wait_for("a reload after a change beside the link",
             lambda: sum(1 for c in run.read_calls() if c.name == "load") == 2, 3, run.describe)
    loads = [c.data for c in run.read_calls() if c.name == "load"]
    check(loads == [engine.encode() + b"/"] * 2, f"the loads got {loads}")
    check(run.close() == 0, "the close did not end with 0")


def case_slow_module(ctx):
    """A module that takes 600 ms to answer each tick: the next tick comes a
    whole period after the answer."""
    run = Run(ctx, "slow-module").start(Script().line("slow 600 OnSecondChange"))
    ticks = run.wait_ticks(4, 4 * 1.6 + 10)
    gaps = [b.ms - a.ms for a, b in zip(ticks, ticks[1:])]
    check(all(1450 <= gap <= 1900 for gap in gaps),
          f"ticks reached the slow module {gaps} ms apart, not 1600 (the period after each answer)")
    check_conversation_end(run, run.close())


def case_close_question(ctx):
    """The window manager's close asks; No (Escape) goes on, with ticks while
    the question is up; Yes (Enter) ends."""
    run = Run(ctx, "close-question").start(Script())
    run.wait_ticks(1)
    box = run.open_close_question()
    before = len(run.ticks())
    run.wait_ticks(before + 3, 6)  # ticks go on while the question is shown
    run.press(box, "Escape")
    run.box_gone(CLOSE_CAPTION)
    check(run.process.poll() is None, "the program ended after No")
    check(sentence_request("OnTwClose") not in run.requests(), "No sent the closing event")
    before = len(run.ticks())
    run.wait_ticks(before + 1)
    check_conversation_end(run, run.close())


def ink(rgb, width, height, left, top, right, bottom):
    """The pixels that are not white in the rectangle, as (x, y, colour)."""
    found = []
    for y in range(top, bottom):
        row = rgb[(y * width + left) * 3:(y * width + right) * 3]
        for i in range(0, len(row), 3):
            pixel = row[i:i + 3]
            if pixel != b"\xff\xff\xff":
                found.append((left + i // 3, y, tuple(pixel)))
    return found


def check_display(run, name):
    """The client area: the clock line in black (and greys between black and
    white at its glyphs' edges) from (10, 10); the sentence in blue (and
    blues towards white) from (20, 40), wrapped; nothing else."""
    width, height, rgb = run.screenshot(name)
    check((width, height) == (400, 200), f"the client area is {width}x{height}, not 400x200")
    check(not ink(rgb, width, height, 0, 0, width, 10) and not ink(rgb, width, height, 0, 0, 10, 40),
          "something is drawn above or left of the clock line")
    clock = ink(rgb, width, height, 10, 10, width, 40)
    sentence = ink(rgb, width, height, 0, 40, width, height)
    check(clock, "no clock line")
    bad = [p for p in clock if not p[2][0] == p[2][1] == p[2][2]]
    check(not bad, f"clock pixels not between black and white: {bad[:4]}")
    check(any(p[2] == (0, 0, 0) for p in clock), "the clock line has no pure black pixel")
    clock_left, clock_top = min(p[0] for p in clock), min(p[1] for p in clock)
    check(clock_left <= 13 and clock_top <= 16, f"the clock line's ink starts at ({clock_left}, {clock_top})")
    clock_height = max(p[1] for p in clock) - clock_top + 1
    check(sentence, "no sentence")
    bad = [p for p in sentence if not (p[2][0] == p[2][1] and p[2][2] == 255)]
    check(not bad, f"sentence pixels not between blue and white: {bad[:4]}")
    check(any(p[2] == (0, 0, 255) for p in sentence), "the sentence has no pure blue pixel")
    left, top = min(p[0] for p in sentence), min(p[1] for p in sentence)
    check(20 <= left <= 23 and top <= 46, f"the sentence's ink starts at ({left}, {top}), not at (20, 40)")
    check(max(p[1] for p in sentence) - top > 2 * clock_height, "the sentence is not wrapped onto a second line")
    return rgb


def case_display(ctx):
    script = Script().answer(answer_with(LONG_SENTENCE)).line("repeat")
    run = Run(ctx, "display").launch(script)
    run.window = wait_for("the window 'Tarnwhistle'", run._window, 30, run.describe)
    width, height, rgb = run.screenshot("display-first")
    if not run.ticks():  # taken before the first tick: nothing is drawn yet
        check(rgb == b"\xff" * (width * height * 3), "the window shows something before the first tick")
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", run.window], env=ctx.session.env(),
                              capture_output=True, text=True, check=True).stdout
    check("WIDTH=400\n" in geometry and "HEIGHT=200\n" in geometry, f"the window's geometry is {geometry.split()}")
    run.wait_ticks(2)
    first = check_display(run, "display")
    deadline = time.monotonic() + 3 * TIMER_PERIOD
    while check_display(run, "display") == first:
        check(time.monotonic() < deadline, "the clock line does not move on")
    check_conversation_end(run, run.close())


# Three lines in the window, then two letters.
THREE_LINES = b"WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW"


def case_repaint(ctx):
    """A sentence of three lines, then a short one, tick after tick: once
    the short one shows, the sentence area holds its two letters alone, on
    one line, and nothing of the longer sentence."""
    script = Script().answer(b"").answer(b"")
    for sentence in (THREE_LINES, THREE_LINES, THREE_LINES, b"ab", THREE_LINES, b"ab"):
        script.answer(answer_with(sentence))
    run = Run(ctx, "repaint").start(script.line("repeat"))
    run.wait_ticks(1)

    def sentence_ink(name):
        width, height, rgb = run.screenshot(name)
        return ink(rgb, width, height, 0, 40, width, height)

    def three_lines():
        found = sentence_ink("repaint-long")
        return found and max(p[1] for p in found) - min(p[1] for p in found) > 30 and found

    tall = wait_for("the three lines on the screen", three_lines, 2 * TIMER_PERIOD + 5, run.describe)
    check(max(p[0] for p in tall) > 200, "the long sentence does not reach across the window")
    run.wait_ticks(7)
    found = sentence_ink("repaint")
    check(found, "no sentence after the short one was answered")
    right, bottom = max(p[0] for p in found), max(p[1] for p in found)
    top = min(p[1] for p in found)
    check(right < 20 + 40 and bottom - top < 25,
          f"the sentence area holds ink up to ({right}, {bottom}): more than the two letters 'ab'")
    check_conversation_end(run, run.close())


# Words of the sample module's kind, in kana and kanji.
WORDS = "\u3053\u3093\u306b\u3061\u306f\u3001\u4e16\u754c\u3002\u8868\u793a\u30bd\u30d5\u30c8"


def case_utf8_answer(ctx):
    """A module whose answers say "Charset: UTF-8" has its words drawn as the
    same words answered in Shift_JIS are drawn: the same pixels."""
    drawn = {}
    for charset, header, sentence in (("shift-jis", b"", WORDS.encode("cp932")),
                                      ("utf-8", b"Charset: UTF-8\r\n", WORDS.encode("utf-8"))):
        answer = b"SHIORI/2.0 200 OK\r\n" + header + b"Sentence: " + sentence + b"\r\n\r\n"
        run = Run(ctx, "utf8-answer-" + charset).start(Script().answer(answer).line("repeat"))
        run.wait_ticks(2)
        width, height, rgb = run.screenshot("utf8-answer-" + charset)
        drawn[charset] = ink(rgb, width, height, 0, 40, width, height)
        check_conversation_end(run, run.close())
    check(drawn["shift-jis"], "nothing drawn for the Shift_JIS answer")
    check(drawn["utf-8"] == drawn["shift-jis"],
          f"the UTF-8 answer is drawn otherwise: {len(drawn['utf-8'])} pixels of ink against "
          f"{len(drawn['shift-jis'])}")


def case_no_module(ctx):
    run = Run(ctx, "no-module", None).start()
    deadline = time.monotonic() + 3 * TIMER_PERIOD + 5
    while True:
        width, height, rgb = run.screenshot("no-module")
        if ink(rgb, width, height, 10, 10, width, 40):
            break
        check(time.monotonic() < deadline, "no clock line")
    check(not ink(rgb, width, height, 0, 40, width, height), "a sentence shows with no module")
    lines = run.stderr().splitlines()
    check(len(lines) == 1 and "korvel.dll" in lines[0] and run.folder in lines[0],
          f"the program wrote {lines}, not one line about the missing korvel.dll")
    box = run.open_close_question()
    run.press(box, "Return")
    code = run.wait_end()
    check(code == 0, f"exit code {code}, not 0")


def case_missing_module(ctx):
    run = Run(ctx, "missing-module", None)
    missing = os.path.join(run.folder, "no-such-engine.so")
    run.extra_env = {"LC_ALL": "C.UTF-8"}  # the system's reason in English, to be read here
    run.launch(arguments=[missing])
    code = run.wait_end()
    check(code == 2, f"exit code {code}, not 2")
    lines = run.stderr().splitlines()
    check(len(lines) == 1 and missing in lines[0] and "No such file" in lines[0],
          f"the program wrote {lines}, not one line naming the file and the reason")
    check(not visible_x_windows(ctx.session.env(), "^Tarnwhistle$"), "a window showed")
    # A library that loads but is no SHIORI module: its missing entry points
    # named, and nothing of it called.
    for build, missing in (("without_load", "load"), ("without_unload", "unload"),
                           ("without_request", "request")):
        module = os.path.join(ctx.build, "tests", f"module_{build}.so")
        run.launch(Script(), arguments=[module])
        code = run.wait_end()
        lines = run.stderr().splitlines()
        check(code == 2, f"{build}: exit code {code}, not 2")
        check(len(lines) == 1 and module in lines[0] and lines[0].endswith(f"does not export {missing}"),
              f"{build}: the program wrote {lines}, not one line naming the missing {missing}")
        check(not run.read_calls(), f"{build}: the module was called: {run.read_calls()}")
    check(not visible_x_windows(ctx.session.env(), "^Tarnwhistle$"), "a window showed")


def case_signals(ctx):
    """SIGTERM, SIGINT and SIGHUP end the program as a confirmed close does,
    also while the close question is up."""
    for signum, question in ((signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGHUP, True)):
        run = Run(ctx, f"signal-{signum.name}").start(Script())
        run.wait_ticks(1)
        if question:
            run.open_close_question()
        run.process.send_signal(signum)
        code = run.wait_end()
        check_conversation_end(run, code)


def case_usage(ctx):
    program = os.path.join(ctx.build, "tarnwhistle")
    env = dict(os.environ)
    env.update(IN_ENGLISH)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):  # none of these needs a display; the last one finds none
        env.pop(name, None)
    for arguments, code, out, err in ((["--help"], 0, "usage: tarnwhistle", None),
                                      (["--version"], 0, "tarnwhistle 1.", None),
                                      (["--bogus"], 2, None, "unknown option --bogus"),
                                      (["a.so", "b.so"], 2, None, "b.so"),
                                      ([], 1, None, "cannot open the display")):
        result = subprocess.run([program, *arguments], env=env, capture_output=True, text=True, timeout=30)
        check(result.returncode == code, f"{arguments}: exit code {result.returncode}, not {code}")
        if out:
            check(result.stdout.startswith(out), f"{arguments}: printed {result.stdout!r}")
        if err:
            lines = result.stderr.splitlines()
            usage = code == 2
            check(len(lines) == 1 and err in lines[0] and ("usage: tarnwhistle" in lines[0]) == usage,
                  f"{arguments}: wrote {lines}, not one line saying {err!r}" + (" with the usage" if usage else ""))


def case_languages(ctx):
    """--help, a usage error and a MODULE that cannot be loaded, in English
    and in Japanese as the locale chooses; the exit codes the same."""
    program = os.path.join(ctx.build, "tarnwhistle")
    missing = os.path.join(ctx.build, "gtk-e2e", "no-such-engine.so")
    said = {}
    for language, env_language, words in (
            ("English", ENGLISH_LOCALE, ["usage: tarnwhistle [--watch]", "Exit code: 0 closed",
                                         "tarnwhistle: unknown option --bogus; usage: tarnwhistle",
                                         f"tarnwhistle: cannot load {missing}: "]),
            ("Japanese", JAPANESE_LOCALE, ["使い方: tarnwhistle [--watch]", "終了コード: 0 ウィンドウを閉じた",
                                           "tarnwhistle: 不明なオプション --bogus。使い方: tarnwhistle",
                                           f"tarnwhistle: {missing} を読み込めません: "])):
        env = ctx.session.env()
        env.update(env_language)
        runs = [subprocess.run([program, *arguments], env=env, capture_output=True, timeout=30)
                for arguments in (["--help"], ["--bogus"], [missing])]
        said[language] = [run.returncode for run in runs]
        text = "".join(run.stdout.decode("utf-8") + run.stderr.decode("utf-8") for run in runs)
        for expected in words:
            check(expected in text, f"{language}: no {expected!r} in:\n{text}")
    check(said["English"] == said["Japanese"] == [0, 2, 2], f"the exit codes: {said}")


# ---- under a Wayland compositor (weston) -----------------------------------

class Wayland_Run(Run):
    """A run of the program as a Wayland client. Nothing here drives the
    window from outside, as no Wayland client may: the program is watched
    through what the module receives, what the compositor shows and how the
    process ends."""

    def start(self, script=None, arguments=(), address_space=None, cwd=None):
        self.launch(script, arguments, address_space, cwd)
        self.started_at = time.monotonic()
        self.wait_ticks(1)
        return self

    def screenshot(self, name):
        """The window's client area (the white 400x200 the program paints,
        within the decorations GTK draws) as (width, height, RGB bytes)."""
        path = os.path.join(self.ctx.artifacts, f"{name}.png")
        self.ctx.session.screenshot(path)
        ppm = subprocess.run(["/usr/bin/convert", path, "ppm:-"], capture_output=True, check=True).stdout
        fields = ppm.split(maxsplit=4)
        width, height = int(fields[1]), int(fields[2])
        rgb = fields[4][:width * height * 3]
        white = b"\xff\xff\xff"
        rows = [y for y in range(height) if white * 20 in rgb[y * width * 3:(y + 1) * width * 3]]
        check(rows, f"no window on the screen ({path})")
        top, bottom = rows[0], rows[-1] + 1
        band = rgb[top * width * 3:(top + 1) * width * 3]
        left = band.find(white * 20) // 3
        right = left
        while right < width and band[right * 3:right * 3 + 3] == white:
            right += 1
        self.client_at = (left, top)
        area = b"".join(rgb[(y * width + left) * 3:(y * width + right) * 3] for y in range(top, bottom))
        return right - left, bottom - top, area


# What GTK 3 itself says when a window is mapped on a compositor that has
# no seat (weston's headless backend has no input devices): its own line,
# which a plain GTK program prints too.
GTK_NO_SEAT = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


def our_lines(text):
    """The program's own lines of its standard error, GTK's line about the
    missing seat left out."""
    return [line for line in text.splitlines() if line.strip() and GTK_NO_SEAT not in line]


def figures(text):
    """A line of figures for the run's log."""
    print(text, flush=True)


def case_wayland_conversation(ctx):
    """Under weston: the conversation from the program's folder, ticks a
    second apart, the clock line and the wrapped sentence drawn as under X
    (the client area found in the compositor's screenshot), and SIGTERM's
    closing exchange."""
    script = Script().answer(answer_with(LONG_SENTENCE)).line("repeat")
    run = Wayland_Run(ctx, "wayland-conversation").start(script)
    first_tick = time.monotonic() - run.started_at
    ticks = run.wait_ticks(3)
    check_conversation_start(run, run.folder)
    gaps = [b.ms - a.ms for a, b in zip(ticks, ticks[1:])]
    check(all(950 <= gap <= 1400 for gap in gaps), f"ticks reached the module {gaps} ms apart, not about a second")
    first = check_display(run, "wayland-display")
    deadline = time.monotonic() + 3 * TIMER_PERIOD
    while check_display(run, "wayland-display") == first:
        check(time.monotonic() < deadline, "the clock line does not move on")
    run.process.send_signal(signal.SIGTERM)
    check_conversation_end(run, run.wait_end())
    check(not our_lines(run.stderr()), f"the program wrote {our_lines(run.stderr())}")
    figures(f"weston: first tick {first_tick * 1000:.0f} ms after the start; ticks {gaps} ms apart; "
            f"client area 400x200 at {run.client_at}; SIGTERM: OnTwClose, unload, exit 0")


def case_wayland_signals(ctx):
    """Under weston: SIGINT and SIGHUP end the program with the closing
    exchange, as SIGTERM does."""
    for signum in (signal.SIGINT, signal.SIGHUP):
        run = Wayland_Run(ctx, f"wayland-signal-{signum.name}").start(Script())
        run.process.send_signal(signum)
        check_conversation_end(run, run.wait_end())
    figures("weston: SIGINT and SIGHUP: OnTwClose, unload, exit 0")


def case_wayland_missing_module(ctx):
    """Under weston: a MODULE that cannot be loaded, and one that is no
    SHIORI module, end the program with exit code 2 and one line."""
    run = Wayland_Run(ctx, "wayland-missing-module", None)
    missing = os.path.join(run.folder, "no-such-engine.so")
    run.launch(arguments=[missing])
    code = run.wait_end()
    lines = our_lines(run.stderr())
    check(code == 2 and len(lines) == 1 and f"cannot load {missing}" in lines[0],
          f"exit code {code}; the program wrote {lines}")
    module = os.path.join(ctx.build, "tests", "module_without_request.so")
    run.launch(Script(), arguments=[module])
    code = run.wait_end()
    lines = our_lines(run.stderr())
    check(code == 2 and len(lines) == 1 and lines[0].endswith("does not export request"),
          f"no SHIORI module: exit code {code}; the program wrote {lines}")
    check(not run.read_calls(), f"the module was called: {run.read_calls()}")
    figures("weston: a missing MODULE and one without request: exit 2, one line each")


WAYLAND_CASES = {
    "conversation": case_wayland_conversation,
    "signals": case_wayland_signals,
    "missing-module": case_wayland_missing_module,
}


def vm_peak(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmPeak:"):
                return int(line.split()[1]) * 1024
    raise Failure("no VmPeak")


# A folder whose path is longer than the 260 bytes of a Windows path, as deep
# home folders and build trees have.
DEEP_FOLDER = os.path.join(*["a-folder-deep-down-in-a-build-tree-" + str(n) for n in range(8)])


def case_memory_exhausted(ctx):
    """Memory runs out for real while the program copies the module's huge
    answer: the abnormal end's box, exit code 3, no unload. Both runs start
    from a folder deeper than 260 bytes: load gets that folder, and the box
    is captioned with the program's file name."""
    probe = Run(ctx, os.path.join("memory-probe", DEEP_FOLDER)).start(Script())
    check(len(probe.folder) > 300, f"the folder's path is only {len(probe.folder)} bytes long")
    probe.wait_ticks(1)
    check_conversation_start(probe, probe.folder)
    limit = vm_peak(probe.process.pid) + (256 << 20)
    check_conversation_end(probe, probe.close())

    script = Script().answer(b"").answer(b"").line("answer-exhaust")
    run = Run(ctx, os.path.join("memory-exhausted", DEEP_FOLDER)).start(script, address_space=limit)
    box = run.box("tarnwhistle", 30)
    run.press(box, "Return")
    code = run.wait_end()
    check(code == 3, f"exit code {code}, not 3")
    check("unload" not in [c.name for c in run.read_calls()], "unload reached the module")


PACKAGE_FILES = {
    # path in the package: what it must be
    "./usr/bin/tarnwhistle": "link ../libexec/tarnwhistle/tarnwhistle",
    "./usr/bin/tarnwhistle-check": "program",
    "./usr/libexec/tarnwhistle/tarnwhistle": "program",
    "./usr/libexec/tarnwhistle/korvel.dll": "file",
    "./usr/libexec/tarnwhistle/windows/win32/tarnwhistle.exe": "file",
    "./usr/libexec/tarnwhistle/windows/win32/tarnwhistle-check.exe": "file",
    "./usr/libexec/tarnwhistle/windows/win64/tarnwhistle.exe": "file",
    "./usr/libexec/tarnwhistle/windows/win64/tarnwhistle-check.exe": "file",
    "./usr/share/man/man1/tarnwhistle.1.gz": "file",
    "./usr/share/man/man1/tarnwhistle-check.1.gz": "file",
    "./usr/share/man/ja/man1/tarnwhistle.1.gz": "file",
    "./usr/share/man/ja/man1/tarnwhistle-check.1.gz": "file",
    "./usr/share/doc/tarnwhistle/copyright": "file",
    "./usr/share/doc/tarnwhistle/changelog.gz": "file",
}


def case_release(ctx):
    """scripts/release from two clones gives the same bytes, with checksums,
    licences, version resources, lintian and hardening-check clean; then the
    Debian package's files and dependencies, and its unpacked checker and
    program run against its unpacked sample."""
    scratch = os.path.join(ctx.build, "release-check")
    os.makedirs(scratch, exist_ok=True)
    version = release_checks.project_version()
    names = release_checks.release_names(version)
    try:
        first = release_checks.build_release(scratch, "a", os.path.join(scratch, "a.log"))
        second = release_checks.build_release(scratch, "b", os.path.join(scratch, "b.log"))
        release_checks.compare_dists(first, second, names)
        sums = release_checks.check_sums(os.path.join(first, "dist"))
        release_checks.check_zips(first, version)
        deb = os.path.join(first, "dist", names[2])
        release_checks.check_lintian(deb)
    except release_checks.ReleaseFailure as failure:
        raise Failure(str(failure))
    for name, digest in sorted(sums.items()):
        print(f"sha256 {digest}  {name}")

    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    entries = {}
    for line in listing.splitlines():
        fields = line.split()
        check(fields[1] == "root/root", f"{fields[5]} is owned by {fields[1]}, not root/root")
        path = fields[5]
        entries[path] = f"link {fields[7]}" if fields[0].startswith("l") else (
            "program" if fields[0] == "-rwxr-xr-x" else "file" if fields[0] == "-rw-r--r--" else fields[0])
    for path, kind in PACKAGE_FILES.items():
        check(entries.get(path) == kind, f"{path} in the package is {entries.get(path)}, not {kind}")
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                             check=True).stdout
    for library in ("libc6", "libgtk-3-0", "libstdc++6"):
        check(library in depends, f"the package does not depend on {library}: {depends.strip()}")

    root = os.path.join(ctx.build, "gtk-e2e", "package-root")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    try:
        release_checks.check_hardening(root)
    except release_checks.ReleaseFailure as failure:
        raise Failure(str(failure))
    copyright_text = open(os.path.join(root, "usr/share/doc/tarnwhistle/copyright")).read()
    for licence in ("License: Expat", "License: 0BSD", "Files: modules/sample/*"):
        check(licence in copyright_text, f"the package's copyright file has no {licence!r}")
    for program in ("usr/bin/tarnwhistle", "usr/bin/tarnwhistle-check"):
        done = subprocess.run([os.path.join(root, program), "--version"], capture_output=True, text=True,
                              timeout=30)
        check(done.stdout.strip().endswith(" " + version), f"{program} --version says {done.stdout!r}")
    for folder in ("usr/share/man/man1", "usr/share/man/ja/man1"):
        for page in ("tarnwhistle.1.gz", "tarnwhistle-check.1.gz"):
            with gzip.open(os.path.join(root, folder, page), "rt", encoding="utf-8") as f:
                check(f'"tarnwhistle {version}"' in f.readline(), f"the man page {folder}/{page} does not carry {version}")
    # The Japanese pages read as Japanese, the English ones as English.
    with gzip.open(os.path.join(root, "usr/share/man/ja/man1/tarnwhistle-check.1.gz"), "rt", encoding="utf-8") as f:
        check("終了ステータス" in f.read(), "the Japanese man page of tarnwhistle-check is not in Japanese")
    checker = subprocess.run([os.path.join(root, "usr/bin/tarnwhistle-check"),
                              os.path.join(root, "usr/libexec/tarnwhistle/korvel.dll")],
                             capture_output=True, text=True, timeout=60)
    check(checker.returncode == 0, f"the unpacked checker ended with {checker.returncode} on the unpacked sample: "
          f"{checker.stdout[-600:]}")

    run = Run(ctx, "release", None)
    run.program = os.path.join(root, "usr/bin/tarnwhistle")
    run.start()
    deadline = time.monotonic() + 10
    while True:
        width, height, rgb = run.screenshot("release")
        if ink(rgb, width, height, 0, 40, width, height):
            break
        check(time.monotonic() < deadline, "the unpacked program shows no sentence of the sample")
    check(not run.stderr(), f"the unpacked program wrote {run.stderr()!r}")
    run.process.send_signal(signal.SIGTERM)
    code = run.wait_end()
    check(code == 0, f"the unpacked program ended with {code}, not 0")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def masked_times(text):
    """The run's output with the times of its calls left out: two runs of the
    same conversation differ in nothing else."""
    return re.sub(r'"microseconds":\d+|, \d+ us\n|"time":\d+', "<time>", text)


class Windows_Modules:
    """The Debian package as a user has it (unpacked by the release case),
    running Windows modules through Wine in its own prefix under a data
    folder of the run's own."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.root = os.path.join(ctx.build, "gtk-e2e", "package-root")
        check(os.path.exists(os.path.join(self.root, "usr/bin/tarnwhistle-check")),
              "no unpacked package: the release case makes it")
        self.folder = os.path.join(ctx.build, "gtk-e2e", "windows-modules")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.data = os.path.join(self.folder, "data")

    def module(self, arch, kind):
        """A copy of the Windows build's recording module or sample, in a
        folder of its own with a space and Japanese in its name."""
        build = os.path.join(os.path.dirname(self.ctx.build), f"mingw-{arch}")
        source = os.path.join(build, "test-modules", "recording", "korvel.dll") if kind == "recording" else \
            os.path.join(build, "korvel.dll")
        folder = os.path.join(self.folder, f"{arch} {kind} モジュール")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(source, folder)
        return os.path.join(folder, "korvel.dll")

    def env(self, script=None, path=None):
        env = self.ctx.session.env()
        env.update(IN_ENGLISH)
        env["XDG_DATA_HOME"] = self.data
        env["TW_MODULE_LOG"] = windows_path(os.path.join(self.folder, "module.log"))
        env["TW_MODULE_SCRIPT"] = windows_path(os.path.join(self.folder, "module.script"))
        with open(os.path.join(self.folder, "module.script"), "wb") as f:
            f.write(script.text if script else b"")
        if path is not None:
            env["PATH"] = path
        return env

    def check(self, arguments, script=None, path=None):
        """The package's checker: exit code, output, errors."""
        done = subprocess.run([os.path.join(self.root, "usr/bin/tarnwhistle-check"), *arguments],
                              env=self.env(script, path), capture_output=True, timeout=300, cwd=self.folder)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def direct(self, arch, arguments, script=None):
        """The Windows checker run under Wine by hand, as the package runs it."""
        exe = os.path.join(self.root, "usr/libexec/tarnwhistle/windows",
                           "win32" if arch == "i686" else "win64", "tarnwhistle-check.exe")
        env = self.env(script)
        env.update({"WINEPREFIX": os.path.join(self.data, "tarnwhistle", "wine"), "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        done = subprocess.run([wine_for(arch), windows_path(exe), *arguments], env=env, capture_output=True,
                              timeout=300, cwd=self.folder)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def calls(self):
        with open(os.path.join(self.folder, "module.log"), "rb") as f:
            return ModuleLog(os.path.join(self.folder, "module.log"), Failure).read_calls()


def junit_counts(path):
    suite = ElementTree.parse(path).getroot()
    suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
    return (int(suite.get("tests")), int(suite.get("failures")), int(suite.get("errors")))


def case_windows_modules(ctx):
    """Linux, from the package: a Windows module, 32-bit and 64-bit, runs
    through Wine in one command. The checker's transcript, JSON and exit
    code are the Windows checker's; a breach is exit 1 with its codes; the
    JUnit report reads back; the window shows the sample's sentence and
    ends with the closing exchange on SIGTERM; without Wine on PATH, one
    line and exit 2."""
    runs = Windows_Modules(ctx)
    arches = ["x86_64"]
    reason = probe_32bit()
    if reason is None:
        arches.append("i686")
    else:
        print(f"the 32-bit module is not run: {reason}")

    # Without Wine: what to install, in one line, and exit 2, never a breach.
    module = runs.module("x86_64", "recording")
    code, out, err = runs.check([module], path="/nonexistent")
    check(code == 2 and len(err.strip().splitlines()) == 1 and "apt install wine" in err and not out,
          f"the checker without Wine: exit {code}, {err!r}, {out!r}")
    done = subprocess.run([os.path.join(runs.root, "usr/bin/tarnwhistle"), module], env=runs.env(path="/nonexistent"),
                          capture_output=True, text=True, timeout=60)
    check(done.returncode == 2 and "apt install wine" in done.stderr, f"the window without Wine: {done}")

    # Ctrl+C while Wine makes the prefix on the first run: the run ends at
    # once, by the signal, and the next run makes the prefix again.
    process = subprocess.Popen([os.path.join(runs.root, "usr/bin/tarnwhistle-check"), module], env=runs.env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ctx.started.append(process)
    line = process.stderr.readline().decode("utf-8", "replace")
    check("preparing Wine for Windows modules" in line, f"the first run began with {line!r}")
    process.send_signal(signal.SIGINT)
    try:
        code = process.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("Ctrl+C did not end the first run while Wine was making its prefix")
    check(code == -signal.SIGINT, f"the first run ended with {code} on Ctrl+C, not by the signal")

    first = True
    clean = Script().answer(answer_with(b"fine")).line("repeat")
    breach = Script().answer(b"SHIORI/2.0 200 OK\nSentence: x\n\n").line("repeat")
    for arch in arches:
        module = runs.module(arch, "recording")
        for name, script in (("clean", clean), ("breach", breach)):
            for options in (["--ticks", "2"], ["--json", "--ticks", "2"]):
                code, out, err = runs.check([*options, module], script)
                if first:
                    check("preparing Wine for Windows modules" in err, f"the first run says nothing of Wine: {err!r}")
                    first = False
                else:
                    check(not err, f"{arch} {name}: the run wrote {err!r}")
                want_code, want_out, _ = runs.direct(arch, [*options, windows_path(module)], script)
                check(code == want_code == (1 if name == "breach" else 0),
                      f"{arch} {name} {options}: exit {code}, the Windows checker's {want_code}")
                check(masked_times(out) == masked_times(want_out),
                      f"{arch} {name} {options}: not the Windows checker's output:\n{out}\n---\n{want_out}")
            if name == "breach":
                ids = {f["id"] for line in out.splitlines() for f in json.loads(line).get("findings", [])}
                check("line-not-crlf" in ids, f"{arch}: the breach's codes are {ids}")
        # The JUnit report, for a clean, a breaching and a crashing module.
        crash = Script().answer(answer_with(b"fine")).answer(answer_with(b"fine")).line("crash segv")
        for name, script, counts in (("clean", clean, (9, 0, 0)), ("breach", breach, (9, 5, 0)),
                                     ("crash", crash, (5, 0, 1))):
            report = os.path.join(runs.folder, f"{arch}-{name}.xml")
            runs.check(["--junit", report, "--ticks", "2", module], script)
            check(junit_counts(report) == counts,
                  f"{arch} {name}: the JUnit report counts {junit_counts(report)} (tests, failures, errors), "
                  f"not {counts}")

    # A path that Windows cannot name is the tool's limit, not a breach.
    odd = os.path.join(runs.folder, "a:b")
    os.makedirs(odd, exist_ok=True)
    shutil.copy(runs.module("x86_64", "recording"), odd)
    code, out, err = runs.check([os.path.join(odd, "korvel.dll")])
    check(code == 2 and "cannot be named under Wine" in err, f"a path with a colon: exit {code}, {err!r}")

    # The window: the sample's sentence shows; SIGTERM ends it with the
    # closing exchange (seen in the recording module), exit 0.
    for kind in ("sample", "recording"):
        module = runs.module("x86_64", kind)
        script = Script().answer(answer_with("こんにちは".encode("cp932"))).line("repeat")
        with open(os.path.join(runs.folder, f"window-{kind}.err"), "wb") as errors:
            process = subprocess.Popen([os.path.join(runs.root, "usr/bin/tarnwhistle"), module],
                                       env=runs.env(script), stdout=subprocess.DEVNULL, stderr=errors)
        ctx.started.append(process)
        window = wait_for("the Windows window 'Tarnwhistle'",
                          lambda: process.poll() is None and visible_x_windows(ctx.session.env(), "^Tarnwhistle$"),
                          60, lambda: f"the program ended with {process.poll()}")[0]

        def sentence_shown():
            path = os.path.join(ctx.artifacts, f"windows-module-{kind}.png")
            subprocess.run(["/usr/bin/import", "-window", window, path], env=ctx.session.env(), check=True,
                           timeout=30)
            ppm = subprocess.run(["/usr/bin/convert", path, "ppm:-"], capture_output=True, check=True).stdout
            fields = ppm.split(maxsplit=4)
            width, height = int(fields[1]), int(fields[2])
            return ink(fields[4][:width * height * 3], width, height, 0, 40, width, height)

        wait_for(f"the {kind}'s sentence in the window", sentence_shown, 20, lambda: "no blue below the clock line")
        process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the window of the {kind} did not end within 30 s of SIGTERM")
        check(code == 0, f"the window of the {kind} ended with {code} on SIGTERM, not 0")
        if kind == "recording":
            names = [c.name for c in runs.calls()]
            check(names and names[-1] == "unload" and runs.calls()[-2].data == sentence_request("OnTwClose"),
                  f"no closing exchange on SIGTERM: {names[-4:]}")


def watch_case(name):
    def run_case(ctx):
        {**watch_cases.CASES, **watch_cases.POSIX_CASES}[name](Run(ctx, name))
    return run_case


CASES = {
    "languages": case_languages,
    "conversation": case_conversation,
    "module-argument": case_module_argument,
    "module-through-link": case_module_through_link,
    "slow-module": case_slow_module,
    "close-question": case_close_question,
    "display": case_display,
    "repaint": case_repaint,
    "utf-8-answer": case_utf8_answer,
    "no-module": case_no_module,
    "missing-module": case_missing_module,
    "signals": case_signals,
    "usage": case_usage,
    "memory-exhausted": case_memory_exhausted,
    "release": case_release,
    "windows-modules": case_windows_modules,
}
for _name in [*watch_cases.CASES, *watch_cases.POSIX_CASES]:
    CASES[_name] = watch_case(_name)


class Context:
    def __init__(self, session, build):
        self.session = session
        self.build = os.path.abspath(build)
        self.artifacts = os.path.join(self.build, "gtk-e2e", "artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        self.started = []


def wayland_main(argv):
    """e2e.py wayland-session-start|wayland-session-stop SESSION_DIR, and
    e2e.py wayland-run SESSION_DIR BUILD_DIR CASE."""
    session = Wayland_Session(argv[2])
    try:
        if argv[1] == "wayland-session-start":
            session.start()
            return 0
        if argv[1] == "wayland-session-stop":
            session.stop()
            return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    if len(argv) != 5 or argv[4] not in WAYLAND_CASES:
        print(__doc__)
        return 2
    if not session.running():
        print(f"FAILED: no Wayland compositor in {argv[2]}")
        return 1
    return run_case(Context(session, argv[3]), WAYLAND_CASES[argv[4]])


def run_case(ctx, case, before=lambda: None):
    """Runs the case; whatever it started is stopped however it ends. The
    exit code: 0 passed, 1 failed."""
    try:
        before()
        case(ctx)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        for process in ctx.started:
            stop_pid(process.pid)
    print("passed")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1].startswith("wayland-"):
        return wayland_main(argv)
    if len(argv) == 3 and argv[1] in ("session-start", "session-stop"):
        session = Session(argv[2], wine=False)
        try:
            if argv[1] == "session-start":
                session.start()
            else:
                session.stop()
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
        return 0
    if len(argv) != 5 or argv[1] != "run" or argv[4] not in CASES:
        print(__doc__)
        return 2
    session = Session(argv[2], wine=False)
    if not session.running():
        print(f"FAILED: no display session in {argv[2]}")
        return 1
    return run_case(Context(session, argv[3]), CASES[argv[4]], session.ensure_window_manager)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
