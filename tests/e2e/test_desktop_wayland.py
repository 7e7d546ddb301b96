"""The installed shell as a native Wayland client, in a headless sway session as an unprivileged
user (wayland_session.py), with GDK_BACKEND=wayland and no X display: the boot window paints its
page, the main window then shows the gateway's page, both carry the application id of the launcher
entry, the folder chooser opens over the main window and answers when the compositor closes it, and
a second start hands over to the first and ends."""

import os
import unittest

import harness
import wayland_session
from harness import ORANGE, close


class WaylandTest(wayland_session.WaylandCase):
    def gate_node(self):
        """Puts a gate in front of the node program: the gateway starts only once the file whose
        path is returned exists (after at most two minutes in any case)."""
        bin_dir = os.path.join(self.profile.node_home, "bin")
        os.rename(os.path.join(bin_dir, "node"), os.path.join(bin_dir, "node-real"))
        gate = os.path.join(self.tmp, "gate")
        with open(os.path.join(bin_dir, "node"), "w") as f:
            f.write("#!/bin/sh\n"
                    "i=0\n"
                    f"while [ ! -e '{gate}' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
                    f"exec '{bin_dir}/node-real' \"$@\"\n")
        os.chmod(os.path.join(bin_dir, "node"), 0o755)
        wayland_session.hand_over(bin_dir, self.session_user)
        return gate

    def assert_native(self, window, title):
        node = self.x.view(window)
        self.assertIsNotNone(node, f"window {window} left sway's tree")
        self.assertEqual(node.get("shell"), "xdg_shell", node)
        self.assertEqual(node.get("app_id"), harness.IDENTIFIER, node)
        self.assertRegex(node.get("name") or "", title)
        return node

    def test_boot_main_window_dialog_and_second_start_on_wayland(self):
        gate = self.gate_node()
        shell = self.start_shell()
        with open(f"/proc/{shell.pid}/environ", "rb") as f:
            names = [item.split(b"=", 1)[0] for item in f.read().split(b"\0")]
        self.assertNotIn(b"DISPLAY", names, "an X display to fall back to")
        self.assertIn(b"WAYLAND_DISPLAY", names)
        shell.wait_for_log("^打开启动窗口$")

        # The boot window: a native toplevel with the entry's id, its page painted.
        boot = self.x.wait_for_window(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        self.assert_native(boot, f"^{harness.PRODUCT}$")
        screen, (x, y, width, height) = harness.painted_boot_page(
            self.x, boot, os.path.join(self.artefacts, "boot-window.png"))
        x1, y1 = min(x + width, screen.width), min(y + height, screen.height)
        names = harness.clusters(screen.rows_with(harness.NAME_TEXT, x, x1, y, y1))
        self.assertTrue(names, "the boot page's product name is not painted")
        self.assertTrue(screen.rows_with(harness.STATUS_TEXT, x, x1, names[-1][1] + 1, y1),
                        "the boot page's status line is not painted")

        # The main window replaces it and shows the gateway's mode page.
        with open(gate, "w"):
            pass
        main = self.main_window(shell)
        self.assertEqual(self.x.windows(pid=shell.pid), [main], "the boot window is still there")
        self.assert_native(main, harness.PRODUCT)
        self.wait_for_probe(shell, event="render", page="mode")

        def orange(screen):
            gx, gy, gw, gh = self.x.window_geometry(main)
            return [p for p in screen.runs(ORANGE, gx, gx + gw, gy, gy + gh, 4)]

        screen, found = self.screen_showing("main-window", orange)
        self.assertTrue(found, "the gateway's page is not painted in the main window")

        # A dialog: the folder chooser, a native toplevel of its own over the main window,
        # answered as dismissed when the compositor closes it.
        self.emit(shell, "vantoro-pick-dir wl-1")
        chooser = self.x.wait_for_new_window([main], name="^选择工作目录$", pid=shell.pid)
        node = self.assert_native(chooser, "^选择工作目录$")
        self.assertEqual(node.get("type"), "floating_con", "a dialog floats over its window")
        self.screenshot("folder-chooser")
        self.x.close_window(chooser)
        answer = harness.wait_until(
            lambda: [e for e in shell.requests() if e.get("path") == "/local/workspace/picked"
                     and e.get("method") == "POST"], 30, what="the chooser's answer")
        self.assertEqual(answer[0]["body"], {"id": "wl-1", "path": ""})
        harness.wait_until(lambda: self.x.windows(pid=shell.pid) == [main], 30,
                           what="the chooser to close")

        # A second start hands over to this one and ends; no second window appears.
        second = self.start_shell(gateway_port=shell.gateway_port)
        self.assertEqual(second.wait(), 0)
        self.assertIn("已交给正在运行的实例", shell.boot_log())
        self.assertTrue(shell.alive())
        self.assertEqual(self.x.windows(pid=shell.pid), [main])
        self.assertEqual(self.x.windows(pid=second.pid), [])
        self.screenshot("after-second-start")


if __name__ == "__main__":
    unittest.main()
