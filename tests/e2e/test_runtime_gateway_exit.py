"""A gateway that ends after the boot is restarted: a new token on the same port, the boot page
while it comes back, then the main window on the page it showed; at most three restarts in a
minute, then the fatal dialog with the gateway's last standard-error lines and status 1. The end is
seen from the process, not its output; a squatter on the port gets no token; a normal quit is still
0 with no dialog; and a shell killed with SIGKILL takes its gateway with it."""

import json
import os
import re
import signal
import time
import unittest
import urllib.request

import harness
from harness import WindowCase

GATEWAY_PROCESS = re.compile(r"^网关进程 (\d+)$")
DEMO = re.compile(r"演示应用 (http://127\.0\.0\.1:\d+)")
HOOKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gateway_hooks", "ends_on_signal.js")
ENDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gateway_hooks", "ends_after_ready.js")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def token_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        for item in f.read().split(b"\0"):
            if item.startswith(b"VANTORO_GATEWAY_TOKEN="):
                return item.split(b"=", 1)[1].decode()
    raise AssertionError("the gateway has no token in its environment")


class GatewayExitTest(WindowCase):
    def gateways(self, shell):
        """The pids of the gateways the shell started, in order."""
        return [int(m.group(1)) for line in shell.boot_log() if (m := GATEWAY_PROCESS.match(line))]

    def wait_for_gateway(self, shell, count):
        harness.wait_until(lambda: len(self.gateways(shell)) >= count, 60, what=f"gateway number {count}")
        return self.gateways(shell)[count - 1]

    def emit(self, shell, pid, line):
        request = urllib.request.Request(
            shell.gateway_base + "/local/debug/emit", method="POST", data=json.dumps({"line": line}).encode(),
            headers={"Content-Type": "application/json", "X-Vantoro-Token": token_of(pid)})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(answer.status, 200)

    def requests_after(self, shell, count):
        """Request-log entries after the first `count` (each gateway numbers its own from 1)."""
        return shell.requests()[count:]

    def test_a_killed_gateway_comes_back_on_the_page_it_showed_until_the_budget_is_spent(self):
        # The application comes from a navigate line, not from a mode request: a new gateway takes it
        # back because its settings name it as their default.
        shell = self.start_with_settings({"DefaultOrigin": "http://127.0.0.1:{demoPort}/",
                                          "Origins": [{"origin": "http://127.0.0.1:{demoPort}"}]})
        self.wait_for_probe(shell, event="load", page="demo-home")
        first = self.wait_for_gateway(shell, 1)
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)
        self.emit(shell, first, f"vantoro-navigate {demo}/list?page=3")
        self.wait_for_probe(shell, event="load", page="demo-list")
        old_token = token_of(first)

        seen = len(shell.requests())
        os.kill(first, signal.SIGKILL)
        second = self.wait_for_gateway(shell, 2)
        shell.wait_for_log("^网关已重新启动 " + re.escape(shell.gateway_base) + "$")
        # The same page again, through the new gateway, with its new token in the cookie.
        page = shell.wait_for_request(
            lambda e: e.get("server") == "gateway" and e.get("method") == "GET" and
            re.fullmatch(r"/list\?page=3&__vantoro=\d+", e.get("path", "")) and e in self.requests_after(shell, seen),
            what="the page it showed, again")
        self.assertTrue(page["tokenCookie"], page)
        self.wait_for_probe(shell, event="load", page="demo-list", count=2)
        new_token = token_of(second)
        self.assertNotEqual(new_token, old_token)
        with open(f"/proc/{second}/environ", "rb") as f:
            self.assertIn(f"VANTORO_GATEWAY_PORT={shell.gateway_port}".encode(), f.read().split(b"\0"))
        log = shell.boot_log()
        self.assertIn(f"网关进程 {first} 已退出（信号 9）", log)
        self.assertIn("重新启动网关（60 秒内第 1 次）", log)
        # The boot page was shown meanwhile: the shell's own page, loaded by the window.
        self.screenshot("restarted")

        # Two more restarts; the fourth end within the minute is the end of the shell.
        for count in (3, 4):
            os.kill(self.gateways(shell)[-1], signal.SIGKILL)
            self.wait_for_gateway(shell, count)
            shell.wait_for_log(f"重新启动网关（60 秒内第 {count - 1} 次）")
            harness.wait_until(lambda: shell.boot_log().count("网关已重新启动 " + shell.gateway_base) == count - 1,
                               60, what=f"restart number {count - 1}")
        last = self.gateways(shell)[-1]
        os.kill(last, signal.SIGKILL)
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        time.sleep(0.3)
        self.screenshot("gateway-gone")
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        log = shell.boot_log()
        self.assertEqual(len(self.gateways(shell)), 4, log)
        # The dialog's text is in the boot log: the message, then the gateway's last stderr lines.
        at = log.index("网关进程已退出")
        self.assertTrue(any(line.startswith("网关已监听 127.0.0.1:") for line in log[at + 1:]), log[at:])
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)

    def test_an_end_that_leaves_the_output_open_is_seen(self):
        shell = self.start_with_settings(NODE_OPTIONS=f'--require "{HOOKS}"')
        self.wait_for_probe(shell, event="render", page="mode")
        first = self.wait_for_gateway(shell, 1)
        # The gateway leaves a child holding its stdout and stderr, then exits.
        os.kill(first, signal.SIGUSR1)
        self.wait_for_gateway(shell, 2)
        shell.wait_for_log("^网关已重新启动 ")
        self.assertIn(f"网关进程 {first} 已退出（退出码 3）", shell.boot_log())
        self.wait_for_probe(shell, event="render", page="mode", count=2)
        shell.signal(signal.SIGINT)
        self.assertEqual(shell.wait(), 0)

    def test_a_squatter_on_the_port_gets_no_token(self):
        squat = os.path.join(self.tmp, "squatter")
        os.makedirs(squat)
        shell = self.start_with_settings(NODE_OPTIONS=f'--require "{HOOKS}"', VANTORO_E2E_SQUAT_DIR=squat)
        self.wait_for_probe(shell, event="render", page="mode")
        first = self.wait_for_gateway(shell, 1)
        token = token_of(first)
        # The gateway hands its port to a squatter and exits.
        os.kill(first, signal.SIGUSR2)
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        log = shell.boot_log()
        self.assertIn(f"网关端口 {shell.gateway_port} 已被其他程序占用，无法重新启动网关", log)
        self.assertEqual(len(self.gateways(shell)), 1, "no gateway is started on a port that is taken")
        self.assertNotIn("网关已重新启动 " + shell.gateway_base, log)
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)
        # Nothing the squatter was sent carries a token, old or new.
        received = self.received_by_squatter(squat)
        for entry in received:
            self.assertNotIn("x-vantoro-token", entry["headers"], entry)
            self.assertNotIn("vantoro_token", entry["headers"].get("cookie", ""), entry)
        self.assertNotIn(token, json.dumps(received))

    def received_by_squatter(self, squat):
        try:
            with open(os.path.join(squat, "requests.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def test_a_restarted_gateway_whose_port_another_program_holds_gets_no_token_sent(self):
        # The restarted gateway says it is ready, but a program that is not the gateway holds the
        # port: the shell sends nothing there and stops the new gateway.
        squat = os.path.join(self.tmp, "squatter")
        os.makedirs(squat)
        shell = self.start_with_settings(NODE_OPTIONS=f'--require "{HOOKS}"', VANTORO_E2E_SQUAT_DIR=squat,
                                         VANTORO_E2E_LIE_ON_RESTART="1")
        self.wait_for_probe(shell, event="render", page="mode")
        first = self.wait_for_gateway(shell, 1)
        os.kill(first, signal.SIGKILL)
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        log = shell.boot_log()
        self.assertIn(f"网关就绪 {shell.gateway_base}", log[log.index("重新启动网关（60 秒内第 1 次）"):])
        self.assertIn(f"网关端口 {shell.gateway_port} 另有程序在监听，没有把令牌交给它", log)
        self.assertNotIn("网关已重新启动 " + shell.gateway_base, log)
        second = self.gateways(shell)[1]
        harness.wait_until(lambda: not alive(second), 20, what="the lying gateway to be stopped")
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)
        self.assertTrue(os.path.exists(os.path.join(squat, "listening")), "the squatter never listened")
        for entry in self.received_by_squatter(squat):
            self.assertNotIn("x-vantoro-token", entry["headers"], entry)
            self.assertNotIn("vantoro_token", entry["headers"].get("cookie", ""), entry)

    def test_a_gateway_that_ends_on_its_own_is_taken_for_what_its_end_says(self):
        """Status 0 is the gateway's choice: the shell ends with it, status 0, a boot-log line, no
        restart. A crash right after the ready line, before the main window has shown the gateway's
        page, is a failed boot (the dialog, status 1) or a supervised restart, never a silent 0."""
        cases = [
            # (name, environment, ends by SIGHUP once the mode page shows, outcome)
            ("status 0 after the mode page", {}, True, "ends"),
            ("status 3 at 0 ms after ready", {"VANTORO_E2E_END_AFTER_READY": "0:3"}, False, "fails"),
            ("status 3 at 30 ms after ready, once", {"VANTORO_E2E_END_AFTER_READY": "30:3"}, False, "fails or restarts"),
            ("status 0 at 0 ms after ready", {"VANTORO_E2E_END_AFTER_READY": "0:0"}, False, "ends"),
        ]
        for name, env, by_hangup, outcome in cases:
            with self.subTest(name):
                skip = len(self.profile.boot_log()) if self._shells else 0
                once = os.path.join(self.tmp, f"once-{len(self._shells)}")
                os.makedirs(once)
                shell = self.start_shell(env={"NODE_OPTIONS": f'--require "{ENDS}"', "VANTORO_E2E_END_ONCE_DIR": once,
                                              **env})
                # The profile's boot log holds the earlier cases' shells too: this one's lines only.
                harness.wait_until(lambda: "进程启动" in shell.boot_log()[skip:], 30, what="the shell's start")
                mine = lambda: shell.boot_log()[skip:]
                harness.wait_until(lambda: any(GATEWAY_PROCESS.match(line) for line in mine()), 60, what="the gateway")
                first = next(int(m.group(1)) for line in mine() if (m := GATEWAY_PROCESS.match(line)))
                if by_hangup:
                    self.main = self.main_window(shell)
                    self.wait_for_probe(shell, event="render", page="mode")
                    os.kill(first, signal.SIGHUP)
                if outcome == "ends":
                    self.assertEqual(shell.wait(), 0)
                    log = mine()
                    self.assertIn(f"网关进程 {first} 已自行结束（退出码 0），橙川灵匣随之退出", log)
                    self.assertEqual(len([line for line in log if GATEWAY_PROCESS.match(line)]), 1, log)
                    self.assertFalse([line for line in log if line.startswith("重新启动网关")], log)
                    continue
                # Either the fatal dialog or the restart, whichever the end met; never a silent exit.
                def settled():
                    log = mine()
                    return (not shell.alive()) or "网关已重新启动 " + shell.gateway_base in log or \
                        any(line.startswith("网关进程已退出") for line in log)
                harness.wait_until(settled, 60, what="the shell to take the gateway's end")
                self.assertTrue(shell.alive(), f"the shell ended by itself: {mine()}")
                log = mine()
                if "网关已重新启动 " + shell.gateway_base in log:
                    self.assertNotEqual(outcome, "fails", log)
                    self.assertIn(f"网关进程 {first} 已退出（退出码 3）", log)
                    self.main = self.main_window(shell)
                    self.wait_for_probe(shell, event="render", page="mode")
                    shell.signal(signal.SIGINT)
                    self.assertEqual(shell.wait(), 0)
                    continue
                dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
                log = mine()
                at = next(i for i, line in enumerate(log) if line.startswith("网关进程已退出（退出码 3）："))
                # The dialog's text: the gateway's end, the failed request, then its last stderr lines.
                self.assertTrue(any(line.startswith("网关已监听 127.0.0.1:") for line in log[at + 1:]), log[at:])
                self.screenshot(f"ended-{len(self._shells)}")
                self.x.key(dialog, "Return")
                self.assertEqual(shell.wait(), 1)

    def test_a_restarted_gateway_is_told_the_application_with_its_own_pages_body(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        first = self.wait_for_gateway(shell, 1)
        self.settle()
        # The mode page's first button enters the demo application with the page's own pairs.
        button = self.first_mode_button()
        self.x.click(self.main, *button)
        chosen = shell.wait_for_request(lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode",
                                        what="the mode selection")
        self.wait_for_probe(shell, event="load", page="demo-home")
        self.assertEqual(set(chosen["body"]), {"name", "origin"}, chosen)

        seen = len(shell.requests())
        os.kill(first, signal.SIGKILL)
        self.wait_for_gateway(shell, 2)
        told = shell.wait_for_request(
            lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode" and e in self.requests_after(shell, seen),
            what="the restarted gateway told the application")
        # The very body the page's choice sent, not one the shell made up.
        self.assertEqual(told["body"], chosen["body"])
        self.wait_for_probe(shell, event="load", page="demo-home", count=2)
        shell.signal(signal.SIGINT)
        self.assertEqual(shell.wait(), 0)

    def test_a_normal_quit_still_ends_with_status_zero_and_no_dialog(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")
        shell.signal(signal.SIGINT)
        self.assertEqual(shell.wait(), 0)
        log = shell.boot_log()
        self.assertNotIn("网关进程已退出", log)
        self.assertFalse([line for line in log if line.startswith("重新启动网关")], log)

    def test_a_shell_killed_with_sigkill_takes_its_gateway_along(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")
        gateway = self.wait_for_gateway(shell, 1)
        shell.signal(signal.SIGKILL)
        self.assertEqual(shell.wait(), -signal.SIGKILL)
        harness.wait_until(lambda: not alive(gateway), 20, what="the gateway to end with the shell")
        # The next start finds the port free: no port dialog, the boot goes on.
        before = len(shell.boot_log())
        again = self.start_shell(gateway_port=shell.gateway_port)
        harness.wait_until(lambda: "启动窗口已关闭" in again.boot_log()[before:], 90, what="the second boot")
        later = again.boot_log()[before:]
        self.assertIn(f"端口 {shell.gateway_port} 可用", later)
        self.assertNotIn(f"端口 {shell.gateway_port} 已被占用", later)
        again.signal(signal.SIGINT)
        self.assertEqual(again.wait(), 0)


if __name__ == "__main__":
    unittest.main()
