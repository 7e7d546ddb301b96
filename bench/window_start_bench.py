#!/usr/bin/env python3
"""Start-up benchmark of the main window (not a test).

Measures, for the installed shell, the time from process start until the gateway's start page has
loaded in the main window, and the memory of the shell with its web processes once the page is shown
(the gateway itself is left out on every side): PSS, and anonymous memory (RssAnon), which unlike PSS
does not move with the other WebKit processes on the machine. Three peers, in the same run, same Xvfb
and same environment:

- the floor of the shell's own stack (bench/floor.c, `--floor`): a bare WebKitGTK window that starts
  with the gateway, loads about:blank so its web process starts, and loads the mode page with the
  token cookie the moment the ready line arrives; no boot page, no checks, no menu;
- the floor of the shell's own steps (bench/floor_flow.c, `--flow-floor`): the same stack taking the
  road the shell must take, a boot window with the boot page from start, at the ready line a main
  window on the same web process that shows the boot page first and hands over to the mode page once
  it has loaded, the boot window closing; still no checks, no menu, no settings request. Its distance
  to the floor is what those steps cost; the shell's distance to it is the shell's own;
- the same reference gateway started alone and its ready line awaited, then the same start page
  opened in Debian's Chromium in app mode (the token cookie is put into Chromium's store over its
  DevTools pipe before the page is opened, as the shell does before its first navigation).

"Loaded" is the moment the page's first script reports in (its probe request reaches the gateway's
request log) on every side. Prints medians and the ratios shell / floor, shell / flow floor and
shell / Chromium; the shell's breakdown (from its boot log's standard-error echo, stamped as each line
arrives, and from the X server's map events: exec to the first log line, to the boot window mapped,
to the gateway's ready line, to the main window mapped, to the page loaded); the floors' breakdowns
(from their own two standard-error lines and the same moments); and the CPU time the process trees
spend over a stretch of idling on the page (the gateway left out), with the load average of the
machine.

The sides run alternately, each on a fresh X server, so a load that changes during the run hits all
of them; their order within a round is shuffled (seeded), since a side that always follows the heavy
one (Chromium ending) pays for it. Beside the ratio of the medians, the median of the rounds' own
ratios is printed, which a drifting load moves less. On a busy machine, pin the whole run to a few
cores: `taskset -c 8-11 python3 ...`.

    python3 bench/window_start_bench.py [--runs N] [--idle-runs N] [--idle-seconds S] [--bundle PATH]
                                        [--floor PATH/TO/start_floor]
                                        [--flow-floor PATH/TO/start_floor_flow]
"""

import argparse
import ctypes
import ctypes.util
import datetime
import json
import os
import random
import select
import secrets
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import bench_support  # noqa: E402


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def is_gateway(pid):
    """The gateway is the node program; Node names its main thread "MainThread", so the kernel's
    short name does not tell it."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "node"
    except OSError:
        return False


def anon_kib(pids):
    """Anonymous resident memory of the processes, summed."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def memory_of(pids):
    return {"memory": pss_kib(pids), "anon": anon_kib(pids)}


def cpu_ticks(pids):
    """Clock ticks each process has used, its reaped children included: {pid: ticks}."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime, stime, cutime, cstime (fields 14 to 17; the list starts at field 3)
        out[pid] = sum(int(v) for v in fields[11:15])
    return out


def idle_cpu(root, seconds, skip=lambda pid: False):
    """CPU time of the tree under `root` (and of `root` alone) over `seconds`, in per cent of one
    core. A process that starts in the stretch counts with all its time."""
    before = cpu_ticks(harness.process_tree(root, skip))
    time.sleep(seconds)
    after = cpu_ticks(harness.process_tree(root, skip))
    hz = os.sysconf("SC_CLK_TCK")
    whole = sum(max(0, t - before.get(pid, 0)) for pid, t in after.items())
    own = max(0, after.get(root, 0) - before.get(root, 0))
    return 100.0 * whole / hz / seconds, 100.0 * own / hz / seconds


def first_served(log_path, path, wall_start, start):
    """When the gateway answered the first request for `path`, on the monotonic clock of `start`."""
    try:
        with open(log_path, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if entry.get("path") == path and "time" in entry:
                    stamp = datetime.datetime.fromisoformat(entry["time"].replace("Z", "+00:00"))
                    return start + (stamp.timestamp() - wall_start)
    except (OSError, ValueError):
        pass
    return None


def wait_for_load_probe(log_path, page, timeout=90):
    def find():
        try:
            with open(log_path, encoding="utf-8") as f:
                for line in f:
                    entry = json.loads(line)
                    body = entry.get("body")
                    if (entry.get("path") == "/local/debug/probe" and isinstance(body, dict)
                            and body.get("event") == "load" and body.get("page") == page):
                        return True
        except (OSError, ValueError):
            return False
        return False

    harness.wait_until(find, timeout, interval=0.005, what=f"the {page} page to load")


class LineStamps:
    """Reads a child's output pipe on a thread and notes when each line arrived."""

    def __init__(self, stream):
        self.lines = []  # (monotonic time, text)
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def first(self, needle):
        return next((t for t, line in self.lines if needle in line), None)


class MapWatcher:
    """Notes when top-level windows get mapped on an X display (SubstructureNotify on the root).
    Each run has an X server of its own, so every window mapped there belongs to the side under test."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    class MapEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                    ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]

    def __init__(self, display_name):
        name = ctypes.util.find_library("X11")
        if name is None:
            raise RuntimeError("libX11 is needed to see windows being mapped")
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self.dpy)
        self.maps = []  # monotonic times of top-level maps, in order
        self.stopping = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        fd = self.x.XConnectionNumber(self.dpy)
        event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        while not self.stopping:
            while self.x.XPending(self.dpy) > 0:
                self.x.XNextEvent(self.dpy, event)
                e = self.MapEvent.from_buffer(event)
                if e.type == self.MAP_NOTIFY and not e.override_redirect:
                    self.maps.append(time.monotonic())
            select.select([fd], [], [], 0.05)

    def nth(self, n):
        return self.maps[n] if len(self.maps) > n else None

    def close(self):
        self.stopping = True
        self.thread.join(timeout=2)
        self.x.XCloseDisplay(self.dpy)


# The shell's breakdown: (label, how to find the moment). Every entry is measured from exec.
SHELL_STEPS = [
    ("first log line", lambda r: r["log"].first("进程启动")),
    ("boot window asked for", lambda r: r["log"].first("打开启动窗口")),
    ("boot window mapped", lambda r: r["maps"].nth(0)),
    ("boot thread started", lambda r: r["log"].first("开始初始化")),
    ("gateway spawned", lambda r: r["log"].first("网关进程 ")),
    ("gateway ready line", lambda r: r["log"].first("网关就绪 ")),
    ("main window asked for", lambda r: r["log"].first("打开主窗口")),
    ("settings answered", lambda r: r["served"]("/local/settings")),
    ("main window mapped", lambda r: r["maps"].nth(1)),
    ("boot window closed", lambda r: r["log"].first("启动窗口已关闭")),
    ("mode page served", lambda r: r["served"]("/local/mode")),
    ("page loaded", lambda r: r["loaded"]),
]

# The floor's breakdown, from its own two stderr lines and the same map and request moments.
FLOOR_STEPS = [
    ("gateway spawned", lambda r: r["log"].first("floor: gateway spawned")),
    ("window mapped", lambda r: r["maps"].nth(0)),
    ("gateway ready line", lambda r: r["log"].first("floor: ready line")),
    ("mode page served", lambda r: r["served"]("/local/mode")),
    ("page loaded", lambda r: r["loaded"]),
]


class Run(bench_support.Session):
    def __init__(self, bundle):
        super().__init__("vantoro-bench-")
        self.bundle = bundle
        self.maps = None

    def close(self):
        if self.maps is not None:
            self.maps.close()
        super().close()

    def shell(self, idle_seconds):
        log = os.path.join(self.tmp, "shell-requests.jsonl")
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log)
        exe = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        self.maps = MapWatcher(self.display.name)
        wall_start, start = time.time(), time.monotonic()
        proc = self.reaper.popen([exe], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, cwd=self.profile.home)
        stamps = LineStamps(proc.stderr)
        wait_for_load_probe(log, "mode")
        loaded = time.monotonic()
        time.sleep(1.5)  # shown and settled
        result = {"time": loaded - start, **memory_of(harness.process_tree(proc.pid, skip=is_gateway))}
        moments = {"log": stamps, "maps": self.maps, "loaded": loaded,
                   "served": lambda path: first_served(log, path, wall_start, start)}
        result["steps"] = {}
        for label, find in SHELL_STEPS:
            at = find(moments)
            if at is not None:
                result["steps"][label] = at - start
        if idle_seconds:
            result["idle"] = idle_cpu(proc.pid, idle_seconds, skip=is_gateway)
        return result

    def floor(self, floor, idle_seconds, extra_args=()):
        log = os.path.join(self.tmp, "floor-requests.jsonl")
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log, VANTORO_GATEWAY_TOKEN=secrets.token_hex(32),
                       VANTORO_PACKAGED="1")
        node = os.path.join(self.profile.node_home, "bin", "node")
        cli = os.path.join(self.bundle, "Contents", "Resources", "gateway", "main", "cli.js")
        self.maps = MapWatcher(self.display.name)
        wall_start, start = time.time(), time.monotonic()
        proc = self.reaper.popen([floor, node, cli, *extra_args], env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                 cwd=os.path.dirname(cli))
        stamps = LineStamps(proc.stderr)
        wait_for_load_probe(log, "mode")
        loaded = time.monotonic()
        time.sleep(1.5)
        result = {"time": loaded - start, **memory_of(harness.process_tree(proc.pid, skip=is_gateway))}
        moments = {"log": stamps, "maps": self.maps, "loaded": loaded,
                   "served": lambda path: first_served(log, path, wall_start, start)}
        result["steps"] = {label: at - start for label, find in FLOOR_STEPS
                           if (at := find(moments)) is not None}
        if idle_seconds:
            result["idle"] = idle_cpu(proc.pid, idle_seconds, skip=is_gateway)
        return result

    def chromium(self, chromium, idle_seconds):
        log = os.path.join(self.tmp, "chromium-requests.jsonl")
        port = harness.free_port()
        token = secrets.token_hex(32)
        env = self.env(VANTORO_GATEWAY_PORT=port, VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log, VANTORO_GATEWAY_TOKEN=token,
                       VANTORO_PACKAGED="1")
        start = time.monotonic()
        _, base = bench_support.start_gateway(self.reaper, shutil.which("node"), self.bundle, env)
        ready = time.monotonic()
        browser, devtools = bench_support.open_page(self.reaper, chromium, env, self.tmp, token,
                                                    base + "/local/mode")
        wait_for_load_probe(log, "mode")
        loaded = time.monotonic()
        time.sleep(1.5)
        result = {"time": loaded - start, **memory_of(harness.process_tree(browser.pid)),
                  "steps": {"gateway ready line": ready - start, "page loaded": loaded - start}}
        if idle_seconds:
            result["idle"] = idle_cpu(browser.pid, idle_seconds)
        devtools.close()
        return result


def median_of(results, key):
    values = [r[key] for r in results if key in r]
    return statistics.median(values) if values else None


def ms(seconds):
    return "      -" if seconds is None else f"{seconds * 1000:7.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-runs", type=int, default=3,
                        help="how many of the runs of each side also measure the idle CPU")
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--bundle", default=harness.bundle_path())
    parser.add_argument("--seed", type=int, default=1, help="for the order of the sides in each round")
    parser.add_argument("--floor", default=None,
                        help="the floor program (start_floor in the build tree); without it no floor ratio")
    parser.add_argument("--flow-floor", default=None,
                        help="the floor by the shell's own steps (start_floor_flow in the build tree)")
    args = parser.parse_args()
    args.bundle = os.path.abspath(args.bundle)
    args.floor = args.floor and os.path.abspath(args.floor)
    args.flow_floor = args.flow_floor and os.path.abspath(args.flow_floor)
    boot_page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "index.html")
    chromium = bench_support.find_chromium()
    load_before = os.getloadavg()

    runs = {"shell": [], "floor": [], "flow": [], "chromium": []}
    order = random.Random(args.seed)
    for n in range(args.runs):
        idle = args.idle_seconds if n < args.idle_runs else 0
        sides = list(runs)
        order.shuffle(sides)
        for side in sides:
            if ((side == "chromium" and not chromium) or (side == "floor" and not args.floor)
                    or (side == "flow" and not args.flow_floor)):
                continue
            run = Run(args.bundle)
            try:
                if side == "shell":
                    runs[side].append(run.shell(idle))
                elif side == "floor":
                    runs[side].append(run.floor(args.floor, idle))
                elif side == "flow":
                    runs[side].append(run.floor(args.flow_floor, idle, extra_args=(boot_page,)))
                else:
                    runs[side].append(run.chromium(chromium, idle))
            finally:
                run.close()

    cpus = len(os.sched_getaffinity(0))
    print(f"{args.runs} runs per side, alternating; {cpus} cores allowed; load average "
          f"{load_before[0]:.1f} before, {os.getloadavg()[0]:.1f} after")
    shell_runs = runs["shell"]
    st = median_of(shell_runs, "time")
    print(f"shell:    start to start page loaded {ms(st)} ms, {memory_line(shell_runs)}")
    print_breakdown(shell_runs, SHELL_STEPS)
    print_idle(shell_runs, args.idle_seconds, "shell process", "(gateway left out)")

    if runs["floor"]:
        print(f"floor:    start to start page loaded {ms(median_of(runs['floor'], 'time'))} ms, "
              f"{memory_line(runs['floor'])}")
        print_breakdown(runs["floor"], FLOOR_STEPS)
        print_idle(runs["floor"], args.idle_seconds, "floor process", "(gateway left out)")
    else:
        print("floor:    not given (--floor PATH/TO/start_floor); no ratio")
    if runs["flow"]:
        print(f"flow floor: start to start page loaded {ms(median_of(runs['flow'], 'time'))} ms, "
              f"{memory_line(runs['flow'])}")
        print_breakdown(runs["flow"], FLOOR_STEPS)
    if runs["chromium"]:
        peer = runs["chromium"]
        ready = statistics.median(r["steps"]["gateway ready line"] for r in peer)
        print(f"chromium: gateway start to start page loaded {ms(median_of(peer, 'time'))} ms "
              f"(ready line at {ms(ready).strip()} ms), {memory_line(peer)}")
        print_idle(peer, args.idle_seconds, "browser process", "")
    else:
        print("chromium: not installed here; no ratio (install Debian's chromium to compare)")

    for name in ("floor", "flow", "chromium"):
        peer = runs[name]
        if not peer:
            continue
        print(f"ratio shell / {name}: time {st / median_of(peer, 'time'):.3f}, "
              f"anonymous memory {median_of(shell_runs, 'anon') / median_of(peer, 'anon'):.3f}, "
              f"PSS {median_of(shell_runs, 'memory') / median_of(peer, 'memory'):.3f}; "
              f"median of the rounds' own ratios: time {paired(shell_runs, peer, 'time'):.3f}, "
              f"anonymous memory {paired(shell_runs, peer, 'anon'):.3f}")
    print("  each run (ms): " + "; ".join(
        f"{side} " + " ".join(f"{r['time'] * 1000:.0f}" for r in results)
        for side, results in runs.items() if results))


def paired(shell_runs, peer_runs, key):
    """The median over the rounds of shell / peer (every round runs each side once; a failed run
    ends the benchmark)."""
    return statistics.median(a[key] / b[key] for a, b in zip(shell_runs, peer_runs))


def print_breakdown(results, steps):
    print("  breakdown from exec (median ms, min-max):")
    for label, _ in steps:
        values = sorted(r["steps"][label] for r in results if label in r["steps"])
        if values:
            print(f"    {label:<24}{ms(statistics.median(values))}   "
                  f"({values[0] * 1000:.0f}-{values[-1] * 1000:.0f})")
        else:
            print(f"    {label:<24}      - (not seen)")


def memory_line(results):
    return (f"anonymous memory {median_of(results, 'anon') / 1024:4.0f} MiB, "
            f"PSS {median_of(results, 'memory') / 1024:4.0f} MiB (median of {len(results)}, gateway left out)")


def print_idle(results, seconds, own, note):
    idle = [r["idle"] for r in results if "idle" in r]
    if idle:
        print(f"  idle CPU over {seconds:.0f} s on the page (median of {len(idle)}): "
              f"tree {statistics.median(i[0] for i in idle):.2f} %, "
              f"{own} {statistics.median(i[1] for i in idle):.2f} % {note}".rstrip())


if __name__ == "__main__":
    main()
