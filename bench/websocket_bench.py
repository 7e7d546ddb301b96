#!/usr/bin/env python3
"""WebSocket benchmark through the reference gateway (not a test).

One page of an application behind the gateway (tests/support/socket_app.js, an RFC 6455 echo
server on the pinned Node) opens a WebSocket to the gateway's own origin and makes 1000 round trips
(send a short text, wait for its echo, send the next), several rounds in a row; the first round
warms up and is left out. Two sides in the same run, alternately, with the same gateway code, the
same application and the same page:

- the installed shell under Xvfb, the page its main window's start page;
- Debian's Chromium, headless, the same page on a gateway started alone, the token cookie put into
  its store over the DevTools pipe before the page is opened.

Prints, per side, the median time of 1000 round trips (and per round trip) and the ratio shell /
Chromium. Without Chromium it measures the shell alone and says how to install the peer
(`scripts/setup.sh --bench`). Run it with `cmake --build build --target websocket_bench` after
installing the bundle.

    python3 bench/websocket_bench.py [--runs N] [--rounds N] [--bundle PATH]
"""

import argparse
import json
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from window_start_bench import DevTools  # noqa: E402

TRIPS = 1000

PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>WebSocket 往返</title><script>
function report(body) {
  return fetch('/local/debug/probe', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}
(async function () {
  var rounds = Number(new URLSearchParams(location.search).get('rounds')) || 6;
  var ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/ws/echo');
  await new Promise(function (resolve, reject) { ws.onopen = resolve; ws.onerror = reject; });
  var times = [];
  for (var r = 0; r < rounds; r++) {
    var t0 = performance.now();
    for (var i = 0; i < TRIPS; i++) {
      await new Promise(function (resolve) { ws.onmessage = resolve; ws.send('往返消息 ' + i); });
    }
    times.push(performance.now() - t0);
  }
  ws.close();
  await report({event: 'ws-bench', times: times});
})().catch(function (e) { report({event: 'ws-bench-failed', text: String(e)}); });
</script>""".replace("TRIPS", str(TRIPS))


def bench_result(log_path, timeout=300):
    def find():
        try:
            with open(log_path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return None
        for line in lines:
            entry = json.loads(line)
            body = entry.get("body")
            if entry.get("path") == "/local/debug/probe" and isinstance(body, dict):
                if body.get("event") == "ws-bench-failed":
                    raise RuntimeError(f"the page failed: {body.get('text')}")
                if body.get("event") == "ws-bench":
                    return body["times"]
        return None

    return harness.wait_until(find, timeout, interval=0.2, what="the page's round trips")


class Run:
    def __init__(self, bundle, node, rounds):
        self.bundle = bundle
        self.node = node
        self.rounds = rounds
        self.reaper = harness.ProcessReaper()
        self.tmp = tempfile.mkdtemp(prefix="vantoro-ws-bench-")
        pages = os.path.join(self.tmp, "pages")
        os.makedirs(pages)
        with open(os.path.join(pages, "bench.html"), "w", encoding="utf-8") as f:
            f.write(PAGE)
        self.display = harness.Display(self.reaper)
        self.profile = harness.Profile(os.path.join(self.tmp, "profile"))
        app_script = os.path.join(HERE, "..", "tests", "support", "socket_app.js")
        self.app = self.reaper.popen([node, app_script, pages], dict(os.environ), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = self.app.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "listening":
            raise RuntimeError("the socket application did not start")
        # Its request lines are not read: it writes few (one per page and socket).
        self.origin = f"http://127.0.0.1:{line[1]}"
        self.settings = os.path.join(self.tmp, "settings.json")
        with open(self.settings, "w", encoding="utf-8") as f:
            json.dump({"DefaultOrigin": self.origin, "Origins": []}, f)
        self.path = f"/page/bench?rounds={rounds}"

    def close(self):
        self.reaper.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        env = harness.base_env(self.display, self.profile)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def shell(self):
        log = os.path.join(self.tmp, "shell-requests.jsonl")
        with open(self.settings, "w", encoding="utf-8") as f:
            json.dump({"DefaultOrigin": self.origin + self.path, "Origins": []}, f)
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log, VANTORO_GATEWAY_SETTINGS=self.settings)
        exe = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        self.reaper.popen([exe], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, cwd=self.profile.home)
        return bench_result(log)

    def chromium(self, chromium):
        log = os.path.join(self.tmp, "chromium-requests.jsonl")
        token = secrets.token_hex(32)
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log, VANTORO_GATEWAY_TOKEN=token,
                       VANTORO_GATEWAY_SETTINGS=self.settings, VANTORO_PACKAGED="1")
        cli = os.path.join(self.bundle, "Contents", "Resources", "gateway", "main", "cli.js")
        gateway = self.reaper.popen([self.node, cli], env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, cwd=os.path.dirname(cli))
        base = None
        for raw in gateway.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.startswith("vantoro-ready "):
                base = line[len("vantoro-ready "):]
                break
        if base is None:
            raise RuntimeError("the gateway did not get ready")
        # DevTools over a pipe: we write to the child's fd 3 and read from its fd 4.
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()

        def wire():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        profile_dir = os.path.join(self.tmp, f"chromium-{secrets.token_hex(4)}")
        self.reaper.popen(
            [chromium, *(["--no-sandbox"] if os.geteuid() == 0 else []), "--headless",
             "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-quic",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={profile_dir}", "about:blank"],
            env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            pass_fds=(3, 4, to_child_r, from_child_w), preexec_fn=wire)
        os.close(to_child_r)
        os.close(from_child_w)
        devtools = DevTools(to_child_w, from_child_r)
        devtools.call("Storage.setCookies", {"cookies": [{
            "name": "vantoro_token", "value": token, "domain": "127.0.0.1", "path": "/",
            "httpOnly": True, "secure": False, "sameSite": "Lax"}]})
        target = harness.wait_until(lambda: next((t for t in devtools.call("Target.getTargets")["targetInfos"]
                                                  if t["type"] == "page"), None), 30, what="a page")
        session = devtools.call("Target.attachToTarget", {"targetId": target["targetId"],
                                                          "flatten": True})["sessionId"]
        devtools.call("Page.navigate", {"url": base + self.path}, session=session)
        try:
            return bench_result(log)
        finally:
            devtools.close()


def find_chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3, help="runs of each side, alternately")
    parser.add_argument("--rounds", type=int, default=6, help="rounds of 1000 round trips per run (the first warms up)")
    parser.add_argument("--bundle", default=harness.bundle_path())
    args = parser.parse_args()
    args.bundle = os.path.abspath(args.bundle)
    if args.rounds < 2:
        parser.error("--rounds must be at least 2")
    chromium = find_chromium()
    node = harness.seed_node_program()
    if node is None:
        sys.exit("no node: scripts/setup.sh caches the pinned one")
    times = {"shell": [], "chromium": []}
    for _ in range(args.runs):
        for side in ("shell", "chromium"):
            if side == "chromium" and chromium is None:
                continue
            run = Run(args.bundle, node, args.rounds)
            try:
                rounds = run.shell() if side == "shell" else run.chromium(chromium)
            finally:
                run.close()
            times[side].extend(rounds[1:])
    print(f"WebSocket round trips through the reference gateway: {TRIPS} per round, "
          f"{args.runs} runs x {args.rounds - 1} rounds per side (first round of each run left out); "
          f"load average {os.getloadavg()[0]:.2f}")
    shell = statistics.median(times["shell"])
    print(f"shell:    {shell:8.1f} ms per {TRIPS} round trips ({1000 * shell / TRIPS:6.1f} µs each)")
    if not times["chromium"]:
        print("chromium: not installed here; no ratio (scripts/setup.sh --bench installs Debian's chromium)")
        return
    peer = statistics.median(times["chromium"])
    print(f"chromium: {peer:8.1f} ms per {TRIPS} round trips ({1000 * peer / TRIPS:6.1f} µs each), headless")
    print(f"ratio shell / chromium: {shell / peer:.2f}")


if __name__ == "__main__":
    main()
