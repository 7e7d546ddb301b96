"""The start of the installed shell: the first boot-log lines, the boot window, a second start
handing over to the first, a failed boot, and a termination signal as an orderly quit."""

import os
import signal
import socket
import time
import unittest

import harness


class BootTest(harness.ShellCase):
    def replace_node(self, script):
        """Puts a shell script in place of the seeded node program."""
        node = os.path.join(self.profile.node_home, "bin", "node")
        os.remove(node)
        with open(node, "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(node, 0o755)

    def test_free_port_gives_the_first_lines_and_the_boot_window(self):
        # A runtime that never reports ready keeps the boot window up.
        self.replace_node("exec sleep 600")
        shell = self.start_shell()
        port = shell.gateway_port
        shell.wait_for_log("^打开启动窗口$")
        lines = shell.boot_log()
        self.assertEqual(lines[:5], [
            "进程启动",
            f"程序 {harness.executable_path()}",
            f"工作目录 {self.profile.home}",
            f"检查端口 {port}",
            f"端口 {port} 可用",
        ])
        window = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid)
        _, _, width, height = self.x.window_geometry(window)
        self.assertEqual((width, height), (1320, 880))
        time.sleep(1.0)  # let the page paint before the picture
        self.screenshot("boot-window")
        # A termination signal is an orderly quit.
        shell.signal(signal.SIGTERM)
        self.assertEqual(shell.wait(), 0)

    def test_second_start_hands_over_and_ends(self):
        self.replace_node("exec sleep 600")
        first = self.start_shell()
        first.wait_for_log("^打开启动窗口$")
        window = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=first.pid)
        # Hide the boot window from the X server's view so that bringing it forward shows.
        self.x.run("xdotool", "windowunmap", "--sync", str(window))
        second = self.start_shell(gateway_port=first.gateway_port)
        self.assertEqual(second.wait(), 0)
        # The second start never reached the port check (our own gateway port would be held).
        log = first.boot_log()
        self.assertEqual(log.count("进程启动"), 2)
        self.assertEqual(log.count(f"检查端口 {first.gateway_port}"), 1)
        self.assertIn("已交给正在运行的实例", log)
        harness.wait_until(lambda: window in self.x.windows(pid=first.pid),
                           what="the boot window to be shown again")
        self.screenshot("boot-window-after-second-start")
        self.assertTrue(first.alive())

    def test_boot_failure_shows_the_fatal_dialog_and_ends_with_status_one(self):
        self.replace_node("echo 'node: cannot start' >&2\nexit 3")
        shell = self.start_shell()
        shell.wait_for_log("^打开启动窗口$")
        # The boot window may already be gone when we look: find the dialog by its window type.
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        time.sleep(0.3)
        self.screenshot("fatal-dialog")
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        self.assertEqual([w for w in self.x.windows(pid=shell.pid) if w != dialog], [],
                         "the boot window closes before the dialog shows")
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)


class FullBootTest(harness.ShellCase):
    def test_boot_reaches_the_main_window_and_a_signal_stops_the_gateway(self):
        shell = self.start_shell()
        shell.wait_for_log("^打开主窗口 ", timeout=90)
        shell.wait_for_log("^启动窗口已关闭$")
        self.x.wait_for_window(pid=shell.pid)
        time.sleep(1.0)
        self.screenshot("main-window")
        shell.signal(signal.SIGINT)
        self.assertEqual(shell.wait(), 0)
        # The exit event stopped the gateway: its port passes the preflight's own bind test again.
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", shell.gateway_port))
            s.listen()


if __name__ == "__main__":
    unittest.main()
