#!/usr/bin/env python3
"""A long day in one window (not a test): 1000 navigations between two applications, 100 mode
switches, 10 gateway restarts and 100 folder requests in the shell under Xvfb, then the shell's
anonymous memory and open descriptors after the first 100 steps and at the end, and the growth.

Two applications behind the reference gateway (small HTTP servers of this script on 127.0.0.1 and
127.0.0.3, both in the settings' "Origins"). A navigation is a "vantoro-navigate" control line to
the other application; a mode switch is that application's page navigating to the command URL with
the other origin, as the mode page's buttons do; a folder request is the page's POST to the
gateway's pick endpoint, the folder chooser then dismissed with Escape; a restart is SIGKILL to the
gateway (the supervisor starts a new one; at most 3 in 60 s, so they are 21 s apart). Each step
waits for its page (or the chooser's answer at the gateway) before the next.

Prints the figures and the ratio end / after 100 steps; nothing is asserted.

    python3 bench/soak_bench.py [--navigations N] [--bundle PATH]
"""

import argparse
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import shutil
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from click_bench import Log  # noqa: E402

COMMAND = "https://command.vantoro.local/start"
RESTART_GAP = 21.0

PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>NAME</title><body>NAME<script>
function report(body) {
  return fetch('/local/debug/probe', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}
window.addEventListener('load', function () {
  report({event: 'soak-load', app: NAME_JSON, n: new URLSearchParams(location.search).get('__vantoro')})
    .then(function () { return fetch('/soak/next', {credentials: 'same-origin'}); })
    .then(function (r) { return r.json(); })
    .then(function (next) {
      if (next.action === 'mode') {
        location.href = COMMAND + '?origin=' + encodeURIComponent(next.origin) + '&name=soak';
      } else if (next.action === 'pick') {
        fetch('/local/workspace/pick', {method: 'POST', credentials: 'same-origin',
          headers: {'Content-Type': 'application/json'}, body: '{}'});
      }
    });
});
</script>"""


class Apps:
    """The two applications; `/soak/next` hands the page that asks the action set for it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.action = {"action": "none"}
        self.servers = {}
        for name, host in (("A", "127.0.0.1"), ("B", "127.0.0.3")):
            self.servers[name] = self.serve(name, host)

    def serve(self, name, host):
        apps = self
        body = (PAGE.replace("NAME_JSON", json.dumps(name)).replace("NAME", name)
                .replace("COMMAND", json.dumps(COMMAND))).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/soak/next"):
                    with apps.lock:
                        data = json.dumps(apps.action).encode()
                        apps.action = {"action": "none"}
                    kind = "application/json"
                else:
                    data, kind = body, "text/html; charset=utf-8"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        server = http.server.ThreadingHTTPServer((host, 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def origin(self, name):
        host, port = self.servers[name].server_address[:2]
        return f"http://{host}:{port}"

    def set_next(self, action):
        with self.lock:
            self.action = action

    def stop(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()


def anon_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def web_processes(root):
    out = []
    for pid in harness.process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(pid)
        except OSError:
            pass
    return out


class Soak:
    def __init__(self, bundle):
        self.reaper = harness.ProcessReaper()
        self.tmp = tempfile.mkdtemp(prefix="vantoro-soak-bench-")
        self.display = harness.Display(self.reaper)
        self.profile = harness.Profile(os.path.join(self.tmp, "profile"))
        self.apps = Apps()
        settings = os.path.join(self.tmp, "settings.json")
        with open(settings, "w", encoding="utf-8") as f:
            json.dump({"DefaultOrigin": self.apps.origin("A"),
                       "Origins": [{"origin": self.apps.origin("A"), "name": "应用甲"},
                                   {"origin": self.apps.origin("B"), "name": "应用乙"}]}, f)
        self.port = harness.free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = Log(os.path.join(self.tmp, "requests.jsonl"))
        env = harness.base_env(self.display, self.profile)
        env.update({"VANTORO_GATEWAY_PORT": str(self.port), "VANTORO_DEMO_PORT": str(harness.free_port()),
                    "VANTORO_GATEWAY_REQUEST_LOG": self.log.path, "VANTORO_GATEWAY_SETTINGS": settings})
        exe = os.path.join(bundle, "Contents", "MacOS", "Vantoro")
        self.stderr_path = os.path.join(self.tmp, "shell-stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.proc = self.reaper.popen([exe], env, stdout=subprocess.DEVNULL, stderr=err,
                                          stdin=subprocess.DEVNULL, cwd=self.profile.home)
        self.current = "A"
        self.seen = 0
        self.wait_load("A", timeout=120)
        self.window = self.display.wait_for_window(pid=self.proc.pid)
        self.gateway_pid, self.token = self.gateway()
        self.last_restart = 0.0

    def close(self):
        self.reaper.cleanup()
        self.apps.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def gateway(self):
        """The running gateway's pid and token (from its environment; the shell made it)."""
        def find():
            for pid in harness.process_tree(self.proc.pid):
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        items = f.read().split(b"\0")
                except OSError:
                    continue
                for item in items:
                    if item.startswith(b"VANTORO_GATEWAY_TOKEN="):
                        return pid, item.split(b"=", 1)[1].decode()
            return None
        return harness.wait_until(find, 60, what="the gateway process")

    def wait_load(self, app, timeout=60):
        entry = self.log.wait(lambda e: e.get("path") == "/local/debug/probe" and isinstance(e.get("body"), dict)
                              and e["body"].get("event") == "soak-load" and e["body"].get("app") == app,
                              self.seen, f"application {app}'s page", timeout=timeout)
        # The page then asks for its action: only after that is the next one set.
        entry = self.log.wait(lambda e: e.get("path", "").startswith("/soak/next"), entry["seq"],
                              f"application {app}'s page to ask for its action", timeout=timeout)
        self.seen = entry["seq"]
        self.current = app

    def other(self):
        return "B" if self.current == "A" else "A"

    def emit(self, line):
        request = urllib.request.Request(self.base + "/local/debug/emit", method="POST",
                                         data=json.dumps({"line": line}).encode(),
                                         headers={"Content-Type": "application/json", "X-Vantoro-Token": self.token})
        with urllib.request.urlopen(request, timeout=10) as answer:
            answer.read()

    def navigate(self):
        target = self.other()
        self.emit(f"vantoro-navigate {self.apps.origin(target)}")
        self.wait_load(target)

    def mode_switch(self):
        # The page that loads next asks for the other application through the command URL.
        target = self.other()
        self.apps.set_next({"action": "mode", "origin": self.apps.origin(self.current)})
        self.emit(f"vantoro-navigate {self.apps.origin(target)}")
        self.wait_load(target)
        self.log.wait(lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode", self.seen,
                      "the mode request")
        self.wait_load(self.other())

    def folder_request(self):
        target = self.other()
        known = self.display.windows(pid=self.proc.pid)
        self.apps.set_next({"action": "pick"})
        self.emit(f"vantoro-navigate {self.apps.origin(target)}")
        self.wait_load(target)
        self.display.answer_dialog("Escape", known, pid=self.proc.pid)
        entry = self.log.wait(lambda e: e.get("method") == "POST" and e.get("path", "").startswith("/local/workspace/picked"),
                              self.seen, "the folder chooser's answer")
        self.seen = entry["seq"]

    def restart(self):
        time.sleep(max(0.0, self.last_restart + RESTART_GAP - time.monotonic()))
        old = self.gateway_pid
        os.kill(old, signal.SIGKILL)
        self.last_restart = time.monotonic()
        # The window goes back to the page it showed once the new gateway is up.
        harness.wait_until(lambda: self.gateway()[0] != old, 60, what="the new gateway")
        self.gateway_pid, self.token = self.gateway()
        self.wait_load(self.current)

    def sample(self):
        webs = web_processes(self.proc.pid)
        return {"anon": anon_kib(self.proc.pid), "fds": descriptors(self.proc.pid),
                "web_anon": sum(anon_kib(p) for p in webs), "threads": len(os.listdir(f"/proc/{self.proc.pid}/task"))}


def schedule(navigations):
    """1000 navigations with a mode switch and a folder request after every 10th and a restart
    after every 100th (scaled with --navigations)."""
    steps = []
    for i in range(1, navigations + 1):
        steps.append("navigate")
        if i % 10 == 0:
            steps += ["mode", "folder"]
        if i % 100 == 0:
            steps.append("restart")
    return steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--navigations", type=int, default=1000)
    parser.add_argument("--bundle", default=harness.bundle_path())
    args = parser.parse_args()
    steps = schedule(args.navigations)
    soak = Soak(os.path.abspath(args.bundle))
    counts = {}
    mark = min(100, max(1, len(steps) // 2))
    try:
        started = time.monotonic()
        first = None
        for n, step in enumerate(steps, 1):
            {"navigate": soak.navigate, "mode": soak.mode_switch, "folder": soak.folder_request,
             "restart": soak.restart}[step]()
            counts[step] = counts.get(step, 0) + 1
            if n == mark:
                first = soak.sample()
        end = soak.sample()
        took = time.monotonic() - started
    except Exception:
        print(f"failed at step {n} ({step}); the shell's last lines:", file=sys.stderr)
        print("".join(open(soak.stderr_path, encoding="utf-8", errors="replace").readlines()[-15:]), file=sys.stderr)
        for e in soak.log.read()[-8:]:
            print(json.dumps({k: e.get(k) for k in ("seq", "method", "path", "status", "body")}, ensure_ascii=False)[:300],
                  file=sys.stderr)
        raise
    finally:
        soak.close()
    print(f"a long day in one window: {counts.get('navigate', 0)} navigations, {counts.get('mode', 0)} mode switches, "
          f"{counts.get('restart', 0)} gateway restarts, {counts.get('folder', 0)} folder requests "
          f"({len(steps)} steps, {took:.0f} s)")
    print(f"{'':28} {'after ' + str(mark):>10} {'at the end':>11} {'growth':>9} {'ratio':>6}")
    for key, name, unit in (("anon", "shell anonymous memory", "KiB"), ("fds", "shell open descriptors", ""),
                            ("threads", "shell threads", ""), ("web_anon", "web process anonymous", "KiB")):
        a, b = first[key], end[key]
        print(f"{name:28} {a:>10} {b:>11} {b - a:>+9} {b / a if a else 0:6.3f} {unit}")
    print("goal: anonymous memory growth under 5 MiB (5120 KiB), descriptors 0")


if __name__ == "__main__":
    main()
