"""The start of the installed shell: the first boot-log lines, the boot window, a second start
handing over to the first, a failed boot, and a termination signal as an orderly quit."""

import os
import signal
import socket
import time
import unittest

import harness
from harness import NAME_TEXT, STATUS_TEXT, close, clusters

BOOT_BACKGROUND = (0xea, 0xeb, 0xec)
SPINNER_ARC = (0x2b, 0x6c, 0xb0)


class BootTest(harness.ShellCase):
    def replace_node(self, script):
        """Puts a shell script in place of the seeded node program."""
        node = os.path.join(self.profile.node_home, "bin", "node")
        os.remove(node)
        with open(node, "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(node, 0o755)

    def assert_boot_page_shown(self, window, name):
        """The boot page itself is painted, not only the window's background of the same colour:
        the product name, below it the status line with the spinner beside it."""
        screen, (x, y, width, height) = harness.painted_boot_page(
            self.x, window, os.path.join(self.artefacts, f"{name}.png"))
        x1, y1 = min(x + width, screen.width), min(y + height, screen.height)
        self.assertTrue(close(screen.pixel(x + 5, y + 5), BOOT_BACKGROUND, 6))
        name_rows = clusters(screen.rows_with(NAME_TEXT, x, x1, y, y1))
        self.assertTrue(name_rows, "no product name on the boot page")
        below_name = name_rows[-1][1] + 1
        # The name's anti-aliased edges come near the status colour: look below the name only.
        status_rows = clusters(screen.rows_with(STATUS_TEXT, x, x1, below_name, y1))
        spinner_rows = clusters(screen.rows_with(SPINNER_ARC, x, x1, below_name, y1))
        self.assertEqual(len(status_rows), 1, "one status line below the name")
        self.assertTrue(spinner_rows, "no spinner on the status line")
        # Centred in the window, the spinner beside the status text.
        centre = y + height // 2
        self.assertLess(abs((name_rows[0][0] + status_rows[0][1]) // 2 - centre), 60)
        self.assertLess(status_rows[0][2] - x, width // 2)
        self.assertLessEqual(status_rows[0][0] - 8, spinner_rows[0][0])
        self.assertGreaterEqual(status_rows[0][1] + 8, spinner_rows[-1][1])

    def test_free_port_gives_the_first_lines_and_the_boot_window(self):
        # A runtime that never reports ready keeps the boot window up.
        self.replace_node("exec sleep 600")
        shell = self.start_shell()
        port = shell.gateway_port
        shell.wait_for_log("^打开启动窗口$")
        lines = shell.boot_log()
        self.assertEqual(lines[:6], [
            "进程启动",
            "版本 2.0.0",
            f"程序 {harness.executable_path()}",
            f"工作目录 {self.profile.home}",
            f"检查端口 {port}",
            f"端口 {port} 可用",
        ])
        window = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid)
        _, _, width, height = self.x.window_geometry(window)
        self.assertEqual((width, height), (1320, 880))
        self.assert_boot_page_shown(window, "boot-window")
        # Compositing is off here (base_env): the page painted, and GTK never loaded the GLX
        # driver to probe its visuals.
        with open(f"/proc/{shell.pid}/maps") as f:
            self.assertNotIn("libGLX_mesa", f.read())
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


class WebProcessTest(harness.WindowCase):
    def web_processes(self, shell):
        return sorted(pid for pid in harness.process_tree(shell.pid)
                      if harness.process_name(pid).startswith("WebKitWebProces"))

    def test_the_main_window_runs_in_the_web_process_the_boot_window_started(self):
        # The gateway starts only once the gate file exists, so the boot window is up for a while.
        bin_dir = os.path.join(self.profile.node_home, "bin")
        os.rename(os.path.join(bin_dir, "node"), os.path.join(bin_dir, "node-real"))
        gate = os.path.join(self.tmp, "gate")
        with open(os.path.join(bin_dir, "node"), "w") as f:
            f.write("#!/bin/sh\ni=0\n"
                    f"while [ ! -e '{gate}' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
                    f"exec '{bin_dir}/node-real' \"$@\"\n")
        os.chmod(os.path.join(bin_dir, "node"), 0o755)
        shell = self.start_shell()
        window = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid)
        harness.painted_boot_page(self.x, window, os.path.join(self.artefacts, "boot-before-main.png"))
        before = self.web_processes(shell)
        self.assertEqual(len(before), 1, before)
        open(gate, "w").close()
        self.main = self.main_window(shell)
        self.wait_for_probe(shell, event="load", page="mode")
        # No second web process was started for the main window (it would have had to start before
        # the gateway's page could load), and the boot window's did not go with the boot window.
        self.assertEqual(self.web_processes(shell), before)


if __name__ == "__main__":
    unittest.main()
