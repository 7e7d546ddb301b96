"""Zoom from the keyboard, and what closing the main window does on the mode page and on an
application."""

import os
import time
import unittest

import harness
import tray_fixture
from harness import WindowCase, close

WHITE = (255, 255, 255)


class LifeTest(WindowCase):
    def header_height(self, name):
        """Height of the gateway page's white header bar, measured in a column near the left edge
        of the main window; it grows and shrinks with the page zoom."""
        screen = self.screen(name)
        x, y, width, height = self.x.window_geometry(self.main)
        column = x + 4
        runs, start = [], None
        for row in range(y, min(y + height, screen.height)):
            white = close(screen.pixel(column, row), WHITE, 3)
            if white and start is None:
                start = row
            elif not white and start is not None:
                runs.append(row - start)
                start = None
        tall = [r for r in runs if r >= 8]
        self.assertTrue(tall, f"no header bar found in {name}")
        return tall[0]

    def stable_header_height(self, name):
        """The header height once two measurements a moment apart agree (key presses are queued)."""
        last = None
        for attempt in range(20):
            time.sleep(0.5)
            now = self.header_height(f"{name}-{attempt}")
            if now == last:
                return now
            last = now
        raise AssertionError(f"the page did not settle for {name}")

    def test_zoom_keys_stop_at_the_ends_and_reset(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="render", page="mode")
        self.settle()
        normal = self.stable_header_height("zoom-1.0")

        self.x.key(self.main, *["ctrl+plus"] * 25)
        largest = self.stable_header_height("zoom-max")
        self.assertAlmostEqual(largest / normal, 3.0, delta=0.25)
        self.x.key(self.main, "ctrl+plus")
        self.assertEqual(self.stable_header_height("zoom-max-again"), largest)

        self.x.key(self.main, "ctrl+0")
        self.assertEqual(self.stable_header_height("zoom-reset"), normal)

        self.x.key(self.main, *["ctrl+minus"] * 8)
        smallest = self.stable_header_height("zoom-min")
        self.assertAlmostEqual(smallest / normal, 0.5, delta=0.1)
        self.assertTrue(shell.alive())

    def test_closing_on_the_mode_page_ends_the_shell(self):
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")
        gateway_pid = int(shell.wait_for_log(r"网关进程 (\d+)").split()[-1])
        self.x.key(self.main, "ctrl+w")
        self.assertEqual(shell.wait(), 0)
        harness.wait_until(lambda: not os.path.exists(f"/proc/{gateway_pid}/status") or
                           "zombie" in harness.read_text(f"/proc/{gateway_pid}/status"), 10,
                           what="the gateway to stop")

    def test_closing_on_an_application_keeps_the_shell_and_a_second_start_reopens(self):
        # A tray host keeps the window-less shell in reach (without one it would end).
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus)
        shell = self.start_with_settings({"DefaultOrigin": "http://127.0.0.1:{demoPort}/about",
                                          "Origins": [{"origin": "http://127.0.0.1:{demoPort}"}]},
                                         DBUS_SESSION_BUS_ADDRESS=bus)
        # The start page follows "DefaultOrigin" on the gateway, without a cache-busting pair.
        about = self.wait_for_gateway_get(shell, r"/about")
        self.assertTrue(about["tokenCookie"])
        self.wait_for_probe(shell, event="load", page="demo-about")
        self.settle()
        self.x.key(self.main, *["ctrl+plus"] * 5)
        zoomed = self.stable_header_height("before-close")

        first = self.main
        settings_reads = len([e for e in shell.requests() if e.get("path") == "/local/settings"])
        self.x.key(first, "ctrl+w")
        harness.wait_until(lambda: not self.x.windows(pid=shell.pid), 30, what="the window to close")
        tray.wait_for(lambda e: e["event"] == "item", what="the tray item")
        self.assertTrue(shell.alive())

        second = self.start_shell()
        self.assertEqual(second.wait(), 0)  # handed over to the running instance
        self.main = self.x.wait_for_window(pid=shell.pid, exclude=[first], timeout=60)
        # The window is back, so the tray item goes.
        tray.wait_for(lambda e: e["event"] == "gone", what="the tray item to go")
        self.wait_for_probe(shell, event="load", page="demo-about", count=2)
        self.assertEqual(len([e for e in shell.requests() if e.get("path") == "/local/settings"]),
                         settings_reads + 1)
        self.settle()
        self.assertEqual(self.stable_header_height("reopened"), zoomed)
        self.screenshot("reopened")
        self.assertTrue(shell.alive())

    def test_a_second_start_hands_its_activation_to_the_window(self):
        # Where the desktop prevents focus stealing, the running window may take the focus only
        # with the second start's own token. Under X11 the token's time stamp becomes the window's
        # user time, which is what a window manager compares.
        shell = self.start_with_settings()
        self.wait_for_probe(shell, event="load", page="mode")

        def user_time():
            return self.x.run("xprop", "-id", str(self.main), "_NET_WM_USER_TIME", check=False)

        cases = [
            ("the launcher's startup id", {"DESKTOP_STARTUP_ID": "vantoro-e2e-1_TIME4242"}, 4242),
            # Both set (a launcher on X11 may set both): the startup id counts here.
            ("both", {"DESKTOP_STARTUP_ID": "vantoro-e2e-2_TIME4343",
                      "XDG_ACTIVATION_TOKEN": "vantoro-e2e-2_TIME9999"}, 4343),
            ("an activation token alone", {"XDG_ACTIVATION_TOKEN": "vantoro-e2e-3_TIME4444"}, 4444),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                second = self.start_shell(env=env)
                self.assertEqual(second.wait(), 0)
                harness.wait_until(lambda: user_time().strip().endswith(f"= {expected}"), 30,
                                   what=f"the main window's user time {expected}")
        self.assertTrue(shell.alive())


class SmallScreenTest(WindowCase):
    """A 1366×768 laptop screen: the windows keep their width and fit the height."""

    def make_display(self):
        return harness.Display(self.reaper, width=1366, height=768)

    def test_the_boot_and_main_windows_fit_a_small_screen(self):
        # The gateway takes its time to be ready, so the boot window is still there to be measured.
        shell = self.start_shell(env={"VANTORO_GATEWAY_READY_DELAY_MS": 3000})
        boot = self.x.wait_for_window(pid=shell.pid, timeout=60)
        sizes = {"boot": self.x.window_geometry(boot)}
        self.main = self.main_window(shell)
        self.wait_for_probe(shell, event="load", page="mode")
        sizes["main"] = self.x.window_geometry(self.main)
        for name, (x, y, width, height) in sizes.items():
            with self.subTest(name):
                self.assertEqual(width, 1320)
                self.assertLessEqual(y + height, 768)
                self.assertGreaterEqual(height, 640)
        self.screenshot("small-screen")


if __name__ == "__main__":
    unittest.main()
