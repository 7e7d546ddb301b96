#!/usr/bin/env python3
"""What a user does all day, timed (not a test): the shell against Debian's Chromium on the same
gateway and the same pages.

An application behind the reference gateway (a small HTTP server of this script on 127.0.0.1) and a
second known application host (127.0.0.2, in the settings' "Origins"). Each round, on each side:

- (a) choosing an application, the two in turn (both serve the same pages): the page navigates
  the main frame to the command URL with the application's origin, as the mode page's buttons do (shell: the command URL is cancelled, the
  mode request goes to the gateway, the gateway copy of the application's page loads with the
  cookie). Chromium loads that gateway copy directly.
- (b) a link to the known application host (shell: the policy cancels it and loads the gateway
  copy of the same path). Chromium loads that gateway copy directly.
- (c) the menu's "应用管理" (shell: chosen with xdotool; the settings request, then the mode page).
  Chromium navigates to the mode page. Timed to the gateway's log of the mode page's first script
  (its probe) on both sides; the shell's page then also draws the origin list it was handed (the
  breakdown shows when).

(a) and (b) are timed by the page itself, from just before the navigation to the next page's load
event. The policy's own cost is how much later the gateway sees the page's request in the shell than
in Chromium (from the gateway's request log). Prints medians per side and the ratio shell / Chromium.

    python3 bench/click_bench.py [--rounds N] [--bundle PATH]
"""

import argparse
import datetime
import http.server
import json
import os
import secrets
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import bench_support  # noqa: E402

COMMAND = "https://command.vantoro.local/start"
PAUSE_MS = 300

# The application's pages: "/" (its start page, where each round begins) and "/b/next" (the page
# the link to the known host leads to). `side` is the shell's when its init script set the base.
PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>TITLE</title><body>TITLE<script>
(function () {
  var s = sessionStorage;
  var shell = typeof window.__VANTORO_GATEWAY_BASE__ === 'string';
  function report(body) {
    return fetch('/local/debug/probe', {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  }
  function go(step, url) {
    s.setItem('step', step);
    s.setItem('t0', String(Date.now()));
    location.href = url;
  }
  window.addEventListener('load', function () {
    var step = s.getItem('step');
    var t0 = Number(s.getItem('t0'));
    s.removeItem('step');
    var done = step ? report({event: 'click-bench', step: step, t0: t0, ms: Date.now() - t0}) : Promise.resolve();
    done.then(function () {
      setTimeout(function () {
        if (PAGE_NAME === 'start' && step !== 'a') {
          // The two applications in turn: each choice changes the application in force.
          var round = Number(s.getItem('round') || '0');
          s.setItem('round', String(round + 1));
          var origin = round % 2 ? KNOWN_ORIGIN : APP_ORIGIN;
          go('a', shell ? COMMAND + '?origin=' + encodeURIComponent(origin) + '&name=bench'
                        : '/?__vantoro=' + Date.now());
        } else if (PAGE_NAME === 'start') {
          go('b', shell ? KNOWN_ORIGIN + '/b/next' : '/b/next?__vantoro=' + Date.now());
        } else {
          report({event: 'click-bench-menu'});
        }
      }, PAUSE);
    });
  });
})();
</script>"""


class App:
    """The application behind the gateway (127.0.0.1) or the known host (127.0.0.2)."""

    def __init__(self, host, pages):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = pages.get(self.path.split("?")[0], "<title>无</title>").encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.origin = f"http://{host}:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def page(name, title, app_origin, known_origin):
    return (PAGE.replace("TITLE", title).replace("PAGE_NAME", json.dumps(name))
            .replace("APP_ORIGIN", json.dumps(app_origin)).replace("KNOWN_ORIGIN", json.dumps(known_origin))
            .replace("COMMAND", json.dumps(COMMAND)).replace("PAUSE", str(PAUSE_MS)))


class Log:
    """The gateway's request log file, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.entries = []
        self.offset = 0

    def read(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.entries
        complete = data[:data.rfind("\n") + 1]
        self.offset += len(complete.encode("utf-8"))
        for line in complete.splitlines():
            entry = json.loads(line)
            # The file's own order: a restarted gateway numbers its requests from 1 again.
            entry["seq"] = len(self.entries) + 1
            entry["t"] = datetime.datetime.fromisoformat(entry["time"].replace("Z", "+00:00")).timestamp()
            self.entries.append(entry)
        return self.entries

    def wait(self, predicate, after, what, timeout=60):
        def find():
            for entry in self.read():
                if entry["seq"] > after and predicate(entry):
                    return entry
            return None
        return harness.wait_until(find, timeout, interval=0.01, what=what)


def probe(event):
    return lambda e: e.get("path") == "/local/debug/probe" and isinstance(e.get("body"), dict) and \
        e["body"].get("event") == event


def first_request(log, path, after_t, before_t):
    """Time of the gateway's first request for `path` between the two moments."""
    for e in log.entries:
        if e.get("path", "").split("?")[0] == path and e.get("method") == "GET" and after_t - 0.002 <= e["t"] <= before_t:
            return e["t"]
    return None


class Run(bench_support.Session):
    def __init__(self, bundle, node, origins=0):
        super().__init__("vantoro-click-bench-")
        self.bundle = bundle
        self.node = node
        pages = {}
        self.known = App("127.0.0.2", pages)
        self.tool_ms = []
        self.marks = {}
        self.app = App("127.0.0.1", pages)
        pages["/"] = page("start", "应用首页", self.app.origin, self.known.origin)
        pages["/b/next"] = page("next", "下一页", self.app.origin, self.known.origin)
        self.settings = os.path.join(self.tmp, "settings.json")
        with open(self.settings, "w", encoding="utf-8") as f:
            json.dump({"DefaultOrigin": self.app.origin,
                       "Origins": [{"origin": self.app.origin, "name": "测试应用"}] +
                                  [{"origin": f"https://app{i}.corp.example.cn", "name": f"应用 {i}"}
                                   for i in range(origins)] +
                                  [{"origin": self.known.origin, "name": "已知应用"}]}, f)

    def close(self):
        self.app.stop()
        self.known.stop()
        super().close()

    def mark(self, step, log, t0, end):
        """Where the time goes: the gateway's requests between the click and `end`."""
        marks = {}
        for entry in log.entries:
            if t0 - 0.002 <= entry["t"] <= end:
                key = entry.get("method", "") + " " + entry.get("path", "").split("?")[0]
                if key == "POST /local/debug/probe" and isinstance(entry.get("body"), dict):
                    key = "probe " + str(entry["body"].get("event"))
                marks.setdefault(key, (entry["t"] - t0) * 1000)
        self.marks.setdefault(step, []).append(marks)

    def rounds(self, log, rounds, menu, back_to_start):
        """Runs the rounds; `menu()` chooses 应用管理 and returns (t0, t_end); `back_to_start()`
        returns to the application's start page. Returns {step: [(ms, ms to the request)]}."""
        out = {"a": [], "b": [], "c": []}
        seen = 0
        for _ in range(rounds):
            for step, path in (("a", "/"), ("b", "/b/next")):
                e = log.wait(lambda e, step=step: probe("click-bench")(e) and e["body"]["step"] == step, seen,
                             f"step {step}")
                seen = e["seq"]
                t0 = e["body"]["t0"] / 1000
                asked = first_request(log, path, t0, e["t"])
                out[step].append((e["body"]["ms"], None if asked is None else (asked - t0) * 1000))
                self.mark(step, log, t0, e["t"])
            e = log.wait(probe("click-bench-menu"), seen, "the menu's turn")
            seen = e["seq"]
            t0, end = menu(seen)
            log.wait(lambda e: e["t"] >= end - 0.002, seen, "the log after the menu's page")
            asked = first_request(log, "/local/mode", t0, end)
            out["c"].append(((end - t0) * 1000, None if asked is None else (asked - t0) * 1000))
            self.mark("c", log, t0, end + 0.1)
            seen = log.read()[-1]["seq"]
            back_to_start()
        return out

    def shell(self, rounds):
        path = os.path.join(self.tmp, "shell-requests.jsonl")
        log = Log(path)
        port = harness.free_port()
        self.base = f"http://127.0.0.1:{port}"
        env = self.env(VANTORO_GATEWAY_PORT=port, VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=path, VANTORO_GATEWAY_SETTINGS=self.settings)
        exe = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        proc = self.reaper.popen([exe], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL, cwd=self.profile.home)
        log.wait(lambda e: e.get("path", "").split("?")[0] == "/", 0, "the first page", timeout=120)
        window = self.display.wait_for_window(pid=proc.pid)

        def menu(after):
            # The click's own cost (starting xdotool, moving the pointer): measured on a move alone.
            t = time.time()
            self.display.run("xdotool", "mousemove", "--window", str(window), "208", "37")
            self.tool_ms.append((time.time() - t) * 1000)
            # "运行" is the fourth menu, "应用管理" its first item (as tests/e2e/test_window_menu.py).
            self.display.key(window, "F10")
            self.display.run("xdotool", "key", "--delay", "100", "Right", "Right", "Right")
            time.sleep(0.3)
            t0 = time.time()
            self.display.click(window, 208, 37)
            e = log.wait(lambda e: probe("load")(e) and e["body"].get("page") == "mode", after, "the mode page")
            log.wait(lambda e: probe("render")(e) and e["body"].get("page") == "mode", after, "its list")
            return t0, e["t"]

        def back_to_start():
            self.emit(f"vantoro-navigate {self.app.origin}")

        return self.rounds(log, rounds, menu, back_to_start)

    def token(self):
        """The running gateway's token, from its environment (the shell made it)."""
        port = self.base.rsplit(":", 1)[1].encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    items = f.read().split(b"\0")
            except OSError:
                continue
            if b"VANTORO_GATEWAY_PORT=" + port in items:
                for item in items:
                    if item.startswith(b"VANTORO_GATEWAY_TOKEN="):
                        return item.split(b"=", 1)[1].decode()
        raise RuntimeError("no gateway with a token on " + self.base)

    def emit(self, line):
        request = urllib.request.Request(self.base + "/local/debug/emit", method="POST",
                                         data=json.dumps({"line": line}).encode(),
                                         headers={"Content-Type": "application/json",
                                                  "X-Vantoro-Token": self.token()})
        with urllib.request.urlopen(request, timeout=10) as answer:
            answer.read()

    def chromium(self, chromium, rounds):
        path = os.path.join(self.tmp, "chromium-requests.jsonl")
        log = Log(path)
        token = secrets.token_hex(32)
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=path, VANTORO_GATEWAY_TOKEN=token,
                       VANTORO_GATEWAY_SETTINGS=self.settings, VANTORO_PACKAGED="1")
        _, base = bench_support.start_gateway(self.reaper, self.node, self.bundle, env)
        _, devtools, session = bench_support.launch_chromium(
            self.reaper, chromium, env, os.path.join(self.tmp, "chromium"), token, headless=True)
        devtools.call("Page.enable", session=session)

        def menu(after):
            devtools.events.clear()
            t0 = time.time()
            devtools.call("Page.navigate", {"url": base + "/local/mode"}, session=session)
            e = log.wait(lambda e: probe("load")(e) and e["body"].get("page") == "mode", after, "the mode page")
            devtools.wait_event("Page.loadEventFired")
            return t0, e["t"]

        def back_to_start():
            devtools.call("Page.navigate", {"url": base + "/"}, session=session)

        back_to_start()
        try:
            return self.rounds(log, rounds, menu, back_to_start)
        finally:
            devtools.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10, help="rounds per side (the first warms up)")
    parser.add_argument("--bundle", default=harness.bundle_path())
    parser.add_argument("--origins", type=int, default=0,
                        help="more configured origins (unreachable hosts), as a large organisation has")
    parser.add_argument("--shell-only", action="store_true", help="leave Chromium out")
    args = parser.parse_args()
    args.bundle = os.path.abspath(args.bundle)
    chromium = bench_support.find_chromium()
    node = harness.seed_node_program()
    if node is None:
        sys.exit("no node: scripts/setup.sh caches the pinned one")
    results = {}
    breakdown = {}
    for side in ("shell", "chromium"):
        if side == "chromium" and (chromium is None or args.shell_only):
            continue
        run = Run(args.bundle, node, args.origins)
        try:
            out = run.shell(args.rounds + 1) if side == "shell" else run.chromium(chromium, args.rounds + 1)
        finally:
            run.close()
        results[side] = {step: values[1:] for step, values in out.items()}
        for step, marks in run.marks.items():
            marks = marks[1:]
            keys = sorted({k for m in marks for k in m},
                          key=lambda k: statistics.median([m[k] for m in marks if k in m]))
            breakdown[f"({step}) {side}"] = ", ".join(
                f"{k} {statistics.median([m[k] for m in marks if k in m]):.1f}" for k in keys)
        if side == "shell":
            tool = statistics.median(run.tool_ms)
    print(f"clicks, {args.rounds} rounds per side after one to warm up, {args.origins + 2} origins; median ms; "
          f"load average {os.getloadavg()[0]:.2f}")
    names = {"a": "(a) application chosen -> its page loaded",
             "b": "(b) link to a known host -> gateway copy loaded",
             "c": "(c) menu 应用管理 -> mode page loaded"}

    def med(values, i):
        got = [v[i] for v in values if v[i] is not None]
        return statistics.median(got) if got else None

    def fmt(v):
        return "      -" if v is None else f"{v:7.1f}"

    print(f"{'':50} {'shell':>7} {'chromium':>8} {'ratio':>6}   request after: {'shell':>7} {'chromium':>8} {'policy':>7}")
    for step in ("a", "b", "c"):
        shell = med(results["shell"][step], 0)
        s_req = med(results["shell"][step], 1)
        if "chromium" not in results:
            print(f"{names[step]:50} {fmt(shell)}   request after {fmt(s_req)}"
                  "   (no chromium: not installed (scripts/setup.sh --bench) or left out)")
            continue
        peer = med(results["chromium"][step], 0)
        p_req = med(results["chromium"][step], 1)
        policy = None if s_req is None or p_req is None else s_req - p_req
        print(f"{names[step]:50} {fmt(shell)} {fmt(peer)} {shell / peer:6.2f}   {'':14} {fmt(s_req)} {fmt(p_req)}  {fmt(policy)}")
    print(f"(c) in the shell includes the xdotool click itself: a pointer move alone takes {tool:.1f} ms")
    for name, text in sorted(breakdown.items()):
        print(f"{name}, ms after the click: {text}")
    print("request after: from the click to the gateway's first request for the page (c: for the mode page);"
          " policy: the shell's extra delay")


if __name__ == "__main__":
    main()
