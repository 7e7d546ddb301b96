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
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import bench_support  # noqa: E402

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


class Run(bench_support.Session):
    def __init__(self, bundle, node, rounds):
        super().__init__("vantoro-ws-bench-")
        self.bundle = bundle
        self.node = node
        self.rounds = rounds
        pages = os.path.join(self.tmp, "pages")
        os.makedirs(pages)
        with open(os.path.join(pages, "bench.html"), "w", encoding="utf-8") as f:
            f.write(PAGE)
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
        _, base = bench_support.start_gateway(self.reaper, self.node, self.bundle, env)
        _, devtools = bench_support.open_page(self.reaper, chromium, env, self.tmp, token,
                                              base + self.path, headless=True)
        try:
            return bench_result(log)
        finally:
            devtools.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3, help="runs of each side, alternately")
    parser.add_argument("--rounds", type=int, default=6, help="rounds of 1000 round trips per run (the first warms up)")
    parser.add_argument("--bundle", default=harness.bundle_path())
    args = parser.parse_args()
    args.bundle = os.path.abspath(args.bundle)
    if args.rounds < 2:
        parser.error("--rounds must be at least 2")
    chromium = bench_support.find_chromium()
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
