#!/usr/bin/env python3
"""Start-up benchmark of the main window (not a test).

Measures, for the installed shell, the time from process start until the gateway's start page has
loaded in the main window, and the total memory (PSS) of the shell with its web processes once the
page is shown (the gateway itself is left out on both sides). The peer, in the same run, same Xvfb and
same environment: the same reference gateway started alone and its ready line awaited, then the same
start page opened in Debian's Chromium in app mode (the token cookie is put into Chromium's store
over its DevTools pipe before the page is opened, as the shell does before its first navigation).

"Loaded" is the moment the page's first script reports in (its probe request reaches the gateway's
request log) on both sides. Prints medians and the ratios shell / Chromium.

    python3 bench/window_start_bench.py [--runs N] [--bundle PATH]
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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def children_map():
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
    return kids


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def tree(root, skip=lambda pid: False):
    kids = children_map()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if skip(pid):
            continue
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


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


class Run:
    def __init__(self, bundle):
        self.bundle = bundle
        self.reaper = harness.ProcessReaper()
        self.tmp = tempfile.mkdtemp(prefix="vantoro-bench-")
        self.display = harness.Display(self.reaper)
        self.profile = harness.Profile(os.path.join(self.tmp, "profile"))

    def close(self):
        self.reaper.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        env = harness.base_env(self.display, self.profile)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def shell(self):
        log = os.path.join(self.tmp, "shell-requests.jsonl")
        env = self.env(VANTORO_GATEWAY_PORT=harness.free_port(), VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log)
        exe = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        start = time.monotonic()
        proc = self.reaper.popen([exe], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL, cwd=self.profile.home)
        wait_for_load_probe(log, "mode")
        elapsed = time.monotonic() - start
        time.sleep(1.5)  # shown and settled
        memory = pss_kib(tree(proc.pid, skip=lambda pid: comm(pid) == "node"))
        return elapsed, memory

    def chromium(self, chromium):
        log = os.path.join(self.tmp, "chromium-requests.jsonl")
        port = harness.free_port()
        token = secrets.token_hex(32)
        env = self.env(VANTORO_GATEWAY_PORT=port, VANTORO_DEMO_PORT=harness.free_port(),
                       VANTORO_GATEWAY_REQUEST_LOG=log, VANTORO_GATEWAY_TOKEN=token,
                       VANTORO_PACKAGED="1")
        cli = os.path.join(self.bundle, "Contents", "Resources", "gateway", "main", "cli.js")
        start = time.monotonic()
        gateway = self.reaper.popen([shutil.which("node"), cli], env, stdout=subprocess.PIPE,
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
        browser = self.reaper.popen(
            [chromium, *(["--no-sandbox"] if os.geteuid() == 0 else []),
             "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-quic",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={profile_dir}", "--app=about:blank"],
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
        devtools.call("Page.navigate", {"url": base + "/local/mode"}, session=session)
        wait_for_load_probe(log, "mode")
        elapsed = time.monotonic() - start
        time.sleep(1.5)
        memory = pss_kib(tree(browser.pid))
        devtools.close()
        return elapsed, memory


class DevTools:
    def __init__(self, write_fd, read_fd):
        self.w = os.fdopen(write_fd, "wb", buffering=0)
        self.r = os.fdopen(read_fd, "rb", buffering=0)
        self.next_id = 0
        self.pending = b""

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.w.write(json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = self.r.read(65536)
                if not chunk:
                    raise RuntimeError("Chromium closed its DevTools pipe")
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def close(self):
        self.w.close()
        self.r.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bundle", default=harness.bundle_path())
    args = parser.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")

    shell_times, shell_mem, peer_times, peer_mem = [], [], [], []
    for _ in range(args.runs):
        for side in ("shell", "chromium"):
            if side == "chromium" and not chromium:
                continue
            run = Run(args.bundle)
            try:
                if side == "shell":
                    t, m = run.shell()
                    shell_times.append(t)
                    shell_mem.append(m)
                else:
                    t, m = run.chromium(chromium)
                    peer_times.append(t)
                    peer_mem.append(m)
            finally:
                run.close()

    st, sm = statistics.median(shell_times), statistics.median(shell_mem)
    print(f"shell:    start to start page loaded {st * 1000:7.0f} ms, "
          f"PSS of shell and web processes {sm / 1024:6.0f} MiB (median of {len(shell_times)})")
    if not chromium:
        print("chromium: not installed here; no ratio (install Debian's chromium to compare)")
        return
    pt, pm = statistics.median(peer_times), statistics.median(peer_mem)
    print(f"chromium: gateway start to start page loaded {pt * 1000:7.0f} ms, "
          f"PSS of Chromium {pm / 1024:6.0f} MiB (median of {len(peer_times)})")
    print(f"ratio shell / chromium: time {st / pt:.2f}, memory {sm / pm:.2f}")


if __name__ == "__main__":
    main()
