"""A Wine prefix and a virtual X display in which the Windows programs run
(and the display alone, for the native program).

One prefix serves both architectures. The display runs a small window
manager: without one, Wine stalls for about two seconds whenever a window is
hidden. Wine draws the windows' captions itself, as Windows does, so that the
caption's close button is the program's own.
"""

import json
import os
import signal
import subprocess
import time

WINE32 = "/usr/lib/wine/wine"
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# The program's close question, as the window driver reads it, and the
# identifiers of the message box buttons.
CLOSE_CAPTION = "終了確認"
CLOSE_TEXT = "終了してもよいですか"
IDOK, IDYES, IDNO = 1, 6, 7

OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew></focus>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
"""


class Failure(Exception):
    """Something the run waited for did not come, or came wrong."""


def wait_for(what, predicate, timeout, seen=lambda: ""):
    """Polls predicate until it gives a true value and returns that value;
    fails with what was seen when timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            detail = seen()
            raise Failure(f"waited {timeout:g} s for {what}" + (f"; saw: {detail}" if detail else ""))
        time.sleep(0.05)


def wine_for(arch):
    return WINE32 if arch == "i686" else WINE64


def probe_32bit():
    """None when this machine starts 32-bit programs, else the reason why not."""
    if not os.path.exists(WINE32):
        return f"{WINE32} is missing (the wine32 package)"
    try:
        result = subprocess.run([WINE32, "--version"], capture_output=True, text=True, timeout=30)
    except OSError as error:
        return f"this machine cannot start 32-bit programs: {error.strerror}"
    except subprocess.TimeoutExpired:
        return "Wine's 32-bit loader did not answer within 30 s"
    if result.returncode != 0:
        return "Wine's 32-bit loader does not start: " + (result.stderr.strip() or f"exit {result.returncode}")
    return None


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def signal_process(pid, signum):
    """Signals the process, and with it its whole group when it leads one
    (what a stand-in script started before it is gone with it)."""
    try:
        if os.getpgid(pid) == pid:
            os.killpg(pid, signum)
        else:
            os.kill(pid, signum)
    except ProcessLookupError:
        pass


def stop_pid(pid):
    """Ends the process: asked first, killed when it does not end in 5 s."""
    if not pid or ended(pid):
        return
    try:
        signal_process(pid, signal.SIGTERM)
        wait_for(f"process {pid} to end", lambda: ended(pid), 5)
    except Failure:
        signal_process(pid, signal.SIGKILL)
        try:
            wait_for(f"process {pid} to end after SIGKILL", lambda: ended(pid), 5)
        except Failure:
            pass


def reap(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done == pid
    except ChildProcessError:
        return not alive(pid)


def ended(pid):
    """True when the process is gone; a child of ours that ended is reaped."""
    return not alive(pid) or reap(pid)


def log_tail(path, lines=3):
    """The last lines of a log file, on one line."""
    try:
        with open(path, "rb") as f:
            text = f.read()[-4096:].decode("utf-8", "replace")
    except OSError:
        return "(no log)"
    last = [line.strip() for line in text.splitlines() if line.strip()][-lines:]
    return " / ".join(last) if last else "(empty)"


def display_answers(display):
    """True when a client can open the display and make a round trip to it."""
    try:
        return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class Session:
    """The prefix and the display, kept in a folder; their state lies in a
    file there, so that separate test processes share them."""

    DISPLAY_WAIT = 30
    WM_WAIT = 20

    def __init__(self, folder, display=None, wine=True):
        """With wine off, the session is the display and its window manager
        only, for the native program."""
        self.folder = os.path.abspath(folder)
        self.wine = wine
        self.own_display = display is None
        self.prefix = os.path.join(self.folder, "prefix")
        self.state_file = os.path.join(self.folder, "session.json")
        self.state = {}
        if display is not None:
            self.state = {"display": display}
        elif os.path.exists(self.state_file):
            with open(self.state_file) as f:
                self.state = json.load(f)

    def env(self):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": "ja_JP.UTF-8",
            "LC_ALL": "ja_JP.UTF-8",
        })
        if "display" in self.state:
            env["DISPLAY"] = self.state["display"]
        return env

    def running(self):
        return bool(self.state) and alive(self.state.get("xvfb", 0))

    def log(self, name):
        return os.path.join(self.folder, f"{name}.log")

    def start(self, progress=print):
        """Starts the display and its window manager (unless the session
        uses a display of its own) and prepares the prefix. On any failure,
        or an interrupt, whatever it started is stopped before it raises."""
        os.makedirs(self.folder, exist_ok=True)
        try:
            if self.own_display:
                if not self.running():
                    self.state = {}
                    self._start_display()
                    self._save()
                self.ensure_window_manager()
            if self.wine and not os.path.exists(os.path.join(self.prefix, ".tarnwhistle-ready")):
                progress("preparing a Wine prefix (about half a minute, once)")
                self._make_prefix()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        # Wine's processes first, while their display is still there.
        if self.wine and os.path.isdir(self.prefix):
            try:
                subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.own_display:
            for name in ("wm", "xvfb"):
                if self.state.get(name):
                    stop_pid(self.state[name])
            self.state = {}
            if os.path.exists(self.state_file):
                os.remove(self.state_file)

    def _save(self):
        with open(self.state_file, "w") as f:
            json.dump(self.state, f)

    def _start_display(self):
        number = 90
        while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            number += 1
        display = f":{number}"
        log = self.log("xvfb")
        with open(log, "w") as out:
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.state = {"display": display, "xvfb": xvfb.pid}
        # A socket file is not a display: it is ready when a client gets an
        # answer from it.
        try:
            wait_for(f"the X display {display} to accept a client",
                     lambda: xvfb.poll() is not None or display_answers(display), self.DISPLAY_WAIT)
        except Failure as failure:
            raise Failure(f"{failure}; Xvfb's log ({log}) ends: {log_tail(log)}") from None
        if xvfb.poll() is not None:
            raise Failure(f"Xvfb ended (exit {xvfb.returncode}) before the display {display} accepted a client; "
                          f"its log ({log}) ends: {log_tail(log)}")

    def _start_window_manager(self):
        config = os.path.join(self.folder, "openbox.xml")
        with open(config, "w") as f:
            f.write(OPENBOX_CONFIG)
        env = self.env()
        env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})  # its messages in English, for the log
        with open(self.log("openbox"), "w") as out:
            wm = subprocess.Popen(["openbox", "--config-file", config], env=env,
                                  stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.state["wm"] = wm.pid
        self._save()
        return wm

    def _window_manager_answers(self):
        return subprocess.run(["xdotool", "get_num_desktops"], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0

    def ensure_window_manager(self):
        """Makes sure that the window manager is up and answering before a
        program starts: started when there is none, started again once
        when it has ended."""
        if not display_answers(self.state["display"]):
            raise Failure(f"the X display {self.state['display']} no longer answers; "
                          f"Xvfb's log ({self.log('xvfb')}) ends: {log_tail(self.log('xvfb'))}")
        for attempt in (1, 2):
            pid = self.state.get("wm")
            if not pid or ended(pid):
                self._start_window_manager()
            pid = self.state["wm"]
            try:
                wait_for("the window manager to answer",
                         lambda: ended(pid) or self._window_manager_answers(), self.WM_WAIT)
            except Failure as failure:
                raise Failure(f"{failure}; openbox's log ({self.log('openbox')}) ends: "
                              f"{log_tail(self.log('openbox'))}") from None
            if not ended(pid):
                return
        raise Failure(f"the window manager ended twice on {self.state['display']}; "
                      f"openbox's log ({self.log('openbox')}) ends: {log_tail(self.log('openbox'))}")

    def _make_prefix(self):
        env = self.env()
        subprocess.run([WINE64, "wineboot", "-i"], env=env, capture_output=True, timeout=300, check=True)
        subprocess.run([WINE64, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                        "/t", "REG_SZ", "/d", "N", "/f"], env=env, capture_output=True, timeout=60, check=True)
        subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=120)
        open(os.path.join(self.prefix, ".tarnwhistle-ready"), "w").close()


def find_x_window(env, pid):
    """The X window of the main window of the program with that process id
    (as the window carries it in _NET_WM_PID), or None: never the window of
    another run, such as one that an earlier case left behind."""
    result = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "^Tarnwhistle$"],
                            env=env, capture_output=True, text=True)
    ids = result.stdout.split()
    return ids[0] if result.returncode == 0 and ids else None


def visible_x_windows(env, name, pid=None):
    """The ids of the shown X windows whose name matches the pattern (the
    search ignores case); with pid, only those of that process."""
    owner = ["--all", "--pid", str(pid)] if pid else []
    result = subprocess.run(["xdotool", "search", "--onlyvisible", *owner, "--name", name], env=env,
                            capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def drive_window(env, arch, build, *args, x_window=None):
    """Runs the window driver built in build; its "key=value" lines as a
    dict, or None when it did not find what it was asked for. With x_window,
    the main window is only the one shown in that X window."""
    exe = os.path.join(build, "test-tools", "drive_window.exe")
    if x_window:
        env = dict(env, TW_X_WINDOW=str(x_window))
    result = subprocess.run([wine_for(arch), exe] + [str(a) for a in args], env=env,
                            capture_output=True, timeout=30)
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        values[key] = value
    if result.returncode == 2:
        raise Failure(f"drive_window {' '.join(map(str, args))}: {values.get('error')}")
    if result.returncode not in (0, 1) or (result.returncode == 1 and "error" not in values):
        # Not the driver's own answer: Wine did not run it to its end.
        raise Failure(f"drive_window {' '.join(map(str, args))} did not run: exit {result.returncode}, "
                      f"{result.stderr.decode('utf-8', 'replace').strip()[-300:]!r}")
    return values if result.returncode == 0 else None


def windows_path(path):
    """The path as Wine's programs see it, on the drive Z: that maps /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
