"""Shared pieces of the end-to-end tests: a private X display, a throwaway profile, the installed
bundle started with a chosen environment, the boot log, the gateway's request log, xdotool helpers
and screenshots. Standard library only.

Every process a test starts carries a marker in its environment (VANTORO_E2E_RUN); cleanup ends
every process that still has it, so a gateway left behind by a crashed shell is found as well.

Typical use:

    class ModeTest(harness.ShellCase):
        def test_boot(self):
            shell = self.start_shell()
            shell.wait_for_log("打开主窗口")
            win = self.x.wait_for_window("^橙川灵匣$", pid=shell.pid)
            self.x.key(win, "ctrl+r")
            self.screenshot("after-reload")
"""

import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import uuid

PRODUCT = "橙川灵匣"
IDENTIFIER = "com.corvinade.agent"
NODE_VERSION = "24.15.0"

# A python3 program that listens on 127.0.0.1 at the port given as its first argument and says so.
HOLDER = ("import socket, sys, time\n"
          "s = socket.socket()\n"
          "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
          "s.listen()\n"
          "print('listening', flush=True)\n"
          "time.sleep(600)\n")


def bundle_path():
    """The installed bundle under test: VANTORO_E2E_BUNDLE (set by CTest), else the bundle that
    `cmake --install build --prefix build/bundle` makes in this checkout."""
    return os.environ.get("VANTORO_E2E_BUNDLE") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bundle", "Vantoro.app")


def built_program(variable, name):
    """A probe program of the build: the path CTest sets in `variable`, else `name` under the build
    tree's tests/e2e. Its absence is a failure: a test that cannot run must not pass as skipped."""
    path = os.environ.get(variable) or os.path.join(
        os.environ.get("VANTORO_BINARY_DIR", ""), "tests", "e2e", name)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{name} not built: {path}")
    return path


def probe_path():
    """The platform probe program."""
    return built_program("VANTORO_PLATFORM_PROBE", "platform_probe")


def executable_path():
    return os.path.join(bundle_path(), "Contents", "MacOS", "Vantoro")


def source_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("VANTORO_SOURCE_DIR", os.path.dirname(os.path.dirname(here)))


def artefacts_root():
    """Where screenshots and logs go: VANTORO_E2E_ARTEFACTS, else beside the bundle's folder."""
    explicit = os.environ.get("VANTORO_E2E_ARTEFACTS")
    if explicit:
        return explicit
    return os.path.join(os.path.dirname(os.path.dirname(bundle_path())), "e2e-artefacts")


_pinned_home = []
_fallback_told = False


def pinned_node_home():
    """The pinned runtime's node home in the cache that scripts/setup.sh fills
    (scripts/node-cache.sh home), or None when it is not there. Asked once per process."""
    if not _pinned_home:
        script = os.path.join(source_dir(), "scripts", "node-cache.sh")
        done = subprocess.run(["bash", script, "home"], capture_output=True, text=True, timeout=30)
        _pinned_home.append(done.stdout.strip() if done.returncode == 0 else None)
    return _pinned_home[0]


def seed_node_program():
    """The program a seeded node home links to: the cached pinned runtime, else the node on PATH
    (None when there is neither)."""
    home = pinned_node_home()
    if home is not None:
        return os.path.join(home, "bin", "node")
    global _fallback_told
    node = shutil.which("node")
    if node and not _fallback_told:
        _fallback_told = True
        sys.stderr.write(f"e2e: Node {NODE_VERSION} is not cached (scripts/setup.sh fetches it); "
                         f"node homes are seeded with {os.path.realpath(node)}\n")
    return os.path.realpath(node) if node else None


_prepared = {}


def prepared_once(name, make):
    """What `make()` returns, made once per test process under `name` (a build, a server). A
    failure (AssertionError) is remembered and reported to every later caller, not retried."""
    if name not in _prepared:
        try:
            _prepared[name] = (make(), None)
        except AssertionError as e:
            _prepared[name] = (None, str(e))
    value, failure = _prepared[name]
    if failure is not None:
        raise AssertionError(failure)
    return value


_handed_out_ports = set()


def free_port():
    """A loopback TCP port that was free a moment ago, and not one this process handed out before:
    the system may give the port just closed again, and two roles on one port (the gateway's and
    the demo application's) fail the start."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in _handed_out_ports:
            _handed_out_ports.add(port)
            return port


def wait_until(predicate, timeout=30.0, interval=0.1, what="condition"):
    """Polls `predicate` until it returns a truthy value, which is returned; fails after `timeout`.

    Time-outs here only bound how long a broken run hangs; no test asserts on durations."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------
# Processes


class ProcessReaper:
    """Starts processes tagged with a run marker and ends all of them (and anything they left)."""

    def __init__(self):
        self.marker = uuid.uuid4().hex
        self.procs = []
        self.user = None  # (uid, gid) every process is started as, None: this process's own

    def popen(self, argv, env, **kwargs):
        env = dict(env)
        env["VANTORO_E2E_RUN"] = self.marker
        if self.user is not None:
            kwargs.setdefault("user", self.user[0])
            kwargs.setdefault("group", self.user[1])
            kwargs.setdefault("extra_groups", [])
        proc = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def tagged_pids(self):
        """Pids of live processes whose environment carries this run's marker."""
        needle = f"VANTORO_E2E_RUN={self.marker}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def cleanup(self):
        for proc in self.procs:
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.killpg(proc.pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        for proc in self.procs:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        for _ in range(3):
            pids = self.tagged_pids()
            for proc in self.procs:
                if proc.poll() is None:
                    pids.append(proc.pid)
            if not pids:
                break
            for pid in pids:
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.2)
        for proc in self.procs:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(timeout=2)
        self.procs.clear()


def process_name(pid):
    """The kernel's short name of a process (at most 15 characters), "" when it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_tree(root, skip=lambda pid: False):
    """`root` and its live descendants; a process for which `skip` is true is left out together
    with its own descendants."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if skip(pid):
            continue
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


# --------------------------------------------------------------------------------------------
# The X display


class Display:
    """A private Xvfb server on a free display number, with xdotool helpers."""

    def __init__(self, reaper, width=1600, height=1000):
        self.reaper = reaper
        read_fd, write_fd = os.pipe()
        env = dict(os.environ)
        self.proc = reaper.popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            env, pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as r:
            number = r.readline().strip().decode()
        if not number:
            raise RuntimeError("Xvfb did not report a display number")
        self.name = f":{number}"

    def env(self):
        return {"DISPLAY": self.name}

    def run(self, *args, check=True, timeout=30):
        """Runs one X client (xdotool, import, ...) against this display; returns its stdout."""
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        done = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    # -- windows

    def windows(self, name=None, pid=None, visible=True):
        """Window ids in xdotool search order; `name` is a regular expression on the title."""
        # --all: a window must match the pid AND the name (xdotool's default is either).
        args = ["xdotool", "search", "--all"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", ".*"]
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        # This xdotool ends with BadWindow when any window on the display (a tooltip, a closing
        # dialog) goes away while it looks at it, printing nothing: that is no answer, so ask
        # again. Exit status 1 without an X error is an empty result.
        deadline = time.monotonic() + 30
        while True:
            done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=30)
            if "X Error" not in done.stderr:
                return [int(w) for w in done.stdout.split()]
            if time.monotonic() > deadline:
                raise AssertionError(f"xdotool search kept failing: {done.stderr.strip()}")
            time.sleep(0.05)

    def window_name(self, window):
        return self.run("xdotool", "getwindowname", str(window), check=False).rstrip("\n")

    def window_geometry(self, window):
        """(x, y, width, height) of a window."""
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def wait_for_window(self, name=None, pid=None, exclude=(), timeout=30):
        """The first visible window matching `name`/`pid` that is not in `exclude`."""
        excluded = set(exclude)

        def find():
            for w in self.windows(name=name, pid=pid):
                if w not in excluded:
                    return w
            return None

        return wait_until(find, timeout, what=f"a window named {name!r}")

    def window_type(self, window):
        """The window's _NET_WM_WINDOW_TYPE without its prefix: "DIALOG" for message dialogs and
        the folder chooser, "NORMAL" for webview windows ("" when unset)."""
        out = self.run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE", check=False)
        match = re.search(r"_NET_WM_WINDOW_TYPE_(\w+)", out)
        return match.group(1) if match else ""

    def wait_for_dialog(self, name=None, pid=None, exclude=(), timeout=30):
        """The first visible dialog window (by its window type, so a dialog that shares the main
        window's title is told apart without knowing which windows came first)."""
        excluded = set(exclude)

        def find():
            for w in self.windows(name=name, pid=pid):
                if w not in excluded and self.window_type(w) == "DIALOG":
                    return w
            return None

        return wait_until(find, timeout, what=f"a dialog named {name!r}")

    def wait_for_no_window(self, name=None, pid=None, timeout=30):
        wait_until(lambda: not self.windows(name=name, pid=pid), timeout,
                   what=f"no window named {name!r}")

    def wait_for_new_window(self, known, name=None, pid=None, timeout=30):
        """A window that was not among `known` (e.g. a dialog that shares the main window's title)."""
        return self.wait_for_window(name=name, pid=pid, exclude=known, timeout=timeout)

    # -- input

    def key(self, window, *keys):
        """Focuses `window` (no window manager here: windowactivate fails) and presses keys."""
        self.run("xdotool", "windowfocus", "--sync", str(window), "key", "--clearmodifiers",
                 *keys)

    def type_text(self, window, text):
        self.map_keysyms(text)
        self.run("xdotool", "windowfocus", "--sync", str(window), "type", "--delay", "20", text)

    def map_keysyms(self, text):
        """Gives every character of `text` outside the keymap a spare keycode of its own, once.

        xdotool types such a character by binding it to a spare keycode just for that key press and
        unbinding it at once; a client that reads the keymap a moment later (a busy machine) sees
        nothing there and drops the character. Bound beforehand and left bound, it always lands."""
        wanted = sorted({c for c in text if ord(c) > 0x7e} - getattr(self, "_mapped", set()))
        if not wanted:
            return
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int)]
        x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise AssertionError(f"cannot open display {self.name} to bind keys")
        try:
            low, high = ctypes.c_int(), ctypes.c_int()
            x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
            per = ctypes.c_int()
            count = high.value - low.value + 1
            syms = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
            spare = [low.value + i for i in range(count)
                     if all(syms[i * per.value + j] == 0 for j in range(per.value))]
            x11.XFree(syms)
            if len(spare) < len(wanted):
                raise AssertionError(f"only {len(spare)} spare keycodes for {len(wanted)} characters")
            for keycode, char in zip(spare, wanted):
                code = ord(char)
                keysym = code if code <= 0xff else 0x01000000 + code
                row = (ctypes.c_ulong * 2)(keysym, keysym)
                x11.XChangeKeyboardMapping(display, keycode, 2, row, 1)
            x11.XSync(display, 0)
        finally:
            x11.XCloseDisplay(display)
        self._mapped = getattr(self, "_mapped", set()) | set(wanted)
        time.sleep(0.3)  # let the clients read the new keymap

    def accept_typed_folder(self, chooser, answered, timeout=5):
        """Presses Return in a folder chooser whose location entry holds a typed "folder/", and
        presses it once more when the first one only entered that folder (which one it does
        depends on whether the chooser has finished looking the typed folder up). `answered()`
        tells that the chooser's answer has arrived."""
        self.key(chooser, "Return")
        with contextlib.suppress(AssertionError):
            wait_until(lambda: answered() or chooser not in self.windows(), timeout,
                       what="the folder chooser to answer")
        if answered() or chooser not in self.windows():
            return
        try:
            self.key(chooser, "Return")
        except AssertionError:
            # The first Return was only slow: the chooser went away under the second one.
            if chooser in self.windows():
                raise

    def click(self, window, x, y, button=1):
        """Clicks at (x, y) relative to the window's top-left corner."""
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y),
                 "click", str(button))

    def answer_dialog(self, key, known, name=None, pid=None, timeout=30):
        """Waits for a new window (a dialog) not among `known`, presses `key` in it ("Return"
        confirms the default button, "Escape" dismisses) and waits for it to go away."""
        dialog = self.wait_for_new_window(known, name=name, pid=pid, timeout=timeout)
        time.sleep(0.3)  # let the dialog take its default button and focus chain
        self.key(dialog, key)
        wait_until(lambda: dialog not in self.windows(), timeout, what="the dialog to close")
        return dialog

    def screenshot(self, path):
        self.run("import", "-window", "root", path)
        return path


# --------------------------------------------------------------------------------------------
# The throwaway profile


class Profile:
    """HOME and XDG_DATA_HOME in a temporary folder; the node home seeded with the pinned runtime."""

    def __init__(self, root, seed_node=True):
        self.root = root
        self.home = os.path.join(root, "home")
        self.data_home = os.path.join(root, "data")
        self.runtime_dir = os.path.join(root, "runtime")
        for d in (self.home, self.data_home, self.runtime_dir,
                  os.path.join(root, "config"), os.path.join(root, "cache")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        if seed_node:
            self.seed_node()

    @property
    def app_data_dir(self):
        return os.path.join(self.data_home, IDENTIFIER)

    @property
    def node_home(self):
        return os.path.join(self.app_data_dir, "node")

    @property
    def boot_log_path(self):
        return os.path.join(self.home, ".vantoro", "logs", "boot.log")

    @property
    def instance_socket(self):
        return os.path.join(self.app_data_dir, "instance.sock")

    def seed_node(self):
        """A node home that passes the installation check: the version file and bin/node, a link
        to the cached pinned runtime (or, without the cache, to the node on PATH)."""
        node = seed_node_program()
        if node is None:
            raise AssertionError("nothing to seed the node home with: neither the pinned runtime's "
                                 "cache (scripts/setup.sh) nor a node on PATH")
        os.makedirs(os.path.join(self.node_home, "bin"), exist_ok=True)
        with open(os.path.join(self.node_home, "version"), "w") as f:
            f.write(NODE_VERSION)
        link = os.path.join(self.node_home, "bin", "node")
        if not os.path.lexists(link):
            os.symlink(node, link)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
        }

    def boot_log(self):
        """The boot log's lines without their time stamps (empty when there is none yet)."""
        try:
            with open(self.boot_log_path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        stamp = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
        return [stamp.sub("", line) for line in text.splitlines()]


def base_env(display, profile):
    """The environment a shell or probe runs with: nothing inherited beyond PATH and the locale."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        # The reference gateway's test endpoints (/local/debug/emit, /flood, /requests).
        "VANTORO_GATEWAY_DEBUG": "1",
    }
    env.update(display.env())
    env.update(profile.env())
    return env


# --------------------------------------------------------------------------------------------
# The shell under test


class Shell:
    """One started shell process with its output files, boot log and request log."""

    def __init__(self, case, proc, profile, stdout_path, stderr_path, gateway_port, request_log):
        self.case = case
        self.proc = proc
        self.profile = profile
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.gateway_port = gateway_port
        self.request_log_path = request_log

    @property
    def pid(self):
        return self.proc.pid

    @property
    def gateway_base(self):
        return f"http://127.0.0.1:{self.gateway_port}"

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def boot_log(self):
        return self.profile.boot_log()

    def wait_for_log(self, pattern, timeout=60):
        """The first boot-log line (time stamp removed) matching the regular expression."""
        rx = re.compile(pattern)

        def find():
            for line in self.boot_log():
                if rx.search(line):
                    return line
            if self.proc.poll() is not None:
                raise AssertionError(
                    f"shell ended ({self.proc.returncode}) before the boot log showed {pattern!r};"
                    f" log: {self.boot_log()!r}; stderr: {self.stderr()[-2000:]}")
            return None

        return wait_until(find, timeout, what=f"boot log line {pattern!r}")

    def wait_for_stderr(self, pattern, timeout=60):
        rx = re.compile(pattern)
        return wait_until(lambda: rx.search(self.stderr()), timeout,
                          what=f"stderr matching {pattern!r}")

    def requests(self):
        """The gateway's request log entries (JSON objects), oldest first."""
        try:
            with open(self.request_log_path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            with contextlib.suppress(ValueError):
                out.append(json.loads(line))
        return out

    def wait_for_request(self, predicate, timeout=60, what="a gateway request"):
        def find():
            for entry in self.requests():
                if predicate(entry):
                    return entry
            return None

        return wait_until(find, timeout, what=what)

    def wait(self, timeout=60):
        """Waits for the process to end; returns its exit status (negative: killed by a signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"shell still running after {timeout} s") from None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def alive(self):
        return self.proc.poll() is None


class ShellCase(unittest.TestCase):
    """A test with its own display, profile and artefacts folder; everything is cleaned up."""

    seed_node = True

    def setUp(self):
        self.reaper = ProcessReaper()
        self.addCleanup(self.reaper.cleanup)
        self.tmp = tempfile.mkdtemp(prefix="vantoro-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.artefacts = os.path.join(artefacts_root(), self.id())
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts, exist_ok=True)
        self.x = self.make_display()
        self.profile = Profile(os.path.join(self.tmp, "profile"), seed_node=self.seed_node)
        self.addCleanup(self._keep_logs)
        self._shells = []

    def make_display(self):
        """The display the test's programs run on: a private Xvfb server."""
        return Display(self.reaper)

    def _keep_logs(self):
        with contextlib.suppress(OSError):
            if os.path.exists(self.profile.boot_log_path):
                shutil.copy(self.profile.boot_log_path, os.path.join(self.artefacts, "boot.log"))
        for i, shell in enumerate(self._shells):
            for path in (shell.stdout_path, shell.stderr_path, shell.request_log_path):
                with contextlib.suppress(OSError):
                    if os.path.exists(path):
                        shutil.copy(path, os.path.join(self.artefacts,
                                                       f"shell{i}-{os.path.basename(path)}"))

    def env(self, **extra):
        """The base environment of this test's display and profile, plus `extra`."""
        env = base_env(self.x, self.profile)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def start_shell(self, args=(), env=None, gateway_port=None, cwd=None, executable=None):
        """Starts the installed shell. The gateway gets a free port (VANTORO_GATEWAY_PORT), the
        demo application another one, and a request log file; `env` adds or overrides variables
        (a value of None removes one)."""
        if executable is None:
            executable = executable_path()
        if not os.access(executable, os.X_OK):
            raise AssertionError(f"no installed shell at {executable}: install the bundle first")
        index = len(self._shells)
        port = gateway_port if gateway_port is not None else free_port()
        request_log = os.path.join(self.tmp, f"requests{index}.jsonl")
        full = self.env(VANTORO_GATEWAY_PORT=port, VANTORO_DEMO_PORT=free_port(),
                        VANTORO_GATEWAY_REQUEST_LOG=request_log)
        for key, value in (env or {}).items():
            if value is None:
                full.pop(key, None)
            else:
                full[key] = str(value)
        stdout_path = os.path.join(self.tmp, f"shell{index}.stdout")
        stderr_path = os.path.join(self.tmp, f"shell{index}.stderr")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            proc = self.reaper.popen([executable, *args], full, stdout=out, stderr=err,
                                     stdin=subprocess.DEVNULL, cwd=cwd or self.profile.home)
        shell = Shell(self, proc, self.profile, stdout_path, stderr_path, port, request_log)
        self._shells.append(shell)
        return shell

    def start_process(self, argv, env=None, cwd=None):
        """Starts any other program (a probe, a second client) with this test's environment and
        cleanup; its output is captured in files under the temporary folder."""
        full = self.env()
        for key, value in (env or {}).items():
            if value is None:
                full.pop(key, None)
            else:
                full[key] = str(value)
        index = len(self.reaper.procs)
        out = open(os.path.join(self.tmp, f"proc{index}.stdout"), "wb")
        err = open(os.path.join(self.tmp, f"proc{index}.stderr"), "wb")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        proc = self.reaper.popen(list(argv), full, stdout=out, stderr=err,
                                 stdin=subprocess.DEVNULL, cwd=cwd or self.profile.home)
        proc.stdout_path = out.name
        proc.stderr_path = err.name
        return proc

    def screenshot(self, name):
        """Saves the whole screen as artefacts/<test id>/<name>.png."""
        path = os.path.join(self.artefacts, f"{name}.png")
        with contextlib.suppress(Exception):
            self.x.screenshot(path)
        return path


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def output_lines(proc):
    """The standard-output lines so far of a process started with ShellCase.start_process."""
    try:
        return read_text(proc.stdout_path).splitlines()
    except FileNotFoundError:
        return []


def wait_for_output(proc, pattern, timeout=60, after=0):
    """The first stdout line (from line index `after` on) matching the regular expression; fails
    early, with the output, when the process ends without printing it."""
    rx = re.compile(pattern)

    def find():
        lines = output_lines(proc)
        for line in lines[after:]:
            if rx.search(line):
                return line
        if proc.poll() is not None:
            lines = output_lines(proc)
            if not any(rx.search(line) for line in lines[after:]):
                raise AssertionError(
                    f"process ended ({proc.returncode}) without printing {pattern!r}; stdout:\n"
                    + "\n".join(lines) + "\nstderr:\n" + read_text(proc.stderr_path)[-3000:])
        return None

    return wait_until(find, timeout, what=f"output line {pattern!r}")


# --- The main window's helpers, shared by the test_window_* modules and the boot and update tests ---

GATEWAY_PROCESS = re.compile(r"网关进程 (\d+)")
NAME_TEXT = (0x17, 0x20, 0x33)    # the boot page's product name
STATUS_TEXT = (0x5c, 0x65, 0x70)  # the boot page's status line
ORANGE = (197, 90, 17)   # the gateway pages' button border and header links
LINK_BLUE = (0, 0, 238)  # the demo pages' body links


def close(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Screen:
    """One screenshot as raw RGB, for finding what to click and measuring what is shown."""

    def __init__(self, display, path):
        display.screenshot(path)
        size = display.run("identify", "-format", "%w %h", path).split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                  check=True).stdout

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def runs(self, colour, x0, x1, y0, y1, min_length):
        """Horizontal runs of `colour` at least `min_length` long: (y, start, end)."""
        found = []
        for y in range(y0, min(y1, self.height)):
            start = None
            for x in range(x0, min(x1, self.width) + 1):
                inside = x < min(x1, self.width) and close(self.pixel(x, y), colour)
                if inside and start is None:
                    start = x
                elif not inside and start is not None:
                    if x - start >= min_length:
                        found.append((y, start, x))
                    start = None
        return found

    def rows_with(self, colour, x0, x1, y0, y1):
        """Rows that have at least one pixel of `colour` between x0 and x1, with its first x."""
        rows = []
        for y in range(y0, min(y1, self.height)):
            for x in range(x0, min(x1, self.width)):
                if close(self.pixel(x, y), colour, 20):
                    rows.append((y, x))
                    break
        return rows


def clusters(rows, gap=3):
    """Groups consecutive row numbers (a text line, a button) into (first, last, first x)."""
    groups = []
    for y, x in rows:
        if groups and y - groups[-1][1] <= gap:
            first, _, gx = groups[-1]
            groups[-1] = (first, y, min(gx, x))
        else:
            groups.append((y, y, x))
    return groups


def painted_boot_page(display, window, path, timeout=60):
    """(screen, window geometry) from a screenshot of the boot window taken once its page has
    painted: the product name with a status line below it. A mapped window shows its background
    colour first, and on a busy machine the page's first frame can come seconds later. After
    `timeout` the last picture is returned as it is, for the caller's assertions to say what is
    missing."""
    deadline = time.monotonic() + timeout
    while True:
        screen = Screen(display, path)
        x, y, width, height = display.window_geometry(window)
        x1, y1 = min(x + width, screen.width), min(y + height, screen.height)
        names = clusters(screen.rows_with(NAME_TEXT, x, x1, y, y1))
        if names and screen.rows_with(STATUS_TEXT, x, x1, names[-1][1] + 1, y1):
            return screen, (x, y, width, height)
        if time.monotonic() > deadline:
            return screen, (x, y, width, height)
        time.sleep(0.5)


class WindowCase(ShellCase):
    """A started shell with its main window, the gateway's token, probes and control lines."""

    def start_with_settings(self, settings=None, **env):
        if settings is not None:
            path = os.path.join(self.tmp, f"settings{len(self._shells)}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f, ensure_ascii=False)
            env["VANTORO_GATEWAY_SETTINGS"] = path
        shell = self.start_shell(env=env)
        self.main = self.main_window(shell)
        return shell

    def main_window(self, shell):
        """The main window, once the boot window (which has the same title) has closed."""
        shell.wait_for_log("启动窗口已关闭", timeout=90)
        # The line comes with the close request; the boot window may be mapped a moment longer.
        with contextlib.suppress(AssertionError):
            return wait_until(lambda: (lambda w: w[0] if len(w) == 1 else None)(
                self.x.windows(pid=shell.pid)), 10, what="the boot window to go")
        return self.x.wait_for_window(pid=shell.pid, timeout=60)

    def gateway_token(self, shell):
        line = shell.wait_for_log(GATEWAY_PROCESS.pattern)
        pid = GATEWAY_PROCESS.search(line).group(1)
        with open(f"/proc/{pid}/environ", "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"VANTORO_GATEWAY_TOKEN="):
                    return item.split(b"=", 1)[1].decode()
        raise AssertionError("the gateway has no token in its environment")

    def emit(self, shell, line):
        """Makes the gateway write `line` to its standard output as a control line."""
        request = urllib.request.Request(
            shell.gateway_base + "/local/debug/emit", method="POST",
            data=json.dumps({"line": line}).encode(),
            headers={"Content-Type": "application/json", "X-Vantoro-Token": self.gateway_token(shell)})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(answer.status, 200)

    @staticmethod
    def probes(shell, **match):
        """Probe bodies the pages posted, oldest first, whose members equal `match`."""
        out = []
        for entry in shell.requests():
            body = entry.get("body")
            if entry.get("path") == "/local/debug/probe" and isinstance(body, dict):
                if all(body.get(k) == v for k, v in match.items()):
                    out.append(body)
        return out

    def wait_for_probe(self, shell, count=1, **match):
        return wait_until(lambda: len(self.probes(shell, **match)) >= count and
                                  self.probes(shell, **match), 60, what=f"probe {match}")[count - 1]

    def wait_for_gateway_get(self, shell, pattern, after=0):
        rx = re.compile(pattern)
        return shell.wait_for_request(
            lambda e: e.get("server") == "gateway" and e.get("method") == "GET" and
            e.get("seq", 0) > after and rx.fullmatch(e.get("path", "")),
            what=f"GET {pattern}")

    def last_seq(self, shell):
        entries = shell.requests()
        return entries[-1]["seq"] if entries else 0

    def stand_in_handler(self, name, mime_types, field):
        """A stand-in desktop program for `mime_types`, registered the way GIO finds handlers (and
        the default for each); it appends what it gets (`field`: %u a URL, %f a path) to the file
        whose path is returned."""
        opened = os.path.join(self.tmp, f"opened-{name}.txt")
        program = os.path.join(self.tmp, f"{name}.sh")
        with open(program, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(program, 0o755)
        apps = os.path.join(self.profile.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, f"e2e-{name}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=E2E {name}\n"
                    f"Exec={program} {field}\nMimeType={''.join(t + ';' for t in mime_types)}\n")
        with open(os.path.join(self.tmp, "profile", "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=e2e-{name}.desktop\n" for t in mime_types))
        return opened

    def stand_in_browser(self):
        """A stand-in system browser for http(s) links; see stand_in_handler."""
        return self.stand_in_handler("browser", ["x-scheme-handler/https", "x-scheme-handler/http"], "%u")

    def first_mode_button(self):
        """Where to click the first application button of the mode page the main window shows (the
        demo application's), found by its border; fails the test when there is none."""
        x, y, width, height = self.x.window_geometry(self.main)
        _, edges = self.screen_showing(
            "mode-page", lambda screen: screen.runs(ORANGE, x, x + width, y + 60, y + 400, 40))
        self.assertTrue(edges, "no button found on the mode page")
        top, start, end = edges[0]
        return (start + end) // 2 - x, top + 12 - y

    def screen(self, name):
        return Screen(self.x, os.path.join(self.artefacts, f"{name}.png"))

    def screen_showing(self, name, find, timeout=60):
        """(screen, what `find(screen)` found) from the first screenshot in which it finds
        something: a loaded page can paint seconds later on a busy machine. After `timeout` the
        last screenshot is returned with the falsy result, for the caller's assertions."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen(name)
            found = find(screen)
            if found or time.monotonic() > deadline:
                return screen, found
            time.sleep(0.5)

    def settle(self):
        # Move the pointer off the page (no tooltips) and give the webview a moment to paint what it
        # has loaded before a screenshot is read.
        self.x.run("xdotool", "mousemove", "1590", "990", check=False)
        time.sleep(1.0)
