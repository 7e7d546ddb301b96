"""A gateway that dies after the boot: the shell tells the user, with the gateway's last standard-error
lines, and ends with status 1, as after a failed boot."""

import os
import re
import signal
import time
import unittest

import harness
from harness import WindowCase

GATEWAY_PROCESS = re.compile(r"网关进程 (\d+)")


class GatewayExitTest(WindowCase):
    def test_a_gateway_killed_under_the_main_window_ends_the_shell_with_the_fatal_dialog(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")
        pid = int(GATEWAY_PROCESS.search(shell.wait_for_log(GATEWAY_PROCESS.pattern)).group(1))
        os.kill(pid, signal.SIGKILL)

        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        time.sleep(0.3)
        self.screenshot("gateway-gone")
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        # The dialog's text is in the boot log: the message, then the gateway's last stderr lines.
        log = shell.boot_log()
        at = log.index("网关进程已退出")
        self.assertTrue(any(line.startswith("网关已监听 127.0.0.1:") for line in log[at + 1:]), log[at:])
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)

    def test_a_normal_quit_still_ends_with_status_zero_and_no_dialog(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")
        shell.signal(signal.SIGINT)
        self.assertEqual(shell.wait(), 0)
        self.assertNotIn("网关进程已退出", shell.boot_log())


if __name__ == "__main__":
    unittest.main()
