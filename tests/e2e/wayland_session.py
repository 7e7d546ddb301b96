"""A headless Wayland session for the end-to-end tests: sway with its headless backend and the
software renderer, screenshots with grim, windows from sway's tree (swaymsg -t get_tree).

sway refuses to run as root. Run as root, the session and every program a test starts in it run as
the unprivileged user UNPRIVILEGED_USER (scripts/setup.sh creates it; created here when missing),
with the test's temporary folder handed to that user; otherwise they run as the current user.

The shell runs from a copy of the bundle that user can read, so the checkout may sit anywhere (in
root's home of mode 0700, for one).

A `WaylandCase` is a `harness.WindowCase` whose display is such a session: the shell started in it
has GDK_BACKEND=wayland and no DISPLAY, so nothing can fall back to X11.
"""

import glob
import json
import os
import pwd
import re
import shutil
import subprocess
import time

import harness

UNPRIVILEGED_USER = "vantoro-e2e"
WIDTH, HEIGHT = 1600, 1000

CONFIG = f"""\
xwayland disable
output HEADLESS-1 resolution {WIDTH}x{HEIGHT} position 0 0
default_border none
"""


def session_user():
    """(uid, gid) to run the session as: the unprivileged user when this process is root, else
    None (this process's own)."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(UNPRIVILEGED_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", UNPRIVILEGED_USER],
                       check=True, capture_output=True, timeout=60)
        entry = pwd.getpwnam(UNPRIVILEGED_USER)
    return entry.pw_uid, entry.pw_gid


def hand_over(path, user):
    """Gives `path` and everything below it to `user` ((uid, gid) or None: nothing to do)."""
    if user is None:
        return
    os.chown(path, *user, follow_symlinks=False)
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            os.chown(os.path.join(folder, name), *user, follow_symlinks=False)


class Sway:
    """One headless sway session, with the window and screenshot helpers the tests use in place of
    the X display's (`harness.Display`). Windows are sway's container ids."""

    def __init__(self, reaper, root, user):
        self.user = user
        self.root = root
        self.runtime_dir = os.path.join(root, "runtime")
        os.makedirs(self.runtime_dir, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        config = os.path.join(root, "config")
        with open(config, "w") as f:
            f.write(CONFIG)
        self.log_path = os.path.join(root, "sway.log")
        hand_over(root, user)
        self.env_base = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": root,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "LANG": "C.UTF-8",
        }
        with open(self.log_path, "wb") as log:
            self.proc = reaper.popen(["sway", "--config", config], self.env_base, stdout=log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.socket = harness.wait_until(self._wayland_socket, 30, what="sway's Wayland socket")
        self.ipc = harness.wait_until(self._ipc_socket, 30, what="sway's IPC socket")
        harness.wait_until(lambda: self._answers(), 30, what="sway to answer on its IPC socket")

    def _wayland_socket(self):
        self._check_alive()
        for path in sorted(glob.glob(os.path.join(self.runtime_dir, "wayland-*"))):
            if not path.endswith(".lock"):
                return path
        return None

    def _ipc_socket(self):
        self._check_alive()
        found = glob.glob(os.path.join(self.runtime_dir, "sway-ipc.*.sock"))
        return found[0] if found else None

    def _answers(self):
        return self.run("swaymsg", "-t", "get_version", check=False, timeout=10) != ""

    def _check_alive(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"sway ended ({self.proc.returncode}):\n"
                                 + harness.read_text(self.log_path)[-3000:])

    def env(self):
        """What a program needs to be a native client of this session (an absolute socket path:
        the shell keeps the profile's own XDG_RUNTIME_DIR)."""
        return {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland"}

    def run(self, *args, check=True, timeout=30):
        """Runs one client of the session (swaymsg, grim) as the session's user; its stdout."""
        env = dict(self.env_base)
        env.update({"WAYLAND_DISPLAY": self.socket, "SWAYSOCK": self.ipc or ""})
        extra = {}
        if self.user is not None:
            extra = {"user": self.user[0], "group": self.user[1], "extra_groups": []}
        done = subprocess.run(list(args), env=env, capture_output=True, text=True,
                              timeout=timeout, cwd=self.root, **extra)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout if done.returncode == 0 else ""

    # -- windows

    def tree(self):
        return json.loads(self.run("swaymsg", "-r", "-t", "get_tree"))

    def views(self):
        """Every window (a node with a client behind it) in tree order."""
        out, todo = [], [self.tree()]
        while todo:
            node = todo.pop(0)
            if node.get("pid") is not None and node.get("type") in ("con", "floating_con"):
                out.append(node)
            todo[:0] = node.get("nodes", []) + node.get("floating_nodes", [])
        return out

    def view(self, window):
        for node in self.views():
            if node["id"] == window:
                return node
        return None

    def windows(self, name=None, pid=None):
        rx = re.compile(name) if name is not None else None
        return [n["id"] for n in self.views()
                if (pid is None or n["pid"] == pid) and (rx is None or rx.search(n.get("name") or ""))]

    def window_name(self, window):
        node = self.view(window)
        return (node or {}).get("name") or ""

    def window_geometry(self, window):
        """(x, y, width, height) of the window's own surface on the screen."""
        node = self.view(window)
        if node is None:
            raise AssertionError(f"no window {window} in sway's tree")
        rect, inner = node["rect"], node["window_rect"]
        return rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"]

    def wait_for_window(self, name=None, pid=None, exclude=(), timeout=30):
        excluded = set(exclude)

        def find():
            self._check_alive()
            for w in self.windows(name=name, pid=pid):
                if w not in excluded:
                    return w
            return None

        return harness.wait_until(find, timeout, what=f"a Wayland window named {name!r}")

    def wait_for_new_window(self, known, name=None, pid=None, timeout=30):
        return self.wait_for_window(name=name, pid=pid, exclude=known, timeout=timeout)

    def close_window(self, window):
        """Asks the window to close, as its close button or the compositor's kill binding does."""
        self.run("swaymsg", f"[con_id={window}]", "kill")

    def screenshot(self, path):
        """The whole output as a PNG at `path`, taken by grim as the session's user."""
        shot = os.path.join(self.root, "shot.png")
        self.run("grim", "-t", "png", shot)
        shutil.copyfile(shot, path)
        return path


class WaylandCase(harness.WindowCase):
    """A test whose programs run in a headless sway session as its user, with a profile that
    user owns and a node home seeded with a copy of the pinned runtime (the cache may sit in a
    home the user cannot enter)."""

    seed_node = False

    def make_display(self):
        self.session_user = session_user()
        if self.session_user is not None:
            os.chmod(self.tmp, 0o700)
            os.chown(self.tmp, *self.session_user)
        self.reaper.user = self.session_user
        root = os.path.join(self.tmp, "sway")
        os.makedirs(root)
        return Sway(self.reaper, root, self.session_user)

    def setUp(self):
        super().setUp()
        self.seed_node_copy()
        hand_over(self.profile.root, self.session_user)
        self.bundle = self.bundle_copy()

    def bundle_copy(self):
        """The bundle the session's user runs: a copy in the test's folder when that user is not
        this one, since the checkout may sit in a home the user cannot enter (root's is 0700)."""
        if self.session_user is None:
            return harness.bundle_path()
        copy = os.path.join(self.tmp, "bundle", "Vantoro.app")
        shutil.copytree(harness.bundle_path(), copy, symlinks=True)
        hand_over(os.path.dirname(copy), self.session_user)
        return copy

    def start_shell(self, args=(), env=None, gateway_port=None, cwd=None, executable=None):
        if executable is None:
            executable = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        return super().start_shell(args=args, env=env, gateway_port=gateway_port, cwd=cwd,
                                   executable=executable)

    def seed_node_copy(self):
        node = harness.seed_node_program()
        if node is None:
            raise AssertionError("nothing to seed the node home with: run scripts/setup.sh")
        bin_dir = os.path.join(self.profile.node_home, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        with open(os.path.join(self.profile.node_home, "version"), "w") as f:
            f.write(harness.NODE_VERSION)
        target = os.path.join(bin_dir, "node")
        try:
            os.link(os.path.realpath(node), target)
        except OSError:
            shutil.copy2(os.path.realpath(node), target)

    def screenshot(self, name):
        path = os.path.join(self.artefacts, f"{name}.png")
        try:
            self.x.screenshot(path)
        except (AssertionError, OSError, subprocess.SubprocessError):
            pass
        return path

    def _keep_logs(self):
        super()._keep_logs()
        if os.path.exists(self.x.log_path):
            shutil.copy(self.x.log_path, os.path.join(self.artefacts, "sway.log"))

    def settle(self):
        time.sleep(1.0)
