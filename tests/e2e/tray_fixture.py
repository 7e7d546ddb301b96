"""A private session bus and the stand-in tray host (tray_host.py) on it, for tests of the shell's
tray item. Both are started through the test's process reaper, so they end with the test."""

import json
import os
import select
import subprocess
import sys

import harness


def gi_python():
    """A Python with GObject introspection (Debian's python3-gi lives in Debian's Python)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "from gi.repository import Gio"], capture_output=True,
                          timeout=30).returncode == 0:
            return candidate
    raise AssertionError("no Python with python3-gi: run scripts/setup.sh")


def start_session_bus(case):
    """Starts a dbus-daemon with the session configuration; returns its address."""
    proc = case.reaper.popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--print-address=1"], case.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    # dbus-daemon prints the address once it listens; a broken start ends the process instead.
    ready, _, _ = select.select([proc.stdout], [], [], 30)
    line = proc.stdout.readline().decode().strip() if ready else ""
    if not line:
        raise AssertionError(f"dbus-daemon printed no address within 30 s (status {proc.poll()})")
    return line


class TrayHost:
    """The stand-in tray: what it reported so far, and the user's clicks on it. With another
    script, another stand-in service that reports and listens the same way."""

    def __init__(self, case, bus_address, host=True, script="tray_host.py", args=()):
        self.out_path = os.path.join(case.tmp, f"tray{len(case.reaper.procs)}.jsonl")
        err_path = self.out_path + ".stderr"
        argv = [gi_python(), os.path.join(os.path.dirname(__file__), script), *args]
        if not host:
            argv.append("--no-host")
        env = case.env(DBUS_SESSION_BUS_ADDRESS=bus_address)
        with open(self.out_path, "wb") as out, open(err_path, "wb") as err:
            self.proc = case.reaper.popen(argv, env, stdout=out, stderr=err, stdin=subprocess.PIPE)
        self.err_path = err_path
        self.wait_for(lambda e: e["event"] == "ready", what=f"{script} to own its bus name")

    def events(self):
        try:
            lines = harness.read_text(self.out_path).splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines if line.strip()]

    def wait_for(self, predicate, after=0, timeout=60, what="a tray event"):
        def find():
            for event in self.events()[after:]:
                if predicate(event):
                    return event
            if self.proc.poll() is not None:
                raise AssertionError(f"the stand-in ended: {harness.read_text(self.err_path)}")
            return None

        return harness.wait_until(find, timeout, what=what)

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()


def portal(case, bus_address, scheme):
    """The stand-in desktop portal (portal_settings.py) with the appearance setting `scheme`
    (0 none, 1 dark, 2 light); `send("set N")` changes it."""
    return TrayHost(case, bus_address, script="portal_settings.py", args=[str(scheme)])


def notifications(case, bus_address):
    """The stand-in notification service (notification_service.py); `send("click ID")` clicks
    notification ID."""
    return TrayHost(case, bus_address, script="notification_service.py")
