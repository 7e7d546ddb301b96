"""A gateway that floods its standard output with control lines or its standard error with log
lines: the shell's memory and thread count stay under a ceiling while the flood runs, every line
that must be acted on still is (the last navigate line takes effect), and the boot log stays
within its two files. A gateway that writes with blocking writes (as Node does on a pipe) is never
held up by its own chatter, nor by a blank navigate line whose settings request it must answer."""

import json
import os
import re
import threading
import time
import unittest
import urllib.request

import harness
from harness import WindowCase

DEMO = re.compile(r"演示应用 (http://127\.0\.0\.1:\d+)")

# Ceilings for the shell process itself (the web content runs in WebKit's own processes). The
# navigate flood writes 2000 lines of 128 KiB, 250 MiB in all, faster than the shell acts on them:
# an unbounded line channel holds most of that at once, while the bounded one holds at most 4 MiB.
# So the shell's peak may grow by far less than the flood above its idle size. Measured: the bounded
# channel grows the shell by about 22 MiB on a quiet machine and up to 121 MiB on two busy cores (the
# allocator keeps freed arenas around), an unbounded one by about 266 MiB; the ceiling sits between.
NAVIGATE_LINES = 2000
NAVIGATE_PAD = 128 * 1024
MEMORY_GROWTH_CEILING_KIB = 160 * 1024
EXTRA_THREADS = 8
LOG_LIMIT = 4 << 20  # the boot log's rotation size


def proc_status(pid):
    """VmHWM and VmRSS (KiB) and Threads of a live process."""
    out = {}
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS", "Threads"):
                out[key] = int(value.split()[0])
    return out


class FloodTest(WindowCase):
    def flood(self, shell, body, timeout=240):
        """POSTs a debug flood on a thread of its own; gives the thread and a dict for the answer."""
        token = self.gateway_token(shell)
        answer = {}

        def send():
            request = urllib.request.Request(
                shell.gateway_base + "/local/debug/flood", method="POST",
                data=json.dumps(body).encode(),
                headers={"Content-Type": "application/json", "X-Vantoro-Token": token})
            try:
                with urllib.request.urlopen(request, timeout=timeout) as got:
                    answer["status"] = got.status
                    answer["body"] = json.loads(got.read())
            except Exception as e:  # reported by the test below
                answer["error"] = repr(e)

        thread = threading.Thread(target=send, daemon=True)
        thread.start()
        return thread, answer

    def watch(self, shell, thread, done, limit=240):
        """Samples the shell's status until the flood request has been answered and `done()` holds
        (the shell has worked through the lines); gives the highest values seen."""
        most = {"VmRSS": 0, "Threads": 0}
        deadline = time.monotonic() + limit
        while thread.is_alive() or not done():
            self.assertTrue(shell.alive(), "the shell ended during the flood")
            self.assertLess(time.monotonic(), deadline, "the flood was not worked through in time")
            status = proc_status(shell.pid)
            for key in most:
                most[key] = max(most[key], status[key])
            time.sleep(0.1)
        return most

    def gateway_get_seen(self, shell, pattern, after):
        rx = re.compile(pattern)
        return lambda: any(e.get("server") == "gateway" and e.get("method") == "GET" and
                           e.get("seq", 0) > after and rx.fullmatch(e.get("path", ""))
                           for e in shell.requests())

    def test_control_line_and_stderr_floods_stay_bounded(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)
        idle = proc_status(shell.pid)

        # A million refresh lines, then twenty thousand navigate lines and the one that must win.
        before = self.last_seq(shell)
        started = time.monotonic()
        thread, answer = self.flood(shell, {"line": "vantoro-refresh", "count": 1000000,
                                            "last": f"vantoro-navigate {demo}/list?page=1"})
        most = self.watch(shell, thread, self.gateway_get_seen(shell, r"/list\?page=1&__vantoro=\d+", before))
        refresh_seconds = time.monotonic() - started
        self.assertEqual(answer.get("status"), 200, answer)
        before = self.last_seq(shell)
        started = time.monotonic()
        pad = "p" * NAVIGATE_PAD  # in the fragment: the shell carries it, no request does
        # Two lines taking turns: the same line again would merge into the one still unread.
        thread, answer = self.flood(shell, {"line": f"vantoro-navigate {demo}/about#{pad}",
                                            "also": f"vantoro-navigate {demo}/about?b#{pad}",
                                            "count": NAVIGATE_LINES,
                                            "last": f"vantoro-navigate {demo}/list?page=777"})
        during = self.watch(shell, thread, self.gateway_get_seen(shell, r"/list\?page=777&__vantoro=\d+", before))
        navigate_seconds = time.monotonic() - started
        self.assertEqual(answer.get("status"), 200, answer)
        for key in most:
            most[key] = max(most[key], during[key])
        self.wait_for_probe(shell, event="load", page="demo-list")

        # Three boot logs' worth of stderr lines, then one that must be logged last.
        log_dir = os.path.dirname(self.profile.boot_log_path)
        noise = "噪声 " + "x" * 90
        started = time.monotonic()
        thread, answer = self.flood(shell, {"line": noise, "count": 3 * LOG_LIMIT // 100,
                                            "stream": "stderr", "last": "洪水结束"})
        logged = lambda: any(line == "网关 洪水结束" for line in shell.boot_log()[-5:])
        during = self.watch(shell, thread, logged)
        stderr_seconds = time.monotonic() - started
        self.assertEqual(answer.get("status"), 200, answer)
        for key in most:
            most[key] = max(most[key], during[key])
        sizes = [os.path.getsize(os.path.join(log_dir, name)) for name in ("boot.log", "boot.log.1")]

        hwm = proc_status(shell.pid)["VmHWM"]
        print(f"\nidle: VmRSS {idle['VmRSS']} KiB, VmHWM {idle['VmHWM']} KiB, {idle['Threads']} threads; "
              f"during the floods: VmRSS up to {most['VmRSS']} KiB, VmHWM {hwm} KiB, up to "
              f"{most['Threads']} threads; 1,000,001 control lines in {refresh_seconds:.1f} s, "
              f"{NAVIGATE_LINES + 1} navigate lines of {NAVIGATE_PAD // 1024} KiB in "
              f"{navigate_seconds:.1f} s, {3 * LOG_LIMIT // 100 + 1} stderr lines in "
              f"{stderr_seconds:.1f} s; boot.log {sizes[0]} B, boot.log.1 {sizes[1]} B")
        self.assertLess(hwm - idle["VmHWM"], MEMORY_GROWTH_CEILING_KIB)
        self.assertLessEqual(most["Threads"], idle["Threads"] + EXTRA_THREADS)
        self.assertLessEqual(sizes[0], LOG_LIMIT)
        self.assertLessEqual(sizes[1], LOG_LIMIT + 4096)
        self.assertTrue(shell.alive())


    def test_a_blocking_writer_is_never_held_by_its_own_output(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)
        loads = len(self.probes(shell, event="load", page="mode"))

        # A blank navigate (its settings request waits on this very gateway), then 3000 log lines
        # written in the same go with blocking writes: the gateway does nothing else, answers no
        # request, until the shell has read them all; it answers the flood once they are written.
        started = time.monotonic()
        thread, answer = self.flood(shell, {"first": "vantoro-navigate ", "line": "日志 " + "x" * 100,
                                            "count": 3000, "blocking": True}, timeout=30)
        self.watch(shell, thread, lambda: len(self.probes(shell, event="load", page="mode")) > loads,
                   limit=30)
        chatter_seconds = time.monotonic() - started
        self.assertEqual(answer.get("status"), 200, answer)

        # Twenty thousand blank navigates, then an application page.
        before = self.last_seq(shell)
        started = time.monotonic()
        thread, answer = self.flood(shell, {"line": "vantoro-navigate ", "count": 20000,
                                            "last": f"vantoro-navigate {demo}/list?page=3",
                                            "blocking": True}, timeout=30)
        self.watch(shell, thread, self.gateway_get_seen(shell, r"/list\?page=3&__vantoro=\d+", before),
                   limit=30)
        blank_seconds = time.monotonic() - started
        self.assertEqual(answer.get("status"), 200, answer)
        self.wait_for_probe(shell, event="load", page="demo-list")
        settings = [e for e in shell.requests() if e.get("seq", 0) > before and
                    e.get("path") == "/local/settings"]
        print(f"\nblank navigate + 3000 log lines, mode page shown: {chatter_seconds:.2f} s; "
              f"20,000 blank navigates + one application page: {blank_seconds:.2f} s, "
              f"{len(settings)} settings requests", flush=True)
        log = shell.boot_log()
        self.assertIn("网关输出 日志 " + "x" * 100, log)
        self.assertLess(sum(line.startswith("网关输出 ") for line in log), 3000)
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
