"""A Wayland compositor for the native window's runs: Debian's weston with
its headless backend, which needs no GPU and starts in well under a second.
It draws with pixman, so that it can give screenshots, and runs its desktop
shell, as a desktop does. Its state lies in a file in the session's folder,
so that separate test processes share it.
"""

import glob
import json
import os
import socket
import struct
import subprocess
import tempfile

from wine_session import Failure, alive, log_tail, stop_pid, wait_for


def compositor_answers(runtime_dir, name):
    """True when a client can connect to the compositor's socket and have a
    round trip answered: wl_display.sync, then wl_callback.done."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.settimeout(5)
            client.connect(os.path.join(runtime_dir, name))
            # Object 1 is the display; its request 0 is sync, with the new
            # callback's id (2).
            client.sendall(struct.pack("<III", 1, (12 << 16) | 0, 2))
            data = b""
            while True:
                while len(data) >= 8:
                    sender, size_opcode = struct.unpack("<II", data[:8])
                    size = size_opcode >> 16
                    if size < 8 or len(data) < size:
                        break
                    if sender == 2 and size_opcode & 0xFFFF == 0:
                        return True
                    data = data[size:]
                chunk = client.recv(4096)
                if not chunk:
                    return False
                data += chunk
    except OSError:
        return False


class Wayland_Session:
    WAIT = 30

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.state_file = os.path.join(self.folder, "session.json")
        self.runtime_dir = os.path.join(self.folder, "runtime")
        self.state = {}
        if os.path.exists(self.state_file):
            with open(self.state_file) as f:
                self.state = json.load(f)

    def env(self):
        """What a client needs to be one of this compositor's, and no X
        display to fall back on."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update({"XDG_RUNTIME_DIR": self.runtime_dir, "WAYLAND_DISPLAY": self.state.get("socket", ""),
                    "GDK_BACKEND": "wayland"})
        return env

    def running(self):
        return bool(self.state) and alive(self.state.get("weston", 0))

    def log(self):
        return os.path.join(self.folder, "weston.log")

    def start(self):
        """Starts weston and waits until it answers a client. On a failure,
        or an interrupt, it is stopped before this raises."""
        os.makedirs(self.folder, exist_ok=True)
        if self.running():
            return
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        name = f"tarnwhistle-{os.getpid()}"
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            with open(self.log(), "w") as out:
                weston = subprocess.Popen(
                    ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={name}",
                     "--width=1024", "--height=768", "--idle-time=0",
                     # Lets the screenshot client in.
                     "--debug"],
                    env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            self.state = {"weston": weston.pid, "socket": name}
            with open(self.state_file, "w") as f:
                json.dump(self.state, f)
            try:
                wait_for(f"the Wayland compositor {name} to answer a client",
                         lambda: weston.poll() is not None or compositor_answers(self.runtime_dir, name), self.WAIT)
            except Failure as failure:
                raise Failure(f"{failure}; weston's log ({self.log()}) ends: {log_tail(self.log())}") from None
            if weston.poll() is not None:
                raise Failure(f"weston ended (exit {weston.returncode}) before it answered a client; "
                              f"its log ({self.log()}) ends: {log_tail(self.log())}")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.state.get("weston"):
            stop_pid(self.state["weston"])
        self.state = {}
        if os.path.exists(self.state_file):
            os.remove(self.state_file)

    def screenshot(self, path):
        """The whole output, as weston's screenshot client saves it, moved
        to path (a PNG)."""
        with tempfile.TemporaryDirectory() as work:
            try:
                result = subprocess.run(["weston-screenshooter"], cwd=work, env=self.env(), capture_output=True,
                                        timeout=20)
            except subprocess.TimeoutExpired:
                raise Failure("weston-screenshooter did not end within 20 s") from None
            shots = glob.glob(os.path.join(work, "*.png"))
            if result.returncode != 0 or not shots:
                raise Failure(f"weston-screenshooter gave no screenshot (exit {result.returncode}): "
                              f"{result.stderr.decode('utf-8', 'replace').strip()}")
            os.replace(shots[0], path)

