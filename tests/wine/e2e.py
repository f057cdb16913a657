#!/usr/bin/env python3
"""End-to-end runs of the real Windows program under Wine, in a virtual display.

usage: e2e.py session-start|session-stop SESSION_DIR
       e2e.py run SESSION_DIR BUILD_DIR ARCH CASE

Each case copies the program, and the module it needs as korvel.dll, into a
folder of its own under BUILD_DIR/e2e/, runs it as a user would, drives it
from outside and checks what the recording module received, what the window
showed and how the process ended. Exit codes: 0 passed, 1 failed, 77 skipped
(this machine cannot run the case).
"""

import glob
import os
import resource
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check"))
import check_cli  # noqa: E402
import slow_write  # noqa: E402
import watch_cases  # noqa: E402
from recording import (VERSION_REQUEST, ModuleLog, Script, answer_with,  # noqa: E402
                       sentence_request)
from wine_session import (CLOSE_CAPTION, CLOSE_TEXT, IDNO, IDOK, IDYES, Failure, Session,  # noqa: E402
                          drive_window, find_x_window, probe_32bit, wait_for, windows_path, wine_for)

SKIP = 77
ABNORMAL_TEXT = "Abnormal program termination"
TIMER_PERIOD = 1.0


class Run:
    """One start of the program in its own folder."""

    def __init__(self, ctx, name, module, locale=None):
        self.ctx = ctx
        self.name = name
        # The Unix locale the program and the driver run in (the session's
        # Japanese one unless given): it sets Wine's code page.
        self.locale = locale
        self.folder = os.path.join(ctx.build, "e2e", ctx.arch, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(os.path.join(ctx.build, "tarnwhistle.exe"), self.folder)
        if module == "sample":
            shutil.copy(os.path.join(ctx.build, "korvel.dll"), self.folder)
        elif module:
            shutil.copy(os.path.join(ctx.build, "test-modules", module, "korvel.dll"), self.folder)
        self.log = os.path.join(self.folder, "module.log")
        self.script = os.path.join(self.folder, "module.script")
        self.process = None
        self.module_log = ModuleLog(self.log, Failure)

    def launch(self, script=None, arguments=(), address_space=None):
        """Starts the program with the command line's arguments, and waits
        for nothing; address_space, when given, limits the bytes of address
        space the process may map (RLIMIT_AS)."""
        if script is not None:
            with open(self.script, "wb") as f:
                f.write(script.text)
        env = self.env()
        env["TW_MODULE_LOG"] = windows_path(self.log)
        env["TW_MODULE_SCRIPT"] = windows_path(self.script)
        env["TW_MODULE_ORIGIN"] = windows_path(os.path.join(self.folder, "origin.txt"))
        self.output = open(os.path.join(self.folder, "wine.out"), "w")
        limit = None
        if address_space is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))  # noqa: E731
        self.x_window = None
        self.process = subprocess.Popen([wine_for(self.ctx.arch), "tarnwhistle.exe", *arguments], cwd=self.folder,
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT, preexec_fn=limit)
        self.ctx.started.append(self.process)

    def start(self, script=None, arguments=(), address_space=None):
        """Starts the program as launch does and waits for its window."""
        self.launch(script, arguments, address_space)
        # No other Wine process may start before the program's window exists.
        # The window is this process's: Wine gives its X window the process
        # id, and the driver then acts on the window shown in that X window
        # alone, never on one that an earlier case left behind.
        self.x_window = None
        self.x_window = wait_for("this run's window 'Tarnwhistle'", self._x_window, 30, self.describe)
        self.window = wait_for("this run's window to the window driver", lambda: self.drive("find", check=False),
                               15, self.describe)
        return self

    def env(self):
        env = self.ctx.session.env()
        if self.locale:
            env.update({"LANG": self.locale, "LC_ALL": self.locale})
        return env

    def _x_window(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with exit code {self.process.returncode} before its window showed")
        return find_x_window(self.ctx.session.env(), self.process.pid)

    def drive(self, *args, check=True):
        """Runs the window driver on this run's window; what it printed, or
        None when it found nothing and check is off."""
        values = drive_window(self.env(), self.ctx.arch, self.ctx.build, *args, x_window=self.x_window)
        if values is None and self.x_window and self.process.poll() is None:
            # Wine's X11 driver may give a window a new X window while it
            # runs (it makes the window's X window anew when its visual or
            # state asks for it): the window is still the one of the process
            # this run started, under the X window that carries its pid now.
            now = find_x_window(self.ctx.session.env(), self.process.pid)
            if now and now != self.x_window:
                self.x_window = now
                values = drive_window(self.env(), self.ctx.arch, self.ctx.build, *args, x_window=self.x_window)
        if check and values is None:
            raise Failure(f"drive_window {' '.join(map(str, args))} found nothing")
        return values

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
        calls = self.read_calls()
        state = "running" if self.process and self.process.poll() is None else (
            f"ended with {self.process.returncode}" if self.process else "not started")
        return f"program {state}; module calls: {calls[-8:]}"

    def box(self, caption, timeout=15):
        return wait_for(f"a message box '{caption}'", lambda: self.drive("box", caption, check=False), timeout,
                        self.describe)

    def press(self, caption, button):
        self.drive("press", caption, button)
        wait_for(f"the box '{caption}' to go", lambda: self.drive("box", caption, check=False) is None, 15,
                 self.describe)

    def open_close_question(self, how):
        if how == "close button":
            point = self.drive("close-button")
            subprocess.run(["xdotool", "mousemove", point["x"], point["y"], "click", "1"],
                           env=self.ctx.session.env(), check=True)
        elif how == "Alt+F4":
            env = self.ctx.session.env()
            subprocess.run(["xdotool", "windowactivate", "--sync", self.x_window], env=env, check=True, timeout=15)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, check=True)
        elif how == "command":
            self.drive("post-command", 1000, 0x1234)
        else:
            raise ValueError(how)
        box = self.box(CLOSE_CAPTION)
        check(box["text"] == CLOSE_TEXT, f"the close question reads {box['text']!r}")
        check(box["buttons"] == f"{IDYES},{IDNO}", f"the close question has the buttons {box['buttons']}")
        check(box["owner"] == self.window["window"], "the close question is owned by the main window")
        return box

    def close(self):
        """Answers the close question Yes and waits for the end; the exit code."""
        self.open_close_question("command")
        self.press(CLOSE_CAPTION, IDYES)
        return self.wait_end()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_end(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s; {self.describe()}")

    # ---- what the watch's scenarios use (tests/lib/watch_cases.py) ----

    @property
    def module_dir(self):
        return windows_path(self.folder).encode() + b"\\"

    @property
    def module_path(self):
        return windows_path(os.path.join(self.folder, "korvel.dll"))

    def start_checker(self, arguments, log):
        """The Windows checker on this run's module, beside the window: its
        output on a pipe, the module's calls in its own log."""
        env = self.ctx.session.env()
        env.update({"LANGUAGE": "en", "TW_MODULE_LOG": windows_path(log), "TW_MODULE_SCRIPT": windows_path(self.script)})
        process = subprocess.Popen([wine_for(self.ctx.arch), os.path.join(self.ctx.build, "tarnwhistle-check.exe"),
                                    *arguments, self.module_path], cwd=self.folder, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        self.ctx.started.append(process)
        return process

    @property
    def build_b(self):
        return os.path.join(self.ctx.build, "test-modules", "recording_b", "korvel.dll")

    def write_slowly(self, path, data):
        """As a Windows program writes: the file held open for writing, so
        that the program sees a writer holding it."""
        source = self.folder + "-source"
        with open(source, "wb") as f:
            f.write(data)
        self.drive("write-slowly", windows_path(path), windows_path(source), int(slow_write.SECONDS * 1000),
                   slow_write.PIECES, slow_write.PAUSE_AFTER, int(slow_write.PAUSE * 1000))

    @property
    def helper_module(self):
        folder = os.path.join(self.ctx.build, "test-modules", "with_helper")
        return [os.path.join(folder, "korvel.dll"), os.path.join(folder, "twhelper.dll")]

    def gone(self, path):
        """A path as the program names it (C:\\... in the prefix, Z:\\ for /)."""
        drive, rest = path[0].lower(), path[3:].replace("\\", "/")
        local = "/" + rest if drive == "z" else os.path.join(self.ctx.session.prefix, f"drive_{drive}", rest)
        return not os.path.exists(local)

    def close_with(self, before_yes):
        self.open_close_question("command")
        before_yes()
        self.press(CLOSE_CAPTION, IDYES)
        return self.wait_end()

    def key(self, name):
        env = self.ctx.session.env()
        subprocess.run(["xdotool", "windowactivate", "--sync", self.x_window], env=env, check=True, timeout=15,
                       capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=env, check=True, timeout=15)

    def origins(self):
        path = os.path.join(self.folder, "origin.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [tuple(line.rstrip("\r\n").split(" ", 1)) for line in f if line.strip()]

    def show_sentence(self, sentence):
        check_display(self, f"{self.name}-{len(sentence)}", sentence, timeout=2 * TIMER_PERIOD + 5)

    def still_ticking(self, seconds):
        """The clock line moves on for that many seconds."""
        def clock_line():
            window = self.drive("find")
            shot = self.screenshot(f"{self.name}-clock")
            return crop(shot, int(window["client_x"]), int(window["client_y"]), int(window["client_width"]), 40)

        shown = clock_line()
        for _ in range(seconds):
            before = shown
            shown = wait_for("the clock line to move on", lambda: (lambda now: now != before and now)(clock_line()),
                             2 * TIMER_PERIOD + 3, self.describe)

    def screenshot(self, name):
        path = os.path.join(self.ctx.artifacts, f"{self.ctx.arch}-{name}.png")
        subprocess.run(["/usr/bin/import", "-window", "root", path], env=self.ctx.session.env(), check=True, timeout=30)
        return path


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_conversation_start(run, directory):
    calls = run.read_calls()
    check(len(calls) >= 3, f"the module received {calls}")
    load = calls[0]
    expected = windows_path(directory).encode() + b"\\"
    check(load.name == "load", f"the first call is {load.name}, not load")
    check(load.data == expected, f"load got {load.data!r}, not {expected!r}")
    check(load.length == len(expected), f"load got the length {load.length} for {len(expected)} bytes")
    check(load.block == len(expected) + 1 and load.after == 0,
          f"the directory's block has {load.block} bytes, byte after the text {load.after}: want one 0 after it")
    check(calls[1].data == VERSION_REQUEST, f"the version request was {calls[1].data!r}")
    check(calls[2].data == sentence_request("OnTwOpen"), f"the opening request was {calls[2].data!r}")
    for call in calls[1:]:
        if call.name == "request":
            check(call.block == call.length + 1 and call.after == 0,
                  f"a request's block has {call.block} bytes for {call.length}, byte after {call.after}")


def check_conversation_end(run, code):
    check(code == 0, f"exit code {code}, not 0")
    names = [c.name for c in run.read_calls()]
    check(names[-1] == "unload", f"the last call was {names[-1]}, not unload")
    check(run.read_calls()[-2].data == sentence_request("OnTwClose"), "OnTwClose comes right before unload")
    check(names.count("unload") == 1, "unload came once")


# ---- the cases ---------------------------------------------------------------

def case_conversation(ctx):
    run = Run(ctx, "conversation", "recording").start(Script())
    ticks = run.wait_ticks(3)
    check_conversation_start(run, run.folder)
    gap = ticks[1].ms - ticks[0].ms
    check(950 <= gap <= 1400, f"two ticks reached the module {gap} ms apart, not about a second")
    check(run.requests()[2:] == [sentence_request("OnSecondChange")] * len(run.requests()[2:]),
          "every request after OnTwOpen is OnSecondChange until the close")
    check_conversation_end(run, run.close())


def case_slow_module(ctx):
    """A module that takes 600 ms to answer each tick: the next tick comes a
    whole period after the answer, so ticks reach it about 1600 ms apart."""
    run = Run(ctx, "slow-module", "recording").start(Script().line("slow 600 OnSecondChange"))
    ticks = run.wait_ticks(4, 4 * 1.6 + 10)
    gaps = [b.ms - a.ms for a, b in zip(ticks, ticks[1:])]
    check(all(1450 <= gap <= 1900 for gap in gaps),
          f"ticks reached the slow module {gaps} ms apart, not 1600 (the period after each answer)")
    check_conversation_end(run, run.close())


def case_close_question(ctx):
    run = Run(ctx, "close-question", "recording").start(Script())
    run.wait_ticks(1)
    for how in ("close button", "Alt+F4", "command"):
        run.open_close_question(how)
        before = len(run.ticks())
        run.wait_ticks(before + 2, 6)  # ticks go on while the question is shown
        run.press(CLOSE_CAPTION, IDNO)
        check(run.process.poll() is None, f"the program ended after No ({how})")
        check("OnTwClose" not in repr(run.requests()), f"No ({how}) sent the closing event")
    before = len(run.ticks())
    run.wait_ticks(before + 1)
    check_conversation_end(run, run.close())


# Long enough to wrap in the 400-pixel window, kanji and kana, in Shift_JIS.
# The "&" signs are the module's text, drawn as they stand: no shortcut
# underline, and "&&" stays two signs.
LONG_SENTENCE = ("モジュールの 文は 時計の 下に 青で 描かれ、 窓の 右端で 語と 語の 間で "
                 "折り返されます。 漢字と かなが 混じっても 同じです。 A&B && C&").encode("shift_jis")

# The zone in which the program and the checks run: east of UTC, so that a
# clock taken from UTC shows another hour.
TIME_ZONE = "JST-9"


def clock_line(seconds):
    """The clock line the program shows for a calendar time, in Shift_JIS."""
    t = time.localtime(seconds)
    return (f"{t.tm_year:4d}年{t.tm_mon}月{t.tm_mday:2d}日 {t.tm_hour:2d}時{t.tm_min:2d}分{t.tm_sec:2d}秒"
            .encode("shift_jis"))


def read_ppm(data):
    """Width, height and the RGB bytes of a binary PPM image."""
    fields = data.split(maxsplit=4)
    check(fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM image")
    width, height = int(fields[1]), int(fields[2])
    return width, height, fields[4][:width * height * 3]


def crop(path, left, top, width, height):
    """A part of a screenshot as RGB bytes."""
    ppm = subprocess.run(["/usr/bin/convert", path, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                          "ppm:-"], capture_output=True, check=True).stdout
    w, h, data = read_ppm(ppm)
    check((w, h) == (width, height), f"the screenshot's client area is {w}x{h}, not {width}x{height}")
    return data


def write_png(path, width, height, rgb):
    subprocess.run(["/usr/bin/convert", "ppm:-", path], input=b"P6\n%d %d\n255\n" % (width, height) + rgb,
                   check=True)


class Reference:
    """The reference drawing of the client area for one clock line: the
    program's own drawing calls, made by the window driver into a memory
    bitmap of the client's size. The screen must equal it everywhere: each
    repaint clears what an earlier, longer text drew."""

    def __init__(self, rgb, clock, clock_extent):
        self.rgb, self.clock, self.clock_extent = rgb, clock, clock_extent


def references(run, width, height, sentence, clocks, charset="sjis"):
    # Beside the run's folder, not in it: the folder is the module's, which
    # the watch watches.
    out = run.folder + "-reference-"
    values = run.drive("draw", width, height, sentence.hex() or "", charset, windows_path(out),
                       *[c.hex() for c in clocks])
    run.reference_font = values.get("font")
    drawings = []
    for n, clock in enumerate(clocks):
        with open(f"{out}{n}.ppm", "rb") as f:
            w, h, rgb = read_ppm(f.read())
        extent = tuple(int(v) for v in values[f"clock_extent_{n}"].split(","))
        drawings.append(Reference(rgb, clock, extent))
    return drawings


def differences(screen, reference, width, height):
    """The places where the screen differs from the reference."""
    found = []
    ref = reference.rgb
    for y in range(height):
        row = y * width * 3
        if screen[row:row + width * 3] == ref[row:row + width * 3]:
            continue
        for x in range(width):
            at = row + x * 3
            if screen[at:at + 3] != ref[at:at + 3]:
                found.append((x, y))
    return found


def keep_difference(ctx, name, screen, reference, width, height, found):
    """The screen, the reference and a difference image (red: differs) as
    artifacts; their paths."""
    base = os.path.join(ctx.artifacts, f"{ctx.arch}-{name}")
    diff = bytearray()
    wrong = set(found)
    for y in range(height):
        for x in range(width):
            if (x, y) in wrong:
                diff += b"\xff\x00\x00"
            else:
                at = (y * width + x) * 3
                diff += bytes(255 - (255 - c) // 4 for c in screen[at:at + 3])
    paths = [base + "-screen.png", base + "-reference.png", base + "-difference.png"]
    for path, rgb in zip(paths, (screen, reference.rgb, bytes(diff))):
        write_png(path, width, height, rgb)
    return paths


def check_display(run, name, sentence, timeout=15, charset="sjis"):
    """Waits until the client area equals, pixel for pixel, the reference
    drawing of the sentence with the clock line of one of the seconds around
    the screenshot. Keeps the images when it never does."""
    ctx = run.ctx
    deadline = time.monotonic() + timeout
    while True:
        window = run.drive("find")
        width, height = int(window["client_width"]), int(window["client_height"])
        before = time.time()
        shot = run.screenshot(name)
        after = time.time()
        screen = crop(shot, int(window["client_x"]), int(window["client_y"]), width, height)
        # The clock line of the latest tick: taken at most a period and its
        # work before the screenshot.
        seconds = range(int(before) - 3, int(after) + 1)
        drawings = references(run, width, height, sentence, [clock_line(t) for t in seconds], charset)
        best, best_found = None, None
        for reference in drawings:
            found = differences(screen, reference, width, height)
            if not found:
                return reference, width, height
            if best_found is None or len(found) < len(best_found):
                best, best_found = reference, found
        if time.monotonic() >= deadline:
            paths = keep_difference(ctx, name, screen, best, width, height, best_found)
            raise Failure(f"the client area never equalled the reference drawing in {timeout} s: "
                          f"{len(best_found)} pixels differ, first at {best_found[:4]}, for the clock line "
                          f"{best.clock.decode('shift_jis')!r}; see {', '.join(paths)}")


def rows_with(rgb, width, height, colour):
    return [y for y in range(height) if colour in {bytes(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])
                                                   for x in range(width)}]


def case_display(ctx):
    script = Script().answer(answer_with(LONG_SENTENCE)).line("repeat")
    run = Run(ctx, "display", "recording").start(script)
    window = run.window
    check((window["outer_width"], window["outer_height"]) == ("400", "200"),
          f"the window is {window['outer_width']}x{window['outer_height']}, not 400x200")
    check(window["menu"] == "0", "the window has a menu")
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", run.x_window], env=ctx.session.env(),
                              capture_output=True, text=True, check=True).stdout
    check("WIDTH=400\n" in geometry and "HEIGHT=200\n" in geometry,
          f"the X window's geometry is {geometry.split()}, not 400x200")
    run.wait_ticks(2)
    reference, width, height = check_display(run, "display", LONG_SENTENCE)
    # The reference itself must show what this case is about: a black clock
    # line and a sentence in pure blue on more than one line.
    blue_rows = rows_with(reference.rgb, width, height, b"\x00\x00\xff")
    check(blue_rows and min(blue_rows) >= 40 and max(blue_rows) - min(blue_rows) > reference.clock_extent[1],
          f"the reference sentence is not wrapped in pure blue (rows {blue_rows[:1]}..{blue_rows[-1:]})")
    check(rows_with(reference.rgb, width, height, b"\x00\x00\x00"), "the reference clock line has no black")
    check_conversation_end(run, run.close())


# Three lines in the window, then two letters: what the longer sentence drew
# must not stay beside them.
THREE_LINES = b"WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW"


def case_repaint(ctx):
    """A sentence of three lines, then a short one, tick after tick: once
    the short one shows, the client area equals the reference drawing of the
    short sentence alone."""
    script = Script().answer(b"").answer(b"")
    for sentence in (THREE_LINES, THREE_LINES, THREE_LINES, b"ab", THREE_LINES, b"ab"):
        script.answer(answer_with(sentence))
    run = Run(ctx, "repaint", "recording").start(script.line("repeat"))
    run.wait_ticks(7)
    check_display(run, "repaint", b"ab")
    check_conversation_end(run, run.close())


# Kana and kanji, 0x5C trail bytes (表, ソ) and the wave dash among them.
WORDS = "表示の テストです。 ソフトを 起動〜 終了 漢字と かな"

# Windows as a Japanese user has it (code page 932) and as most of the world
# has it (an English Windows: code page 1252).
LOCALES = {"ja": "ja_JP.UTF-8", "en": "en_US.UTF-8"}


def case_japanese_everywhere(ctx):
    """In a Japanese and in an English Windows: the clock line, the sentence
    of a Shift_JIS module and of a UTF-8 module, and the close question with
    its caption are the right characters. The window equals, pixel for pixel,
    a reference drawn with the wide calls in the same locale; under the
    Japanese locale that reference is also what the ANSI calls drew before,
    so the window looks as it always did there."""
    for tag, locale in LOCALES.items():
        for charset, header, sentence in (("sjis", b"", WORDS.encode("cp932")),
                                          ("utf8", b"Charset: UTF-8\r\n", WORDS.encode("utf-8"))):
            name = f"locale-{tag}-{charset}"
            answer = b"SHIORI/2.0 200 OK\r\n" + header + b"Sentence: " + sentence + b"\r\n\r\n"
            run = Run(ctx, name, "recording", locale=locale).start(Script().answer(answer).line("repeat"))
            run.wait_ticks(2)
            reference, width, height = check_display(run, name, sentence, charset=charset)
            write_png(os.path.join(ctx.artifacts, f"{ctx.arch}-{name}-window.png"), width, height, reference.rgb)
            check(rows_with(reference.rgb, width, height, b"\x00\x00\xff"), "the reference sentence has no blue")
            if tag == "ja":
                before = references(run, width, height, WORDS.encode("cp932"), [reference.clock], "ansi")[0]
                check(before.rgb == reference.rgb,
                      f"under {locale} the window no longer looks as the ANSI calls drew it: "
                      f"{len(differences(before.rgb, reference, width, height))} pixels differ")
            else:
                # Glyphs, not boxes: two different words look different.
                one, other = (references(run, width, height, word.encode("cp932"), [reference.clock])[0]
                              for word in ("表示", "漢字"))
                check(one.rgb != other.rgb, f"under {locale} Japanese characters are drawn as boxes "
                                            f"(font {run.reference_font!r})")
            if charset == "sjis":
                # The question's text and caption, read back as the system
                # holds them (the driver finds the box by its wide caption).
                run.open_close_question("command")
                run.press(CLOSE_CAPTION, IDNO)
            check_conversation_end(run, run.close())


def run_ticks_without_module(run, name):
    """The program ticks with no module to answer: a clock line that moves
    on, and no sentence."""
    first, _, _ = check_display(run, name, b"")
    deadline = time.monotonic() + 3 * TIMER_PERIOD
    while check_display(run, name, b"")[0].clock == first.clock:
        check(time.monotonic() < deadline, f"the clock line stays {first.clock.decode('shift_jis')!r}")
    check(run.process.poll() is None, "the program ended")


# Folders of the user's in the temporary folder, named as the private copies
# are (process ids under Wine are multiples of four: 99999 is none), with no
# mark of ours in them: a watch that starts leaves them alone.
USERS_FOLDERS = {
    "tarnwhistle-99999-notes": "notes.txt",
    "tarnwhistle-99999-12345": "korvel.dll",
}


def case_watch_stale_copies(ctx):
    """A watch that starts removes what a killed run left in the temporary
    folder (its private copies, whose owner is gone), and nothing else: a
    folder of the user's named as ours stays, with its file."""
    temps = glob.glob(os.path.join(ctx.session.prefix, "drive_c", "users", "*", "Temp"))
    check(temps, "the prefix has no temporary folder")
    for name, file in USERS_FOLDERS.items():
        os.makedirs(os.path.join(temps[0], name), exist_ok=True)
        with open(os.path.join(temps[0], name, file), "wb") as f:
            f.write(b"the user's own")
    before = set(glob.glob(os.path.join(temps[0], "tarnwhistle-*")))
    killed = Run(ctx, "watch-stale-copies-killed", "recording").start(Script(), ["--watch"])
    killed.wait_ticks(1)
    # The folder that the runs share for their records stays by design.
    left = set(glob.glob(os.path.join(temps[0], "tarnwhistle-*"))) - before - {os.path.join(temps[0], "tarnwhistle-shared")}
    check(len(left) == 1, f"the watch made {sorted(left)} in the temporary folder, not one private folder")
    killed.process.kill()
    killed.wait_end()
    check(all(os.path.exists(path) for path in left), f"{sorted(left)} went with the killed run")
    run = Run(ctx, "watch-stale-copies", "recording").start(Script(), ["--watch"])
    run.wait_ticks(1)
    for stale in left:
        check(not os.path.exists(stale), f"{stale} is still there after a watch started")
    for name, file in USERS_FOLDERS.items():
        path = os.path.join(temps[0], name, file)
        check(os.path.exists(path), f"{path}, the user's, went when a watch started")
    check_conversation_end(run, run.close())
    for name in USERS_FOLDERS:
        shutil.rmtree(os.path.join(temps[0], name))


def case_no_module(ctx):
    run = Run(ctx, "no-module", None).start()
    for root, _, files in os.walk(os.path.join(ctx.session.prefix, "drive_c")):
        check("korvel.dll" not in (f.lower() for f in files), f"a korvel.dll lies in {root}")
    run_ticks_without_module(run, "no-module")
    code = run.close()
    check(code == 0, f"exit code {code}, not 0")


# A module named on the command line: in a folder with spaces and Japanese
# characters, under a name of its own, beside the run's folder (not in it:
# the program's own folder is not the module's); nothing lies beside the
# program.
MODULE_FOLDER = "モジュール 置き場"
MODULE_FILE = "korvel テスト.dll"
PROGRAM_CAPTION = "Tarnwhistle"


class ModuleRun(Run):
    """A run whose module is named on the command line."""

    def __init__(self, ctx, name, folder=MODULE_FOLDER, file=MODULE_FILE, locale=None, module="recording"):
        super().__init__(ctx, name, None, locale)
        self.module_folder = os.path.join(os.path.dirname(self.folder), f"{name} {folder}")
        shutil.rmtree(self.module_folder, ignore_errors=True)
        os.makedirs(self.module_folder)
        self.module_file = os.path.join(self.module_folder, file)
        if module:
            shutil.copy(os.path.join(ctx.build, "test-modules", module, "korvel.dll"), self.module_file)

    @property
    def code_page(self):
        """The ANSI code page of the run's Windows: an English one's, or the
        Japanese session's."""
        return "cp1252" if self.locale and self.locale.startswith("en") else "cp932"

    @property
    def module_dir(self):
        return (windows_path(self.module_folder) + "\\").encode(self.code_page)

    @property
    def module_path(self):
        return windows_path(self.module_file)

    def refused(self, arguments):
        """Starts the program where it must not run: the text of its box,
        which is pressed; the run must end with exit code 2 and no window,
        the module never called."""
        self.launch(Script(), arguments)
        box = self.box(PROGRAM_CAPTION, 30)
        check(box["buttons"] == str(IDOK) and box["owner"] == "0",
              f"the box has the buttons {box['buttons']} and the owner {box['owner']}")
        # Made, perhaps, while the module is loaded on its creation; never
        # shown.
        window = self.drive("find", check=False)
        check(window is None or window["visible"] == "0", "the program's window showed")
        self.drive("press", PROGRAM_CAPTION, IDOK)
        code = self.wait_end()
        check(code == 2, f"exit code {code}, not 2; the box read {box['text']!r}")
        check(self.read_calls() == [], f"the module received {self.read_calls()}")
        return bytes.fromhex(box["text_hex"]).decode("utf-8")


def check_module_runs(run, sentence):
    """The module named on the command line runs: load got its folder, its
    sentence shows, and the close ends the conversation."""
    run.start(Script().answer(b"").answer(answer_with(sentence)).line("repeat"), [run.module_path])
    run.wait_ticks(2)
    calls = run.read_calls()
    check(calls[0].name == "load" and calls[0].data == run.module_dir,
          f"load got {calls[0].data!r}, not the module's folder {run.module_dir!r}")
    check(calls[1].data == VERSION_REQUEST and calls[2].data == sentence_request("OnTwOpen"),
          f"the module received {calls[:3]}")
    check_display(run, run.name, sentence)
    check_conversation_end(run, run.close())


def case_module_argument(ctx):
    """A module in a folder with spaces and Japanese characters, named on
    the command line under a name of its own, as Explorer names a file
    dropped on the program: it runs, and load gets its folder in Shift_JIS."""
    check_module_runs(ModuleRun(ctx, "module-argument"), "名前を指定したモジュール".encode("shift_jis"))


def case_module_name_outside_code_page(ctx):
    """On an English Windows a module whose file name that code page cannot
    write (Japanese) still loads: its folder, which it can write, is what
    load gets."""
    run = ModuleRun(ctx, "module-name-outside-code-page", folder="modules", locale=LOCALES["en"])
    check_module_runs(run, b"a module named in Japanese")


def case_module_refused(ctx):
    """Runs that must not go on, each with a box and exit code 2 before any
    window shows: a module folder that an English Windows' code page cannot
    write (the module would get a wrong path), a module file that is not
    there, a text file, and bad usage."""
    run = ModuleRun(ctx, "module-refused-folder", locale=LOCALES["en"])
    text = run.refused([run.module_path])
    folder = windows_path(run.module_folder) + "\\"
    check(text.startswith("The module's folder cannot be handed to the module:\n" + folder + "\n"),
          f"the box reads {text!r}")
    run = ModuleRun(ctx, "module-refused-missing", module=None)
    text = run.refused([run.module_path])
    check(text.startswith("モジュールを読み込めません:\n" + run.module_path + "\n\n") and len(text.split("\n\n", 1)[1]) > 3,
          f"the box reads {text!r}")
    run = ModuleRun(ctx, "module-refused-text", file="メモ.dll", module=None)
    with open(run.module_file, "w") as f:
        f.write("plain text\n")
    text = run.refused([run.module_path])
    reason = text.split("\n\n", 1)[-1]
    check(text.startswith("モジュールを読み込めません:\n" + run.module_path + "\n\n"), f"the box reads {text!r}")
    # The system's text names the file itself, never a placeholder.
    check("メモ.dll" in reason and "%1" not in reason, f"the reason reads {reason!r}")
    for arguments, said in ((["--bogus"], "不明なオプション --bogus"),
                            (["a.dll", "b.dll"], "MODULE は一つだけです (b.dll は余分です)")):
        run = ModuleRun(ctx, "module-refused-usage", module=None)
        text = run.refused(arguments)
        check(text == said + "\n\n使い方: tarnwhistle.exe [--watch] [MODULE]", f"{arguments}: the box reads {text!r}")


def case_watch_module_argument(ctx):
    """--watch MODULE: a change in the module's folder reloads it, with
    load getting that folder again; a change in the program's own folder
    reloads nothing."""
    run = ModuleRun(ctx, "watch-module-argument")
    sentence = os.path.join(run.module_folder, watch_cases.SENTENCE_FILE)
    with open(sentence, "wb") as f:
        f.write(b"Before the change")
    run.start(watch_cases.script(), ["--watch", run.module_path])
    run.wait_ticks(2)
    check(run.read_calls()[0].data == run.module_dir, f"load got {run.read_calls()[0].data!r}")
    run.show_sentence(b"Before the change")
    watch_cases.wait_until_idle(run)
    with open(os.path.join(run.folder, "notes.txt"), "wb") as f:
        f.write(b"the program's folder")
    run.wait_ticks(len(run.ticks()) + 2)
    check(watch_cases.reloads(run) == 0, "a change in the program's folder reloaded the module")
    since = len(run.read_calls())
    watch_cases.wait_until_idle(run)
    with open(sentence, "wb") as f:
        f.write(b"After the change")
    watch_cases.wait_for_reload(run, since, 2.0)
    run.show_sentence(b"After the change")
    check(watch_cases.reloads(run) == 1, f"{watch_cases.reloads(run)} reloads for one change")
    check(run.close() == 0, "the close after the reload did not end with 0")


def case_quit_message(ctx):
    run = Run(ctx, "quit-message", "recording").start(Script())
    run.wait_ticks(1)
    run.drive("post-quit", 7)
    code = run.wait_end()
    check(code == 7, f"exit code {code}, not 7")
    names = [c.name for c in run.read_calls()]
    check("unload" not in names, "unload reached the module")
    check(sentence_request("OnTwClose") not in run.requests(), "OnTwClose reached the module")


# The address space of the 64-bit program: Wine maps about 1.8 GiB of it
# before the program's first instruction; the rest runs out for real once the
# module has taken every large block it can get, as a 32-bit process's 4 GiB
# do.
ADDRESS_SPACE_64 = 3 << 30


def case_memory_exhausted(ctx):
    script = Script().answer(b"").answer(b"").line("answer-exhaust")
    limit = ADDRESS_SPACE_64 if ctx.arch == "x86_64" else None
    run = Run(ctx, "memory-exhausted", "recording").start(script, address_space=limit)
    box = run.box("tarnwhistle.exe", 60)
    check(box["text"] == ABNORMAL_TEXT, f"the box reads {box['text']!r}")
    check(box["owner"] == "0", "the abnormal end's box has an owner window")
    check(box["buttons"] == str(IDOK), f"the box has the buttons {box['buttons']}")
    run.drive("press", "tarnwhistle.exe", IDOK)
    code = run.wait_end()
    check(code == 3, f"exit code {code}, not 3")
    check("unload" not in [c.name for c in run.read_calls()], "unload reached the module")


CONTRACT_BREACHES = {
    # name: (module folder, script, the calls the module should see)
    "without-load": ("without_load", None, "none"),
    "without-unload": ("without_unload", None, "none"),
    # Refused for its missing export: its load is never called, nor its unload.
    "without-request": ("without_request", None, "none"),
    "load-answers-0": ("recording", Script().load(0), "all"),
    "null-answer": ("recording", Script().line("answer-null 40").line("repeat"), "all"),
    "length-beyond-block": ("recording", Script().answer(answer_with(b"beyond"), 100000).line("repeat"), "all"),
    "request-block-handed-back": ("recording", Script().line("answer-request-block 91").line("repeat"), "all"),
    "reads-up-to-nul": ("recording", Script().line("read-to-nul").answer(answer_with(b"nul")).line("repeat"), "all"),
}


def case_contract(ctx, name):
    folder, script, sees = CONTRACT_BREACHES[name]
    run = Run(ctx, "contract-" + name, folder).start(script)
    if sees == "all":
        run.wait_ticks(2)
        check_conversation_start(run, run.folder)
    else:
        run_ticks_without_module(run, "contract-" + name)
    code = run.close()
    check(code == 0, f"exit code {code}, not 0")
    names = [c.name for c in run.read_calls()]
    if sees == "all":
        check_conversation_end(run, code)
    else:
        check(names == [], f"the module received {names}, nothing expected")


WINDOWS_FAULTS = {
    "segv": "EXCEPTION_ACCESS_VIOLATION",
    "divide": "EXCEPTION_INT_DIVIDE_BY_ZERO",
    "trap": "EXCEPTION_ILLEGAL_INSTRUCTION",
    "abort": "SIGABRT",
}


def windows_checker(ctx, name):
    """The Windows checker, run under Wine against the Windows modules."""
    modules = {
        "sample": os.path.join(ctx.build, "korvel.dll"),
        "recording": os.path.join(ctx.build, "test-modules", "recording", "korvel.dll"),
    }
    return check_cli.Checker(
        [wine_for(ctx.arch), os.path.join(ctx.build, "tarnwhistle-check.exe")],
        os.path.join(ctx.build, "e2e", ctx.arch, name),
        {module: windows_path(path) for module, path in modules.items()},
        lambda module: windows_path(os.path.dirname(modules[module])) + "\\",
        WINDOWS_FAULTS, env=ctx.session.env(), local_path=windows_path, paths=modules)


def case_check_console(ctx):
    """The checker in a console set to code page 437 (and to 932): the
    console shows its Japanese transcript and the module's Japanese sentence
    right, and keeps the code page it had."""
    build = ctx.build
    checker = windows_path(os.path.join(build, "tarnwhistle-check.exe"))
    module = windows_path(os.path.join(build, "korvel.dll"))
    env = ctx.session.env()
    env.update(check_cli.JAPANESE_LOCALE)
    for code_page in ("437", "932"):
        result = subprocess.run([wine_for(ctx.arch), os.path.join(build, "test-tools", "console_text.exe"), code_page,
                                 f'"{checker}" "{module}"'], env=env, capture_output=True, timeout=120)
        shown = result.stdout.decode("utf-8", "replace")
        for expected in ("#1 library ", "読み込みました", "Sentence: Tarnwhistle へようこそ！",
                         "違反なし。終了コード 0", "\nexit=0\n", f"\ncode_page={code_page}\n"):
            if expected not in shown:
                raise Failure(f"code page {code_page}: the console does not show {expected!r}; it shows:\n{shown}")


def case_check_interface_language(ctx):
    """With none of LANGUAGE, LC_ALL, LC_MESSAGES and LANG in its
    environment, the checker speaks the language of Windows (Wine's follows
    its own locale): Japanese in a Japanese one, English in another. cmd
    takes the variables out of the environment that Wine hands on."""
    checker = windows_path(os.path.join(ctx.build, "tarnwhistle-check.exe"))
    for locale, expected in (("ja_JP.UTF-8", "不明なオプション \"--bogus\""),
                             ("C.UTF-8", "unknown option \"--bogus\"")):
        env = ctx.session.env()
        env.update({"LANG": locale, "LC_ALL": locale})
        env.pop("LANGUAGE", None)
        env.pop("LC_MESSAGES", None)
        result = subprocess.run([wine_for(ctx.arch), "cmd", "/c", "set", "LANG=&&", "set", "LC_ALL=&&", checker,
                                 "--bogus"], env=env, capture_output=True, timeout=120)
        said = result.stderr.decode("utf-8", "replace")
        if result.returncode != 2 or expected not in said:
            raise Failure(f"Windows in {locale}: exit {result.returncode}, not 2 with {expected!r}: {said!r}")


WINE_CHECKER_CASES = {
    "languages": lambda checker: check_cli.case_languages(checker, native=False),
    "clean": check_cli.case_clean,
    "breaches": check_cli.case_breaches,
    "charsets": check_cli.case_charsets,
    "answer-in-a-larger-block": check_cli.case_answer_in_a_larger_block,
    "crash": check_cli.case_crash,
    "soak": check_cli.case_soak_leak,
    # Sees the changes; ended by the harness, since Ctrl+C does not reach a
    # console program under Wine the way it does on Windows.
    "watch": lambda checker: check_cli.case_watch(checker, interrupt=False),
    # A run that Ctrl+C ended, told by its exit code alone.
    "watch-run-ends": lambda checker: check_cli.case_watch_run_ends(checker, signals=False),
    "watch-author-during-run": check_cli.case_watch_author_during_run,
    "watch-names": check_cli.case_watch_names,
    "cannot-load": check_cli.case_cannot_load,
    "path-outside-code-page": check_cli.case_path_outside_code_page,
    "watch-folder-back": check_cli.case_watch_folder_back,
    "watch-slow-write": check_cli.case_watch_slow_write,
    "watch-linker-write": lambda checker: check_cli.case_watch_slow_write(checker, check_cli.write_as_linker),
    "watch-folder-replaced": check_cli.case_watch_folder_replaced,
    "watch-loads-a-copy": check_cli.case_watch_loads_a_copy,
    "watch-two-on-one-folder": check_cli.case_watch_two_on_one_folder,
    "junit": check_cli.case_junit,
    "junit-watch": check_cli.case_junit_watch,
    **{"watch-own-" + name: (lambda n: lambda checker: check_cli.case_watch_own_changes(checker, n))(name)
       for name in check_cli.OWN_CHANGES},
}


def case_watch(ctx, name):
    watch_cases.CASES[name](Run(ctx, name, "recording"))


def case_checker(ctx, name):
    try:
        WINE_CHECKER_CASES[name](windows_checker(ctx, "check-" + name))
    except check_cli.Failure as failure:
        raise Failure(str(failure))


CASES = {
    "conversation": case_conversation,
    "slow-module": case_slow_module,
    "close-question": case_close_question,
    "display": case_display,
    "repaint": case_repaint,
    "japanese-everywhere": case_japanese_everywhere,
    "watch-stale-copies": case_watch_stale_copies,
    "no-module": case_no_module,
    "module-argument": case_module_argument,
    "module-name-outside-code-page": case_module_name_outside_code_page,
    "module-refused": case_module_refused,
    "watch-module-argument": case_watch_module_argument,
    "quit-message": case_quit_message,
    "memory-exhausted": case_memory_exhausted,
    "check-console": case_check_console,
    "check-interface-language": case_check_interface_language,
}
for _name in CONTRACT_BREACHES:
    CASES["contract-" + _name] = (lambda n: lambda ctx: case_contract(ctx, n))(_name)
# The watch: the same scenarios as the native window's.
for _name in watch_cases.CASES:
    CASES[_name] = (lambda n: lambda ctx: case_watch(ctx, n))(_name)
# The checker: a clean run, the breaches and the crashes.
for _name in WINE_CHECKER_CASES:
    CASES["check-" + _name] = (lambda n: lambda ctx: case_checker(ctx, n))(_name)


class Context:
    def __init__(self, session, build, arch):
        self.session, self.build, self.arch = session, os.path.abspath(build), arch
        self.artifacts = os.path.join(self.build, "e2e", "artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        self.started = []

    def end_all(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait(10)
        # A watch's private copies, which a run that was killed leaves in the
        # prefix's temporary folder; no later case may find a korvel.dll there.
        for temp in glob.glob(os.path.join(self.session.prefix, "drive_c", "users", "*", "Temp", "tarnwhistle-*")):
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=self.session.env(), timeout=60)
            shutil.rmtree(temp, ignore_errors=True)


def main(argv):
    if len(argv) == 3 and argv[1] in ("session-start", "session-stop"):
        os.environ["TZ"] = TIME_ZONE
        session = Session(argv[2])
        if argv[1] == "session-start":
            session.start()
            print(f"Wine session: display {session.state['display']}, prefix {session.prefix}")
        else:
            session.stop()
        return 0
    if len(argv) != 6 or argv[1] != "run" or argv[5] not in CASES:
        print(__doc__ + "cases: " + " ".join(CASES), file=sys.stderr)
        return 2
    _, _, session_dir, build, arch, case = argv
    if arch == "i686":
        reason = probe_32bit()
        if reason:
            print(f"skipped: {reason}")
            return SKIP
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    session = Session(session_dir)
    session.start()
    ctx = Context(session, build, arch)
    try:
        CASES[case](ctx)
    except Failure as failure:
        print(f"FAILED {arch} {case}: {failure}")
        return 1
    finally:
        ctx.end_all()
    print(f"passed {arch} {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
