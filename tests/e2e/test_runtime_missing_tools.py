"""A tool the shell needs that is missing from the system is named as missing: without lsof on the
search path a restarted gateway gets no token (nobody can tell who holds its port), and the boot
log and the dialog say that lsof is missing instead of blaming a program that does not exist."""

import os
import re
import shutil
import signal
import unittest

import harness
from harness import WindowCase

GATEWAY_PROCESS = re.compile(r"^网关进程 (\d+)$")


class MissingToolTest(WindowCase):
    def path_without(self, tool):
        """A search path with every program of the system's but `tool`."""
        folder = os.path.join(self.tmp, f"path-without-{tool}")
        os.makedirs(folder)
        for source in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
            if not os.path.isdir(source):
                continue
            for name in os.listdir(source):
                target = os.path.join(folder, name)
                if name != tool and not os.path.lexists(target):
                    os.symlink(os.path.join(source, name), target)
        self.assertIsNone(shutil.which(tool, path=folder))
        return folder

    def test_a_restart_without_lsof_says_that_lsof_is_missing(self):
        shell = self.start_with_settings(PATH=self.path_without("lsof"))
        self.wait_for_probe(shell, event="render", page="mode")
        first = int(GATEWAY_PROCESS.match(shell.wait_for_log(GATEWAY_PROCESS.pattern)).group(1))
        os.kill(first, signal.SIGKILL)
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        log = shell.boot_log()
        self.assertTrue([line for line in log if line.startswith("找不到 lsof") or "找不到 lsof" in line], log)
        self.assertFalse([line for line in log if "另有程序在监听" in line], log)
        self.assertNotIn("网关已重新启动 " + shell.gateway_base, log)
        self.screenshot("missing-lsof")
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)


if __name__ == "__main__":
    unittest.main()
