"""The single-instance slot and the orderly end of the GTK platform layer: a second start hands
its arguments and working directory to the running instance (and, with no window open, counts as
a reopen), a slot left by a killed instance is taken over, and the termination signals end the
loop through the exit event with status 0."""

import os
import signal
import socket
import unittest

import harness
from harness import probe_path

IDENTIFIER = "com.corvinade.probe-instance"


class InstanceTest(harness.ShellCase):
    seed_node = False

    @property
    def socket_path(self):
        return os.path.join(self.profile.data_home, IDENTIFIER, "instance.sock")

    def start_first(self):
        first = self.start_process([probe_path(), "instance", IDENTIFIER])
        harness.wait_for_output(first, r"^event ready$")
        self.assertEqual(harness.output_lines(first)[0], "claimed")
        return first

    def hand_over(self, *args, cwd=None):
        second = self.start_process([probe_path(), "instance", IDENTIFIER, *args], cwd=cwd)
        self.assertEqual(second.wait(timeout=60), 0)
        self.assertEqual(harness.output_lines(second), ["handed-over"])

    def test_second_start_hands_over_and_reopens(self):
        first = self.start_first()
        self.assertTrue(os.path.exists(self.socket_path))
        workdir = os.path.join(self.tmp, "另一个 目录")
        os.makedirs(workdir)

        self.hand_over("--flag", "中文 参数", 'quote"d', cwd=workdir)
        line = harness.wait_for_output(first, r"^second ")
        self.assertEqual(line, 'second args=["--flag","中文 参数","quote\\"d"] cwd=' + workdir)
        # No window is open: the same start also arrives as a reopen, after the hand-over, on the
        # main thread.
        lines = harness.output_lines(first)
        reopen = harness.wait_for_output(first, r"^event reopen", after=lines.index(line))
        self.assertEqual(reopen, "event reopen")

        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=30), 0)
        lines = harness.output_lines(first)
        self.assertEqual(lines[-2:], ["event exit-requested code=0", "event exit"])
        self.assertEqual(lines.count("event exit"), 1)
        # The slot is given back on the way out.
        self.assertFalse(os.path.exists(self.socket_path))

    def test_slot_of_a_killed_instance_is_taken_over(self):
        crashed = self.start_first()
        crashed.send_signal(signal.SIGKILL)
        crashed.wait(timeout=30)
        self.assertTrue(os.path.exists(self.socket_path), "a killed instance leaves its socket")

        heir = self.start_first()
        self.hand_over("again")
        self.assertEqual(harness.wait_for_output(heir, r"^second "),
                         'second args=["again"] cwd=' + self.profile.home)

    def test_held_open_connections_keep_threads_bounded(self):
        first = self.start_first()

        def threads():
            return len(os.listdir(f"/proc/{first.pid}/task"))

        before = threads()
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(2000):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(self.socket_path)
            except (BlockingIOError, ConnectionRefusedError):
                s.close()
                continue
            held.append(s)
        self.assertGreater(len(held), 10)
        during = threads()
        # A second start still gets through once the held connections have run out of time.
        self.hand_over("behind", "the", "held")
        self.assertEqual(harness.wait_for_output(first, r"^second ", timeout=60),
                         'second args=["behind","the","held"] cwd=' + self.profile.home)
        after = threads()
        print(f"threads of the first instance: {before} before, {during} with {len(held)} "
              f"connections held, {after} after the hand-over")
        self.assertLessEqual(during, before + 1)
        self.assertLessEqual(after, before + 1)

    def test_termination_signals_end_through_the_exit_event(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                first = self.start_first()
                first.send_signal(sig)
                self.assertEqual(first.wait(timeout=30), 0)
                self.assertEqual(harness.output_lines(first)[-2:],
                                 ["event exit-requested code=0", "event exit"])


if __name__ == "__main__":
    unittest.main()
