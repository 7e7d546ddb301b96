"""Restart of the GTK platform layer: the exit event runs, the instance slot is given back, and
the same executable starts again in the same process with the same arguments."""

import unittest

import harness
from harness import probe_path


class RestartTest(harness.ShellCase):
    seed_node = False

    def test_restart_runs_exit_event_then_the_same_program(self):
        probe = self.start_process([probe_path(), "restart", "--keep", "中文 参数"])
        self.assertEqual(probe.wait(timeout=60), 0)
        lines = harness.output_lines(probe)
        pid = probe.pid
        args = '["restart","--keep","中文 参数"]'
        self.assertEqual(lines, [
            f"life 1 pid={pid} args={args}", "claimed", "event ready", "event exit",
            f"life 2 pid={pid} args={args}", "claimed", "event ready",
            "event exit-requested code=0", "event exit",
        ])


if __name__ == "__main__":
    unittest.main()
