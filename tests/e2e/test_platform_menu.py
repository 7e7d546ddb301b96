"""The application menu of the GTK platform layer: shortcuts in the accelerator syntax (with the
usual variants of Plus, Minus and digits) reach the handler once each, in a window created after
the menu was set; the developer tools toggle; the standard quit and close items take the exit
paths."""

import re
import signal
import unittest

import harness
from harness import probe_path

PLAIN_LOADED = r"^load finished vantoro://vantoro\.localhost/plain\.html$"


class MenuTest(harness.ShellCase):
    seed_node = False

    def start_menu_probe(self, *flags):
        probe = self.start_process([probe_path(), "menu", *flags])
        harness.wait_for_output(probe, PLAIN_LOADED)
        window = self.x.wait_for_window("^探针窗口$", pid=probe.pid)
        return probe, window

    def press(self, probe, window, keys, expected):
        """Presses `keys` in the window and waits for the line `expected`."""
        before = len(harness.output_lines(probe))
        self.x.key(window, keys)
        harness.wait_for_output(probe, "^" + re.escape(expected) + "$", after=before)

    def menu_lines_of(self, probe, window, keys, expected):
        """The handler calls that `keys` caused. A marker shortcut (Ctrl+R) pressed afterwards
        is waited for, so a second call from the same key press would show up before it."""
        before = len(harness.output_lines(probe))
        self.press(probe, window, keys, expected)
        self.press(probe, window, "ctrl+r", "menu reload")
        lines = [line for line in harness.output_lines(probe)[before:] if line.startswith("menu ")]
        self.assertEqual(lines[-1], "menu reload")
        return lines[:-1]

    def test_shortcuts_reach_the_handler_once(self):
        probe, window = self.start_menu_probe()
        self.screenshot("menu-bar")
        cases = [
            ("ctrl+r", "reload"),
            ("ctrl+0", "zoom-reset"),
            ("ctrl+KP_0", "zoom-reset"),
            ("ctrl+plus", "zoom-in"),
            ("ctrl+equal", "zoom-in"),
            ("ctrl+KP_Add", "zoom-in"),
            ("ctrl+minus", "zoom-out"),
            ("ctrl+KP_Subtract", "zoom-out"),
        ]
        for keys, item in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.menu_lines_of(probe, window, keys, f"menu {item}"),
                                 [f"menu {item}"])

        # Ctrl+Alt+I opens the developer tools (their own window), pressed again closes them.
        known = self.x.windows(pid=probe.pid)
        self.press(probe, window, "ctrl+alt+i", "devtools opening")
        inspector = self.x.wait_for_new_window(known, pid=probe.pid)
        self.screenshot("devtools")
        self.press(probe, window, "ctrl+alt+i", "devtools closing")
        harness.wait_until(lambda: inspector not in self.x.windows(pid=probe.pid), 30,
                           what="the developer tools to close")

        # The standard quit item (Ctrl+Q): exit requested with code 0, the exit event, status 0.
        self.x.key(window, "ctrl+q")
        self.assertEqual(probe.wait(timeout=30), 0)
        self.assertEqual(harness.output_lines(probe)[-2:],
                         ["event exit-requested code=0", "event exit"])

    def test_closing_the_last_window_can_be_prevented(self):
        probe, window = self.start_menu_probe("--prevent")
        # The standard close item (Ctrl+W) closes the window like the user would.
        self.x.key(window, "ctrl+w")
        harness.wait_for_output(probe, r"^event exit-requested code=none$")
        self.assertEqual(harness.output_lines(probe)[-3:],
                         ["window close-requested", "window destroyed",
                          "event exit-requested code=none"])
        self.x.wait_for_no_window("^探针窗口$", pid=probe.pid)
        # Refused: still running without windows. A request with a code cannot be refused.
        self.assertIsNone(probe.poll())
        probe.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait(timeout=30), 0)
        lines = harness.output_lines(probe)
        self.assertEqual(lines[-2:], ["event exit-requested code=0", "event exit"])
        self.assertEqual(lines.count("event exit"), 1)


if __name__ == "__main__":
    unittest.main()
