"""The boot sequence of the installed shell with its reference gateway and a seeded node home: the
boot log up to the main window, the gateway's command line, working folder and environment, its
stop at quit, and a gateway that reports an error marker."""

import os
import re
import signal
import time
import unittest

import harness


def gateway_alive(pid):
    """True while the process exists and has not ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z"


class RuntimeBootTest(harness.ShellCase):
    def resources(self):
        return os.path.realpath(os.path.join(harness.bundle_path(), "Contents", "Resources"))

    def test_boot_log_sequence_gateway_environment_and_stop_at_quit(self):
        shell = self.start_shell(env={"VANTORO_GATEWAY_TOKEN": "inherited-and-replaced",
                                      "VANTORO_PACKAGED": None})
        base = shell.gateway_base
        shell.wait_for_log(f"^打开主窗口 {re.escape(base)}$", timeout=90)
        log = shell.boot_log()
        node = os.path.join(self.profile.node_home, "bin", "node")
        script = os.path.join(self.resources(), "gateway", "main", "cli.js")
        pid_line = next(line for line in log if line.startswith("网关进程 "))
        pid = int(pid_line.split(" ", 1)[1])
        expected = [
            "开始初始化",
            f"Node 目录 {self.profile.node_home}",
            f"已安装 Node {harness.NODE_VERSION} {node}",
            f"启动网关 {node} {script}",
            f"网关工作目录 {os.path.dirname(script)}",
            pid_line,
            "等待网关就绪",
            f"网关就绪 {base}",
            f"打开主窗口 {base}",
        ]
        # In this order, with the gateway's own stderr lines ("网关 ...") in between.
        positions = [log.index(line) for line in expected]
        self.assertEqual(positions, sorted(positions), log)
        self.assertFalse(any(line.startswith("未安装 Node") for line in log))

        # The gateway's command line, working folder and environment.
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual([a.decode() for a in argv[1:]], [script])
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), os.path.dirname(script))
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if b"=" in item)
        token = env["VANTORO_GATEWAY_TOKEN"]
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        self.assertEqual(env["VANTORO_PACKAGED"], "1")
        self.assertEqual(env["VANTORO_GATEWAY_PORT"], str(shell.gateway_port))
        # The GL switches the shell sets for itself (compositing is off here) are not the gateway's.
        self.assertNotIn("GDK_GL", env)
        self.assertNotIn("WEBKIT_DISABLE_DMABUF_RENDERER", env)
        # The token goes to the gateway only: not to the boot log, not to standard error.
        with open(self.profile.boot_log_path, encoding="utf-8") as f:
            self.assertNotIn(token, f.read())
        self.assertNotIn(token, shell.stderr())

        self.x.wait_for_window(pid=shell.pid)
        time.sleep(1.0)
        self.screenshot("main-window")
        self.assertTrue(gateway_alive(pid))
        shell.signal(signal.SIGTERM)
        self.assertEqual(shell.wait(), 0)
        harness.wait_until(lambda: not gateway_alive(pid), timeout=10, what="the gateway to end")

    def test_inherited_packaged_value_passes_unchanged(self):
        shell = self.start_shell(env={"VANTORO_PACKAGED": "kept-as-is"})
        shell.wait_for_log("^网关就绪 ", timeout=90)
        pid_line = next(line for line in shell.boot_log() if line.startswith("网关进程 "))
        pid = int(pid_line.split(" ", 1)[1])
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if b"=" in item)
        self.assertEqual(env["VANTORO_PACKAGED"], "kept-as-is")
        shell.signal(signal.SIGTERM)
        self.assertEqual(shell.wait(), 0)

    def test_error_marker_gives_the_fatal_dialog_with_the_stderr_tail(self):
        message = '模拟的启动失败 "引号" \\ 反斜杠'
        shell = self.start_shell(env={"VANTORO_GATEWAY_FAKE_ERROR": message})
        shell.wait_for_log("^打开启动窗口$")
        # The boot window may already be gone when we look: find the dialog by its window type.
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        time.sleep(0.3)
        self.screenshot("fatal-dialog")
        log = shell.boot_log()
        self.assertIn(f"网关错误 {message}", log)
        self.assertFalse(any(line.startswith("网关就绪") for line in log))
        # The fatal report: the message, then the gateway's stderr lines that the stderr pump had
        # read by then, oldest first, each on a line of its own.
        tail = ["网关模拟启动失败（第一行）", "网关模拟启动失败（第二行）"]
        start = max(i for i, line in enumerate(log) if line == message)
        after = log[start + 1:start + 1 + len(tail)]
        shown = [line for line in after if line in tail]
        self.assertEqual(shown, tail[:len(shown)], log)
        for line in tail:
            self.assertIn(f"网关 {line}", log)
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)


if __name__ == "__main__":
    unittest.main()
