"""Closing the main window while an application is shown: with a tray host on the session bus the
shell stays, in reach through its tray item (显示窗口, 退出, a click on the icon); without one it
ends as the desktop's applications do, its gateway stopped, status 0."""

import os
import time
import unittest

import harness
import tray_fixture
from harness import WindowCase

ON_AN_APPLICATION = {"DefaultOrigin": "http://127.0.0.1:{demoPort}/about",
                     "Origins": [{"origin": "http://127.0.0.1:{demoPort}"}]}


def gateway_stopped(pid):
    path = f"/proc/{pid}/status"
    return not os.path.exists(path) or "zombie" in harness.read_text(path)


class TrayTest(WindowCase):
    def start_on_an_application(self, **env):
        shell = self.start_with_settings(ON_AN_APPLICATION, **env)
        self.wait_for_probe(shell, event="load", page="demo-about")
        gateway = int(shell.wait_for_log(r"网关进程 (\d+)").split()[-1])
        return shell, gateway

    def close_main(self, shell):
        self.x.key(self.main, "ctrl+w")
        harness.wait_until(lambda: not self.x.windows(pid=shell.pid), 30,
                           what="the window to close")

    def test_the_tray_item_shows_the_window_again_and_quits(self):
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus)
        shell, gateway = self.start_on_an_application(DBUS_SESSION_BUS_ADDRESS=bus)
        self.assertEqual([e for e in tray.events() if e["event"] == "item"], [],
                         "no tray item while the window is open")

        self.close_main(shell)
        item = tray.wait_for(lambda e: e["event"] == "item", what="the tray item")
        self.assertEqual((item["title"], item["tooltip"], item["menu"], item["status"]),
                         ("橙川灵匣", "橙川灵匣", ["显示窗口", "退出"], "Active"))
        self.assertEqual((item["id"], item["icon"]), ("com.corvinade.agent", "com.corvinade.agent"))
        # The bundle's icons travel with the item for hosts that do not look into the icon theme.
        self.assertTrue(item["pixmaps"])
        self.assertTrue(all(length == w * h * 4 for w, h, length in item["pixmaps"]))
        self.assertTrue(shell.alive())

        # 显示窗口: a new main window on the application, and the tray item goes.
        first = self.main
        seen = len(tray.events())
        tray.send("click 显示窗口")
        self.main = self.x.wait_for_window(pid=shell.pid, exclude=[first], timeout=60)
        self.wait_for_probe(shell, event="load", page="demo-about", count=2)
        tray.wait_for(lambda e: e["event"] == "gone", after=seen, what="the tray item to go")

        # A click on the icon does the same, and the host's activation token reaches the new
        # window (under X11 its time stamp becomes the window's user time).
        self.close_main(shell)
        seen = len(tray.events())
        tray.wait_for(lambda e: e["event"] == "item", after=seen, what="the tray item again")
        second = self.main
        tray.send("activate vantoro-tray_TIME5555")
        self.main = self.x.wait_for_window(pid=shell.pid, exclude=[first, second], timeout=60)
        self.wait_for_probe(shell, event="load", page="demo-about", count=3)
        harness.wait_until(
            lambda: self.x.run("xprop", "-id", str(self.main), "_NET_WM_USER_TIME",
                               check=False).strip().endswith("= 5555"),
            30, what="the activation token's time on the new window")

        # 退出: the shell ends in order, and its gateway with it.
        self.close_main(shell)
        seen = len(tray.events())
        tray.wait_for(lambda e: e["event"] == "item", after=seen, what="the tray item once more")
        tray.send("click 退出")
        self.assertEqual(shell.wait(), 0)
        harness.wait_until(lambda: gateway_stopped(gateway), 10, what="the gateway to stop")

    def test_a_restarted_tray_gets_the_item_again(self):
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus)
        shell, _ = self.start_on_an_application(DBUS_SESSION_BUS_ADDRESS=bus)
        self.close_main(shell)
        tray.wait_for(lambda e: e["event"] == "item", what="the tray item")
        # The panel restarts: the old watcher goes, a new one takes the name.
        tray.proc.terminate()
        tray.proc.wait(timeout=30)
        again = tray_fixture.TrayHost(self, bus)
        item = again.wait_for(lambda e: e["event"] == "item", what="the item in the new tray")
        self.assertEqual(item["menu"], ["显示窗口", "退出"])
        self.assertEqual(len([e for e in tray.events() if e["event"] == "item"]), 1,
                         "registered once with the first tray")
        again.send("click 显示窗口")
        self.main = self.x.wait_for_window(pid=shell.pid, timeout=60)

    def test_hide_goes_to_the_tray_and_comes_back(self):
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus)
        shell, _ = self.start_on_an_application(DBUS_SESSION_BUS_ADDRESS=bus)
        self.settle()
        # 隐藏橙川灵匣 from the keyboard: F10 opens the application menu with nothing selected;
        # the hide item is its second entry (after the about item and a separator).
        self.x.key(self.main, "F10")
        time.sleep(0.5)
        # The open menu holds the keyboard: the keys go to it, not through a window's focus.
        self.x.run("xdotool", "key", "Down", "Down", "Return")
        harness.wait_until(lambda: self.main not in self.x.windows(pid=shell.pid), 30,
                           what="the window to hide")
        tray.wait_for(lambda e: e["event"] == "item", what="the tray item")
        self.assertTrue(shell.alive())

        seen = len(tray.events())
        tray.send("click 显示窗口")
        # The same window again, not a new one.
        harness.wait_until(lambda: self.main in self.x.windows(pid=shell.pid), 30,
                           what="the window to come back")
        tray.wait_for(lambda e: e["event"] == "gone", after=seen, what="the tray item to go")

    def test_a_folder_chooser_goes_with_its_window_and_answers_as_dismissed(self):
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus)
        shell, _ = self.start_on_an_application(DBUS_SESSION_BUS_ADDRESS=bus)
        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir orphan")
        chooser = self.x.wait_for_new_window(known, pid=shell.pid)
        self.assertEqual(self.x.window_name(chooser), "选择工作目录")

        self.close_main(shell)
        answer = shell.wait_for_request(
            lambda e: e.get("path") == "/local/workspace/picked" and e.get("method") == "POST"
            and isinstance(e.get("body"), dict) and e["body"].get("id") == "orphan",
            what="the orphaned chooser's answer")
        self.assertEqual(answer["body"], {"id": "orphan", "path": ""})
        self.assertNotIn(chooser, self.x.windows())
        tray.wait_for(lambda e: e["event"] == "item", what="the tray item")
        self.assertTrue(shell.alive())

    def ends_on_close(self, **env):
        shell, gateway = self.start_on_an_application(**env)
        self.close_main(shell)
        self.assertEqual(shell.wait(), 0)
        harness.wait_until(lambda: gateway_stopped(gateway), 10, what="the gateway to stop")

    def test_without_a_session_bus_closing_the_window_ends_the_shell(self):
        self.ends_on_close()

    def test_with_a_watcher_but_no_host_closing_the_window_ends_the_shell(self):
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus, host=False)
        self.ends_on_close(DBUS_SESSION_BUS_ADDRESS=bus)
        self.assertEqual([e for e in tray.events() if e["event"] == "item"], [])

    def test_with_a_hung_watcher_closing_the_window_ends_the_shell(self):
        # The registration waits on the bus off the main loop and, when it runs out of time, the
        # shell ends as where there is no tray, its gateway stopped.
        bus = tray_fixture.start_session_bus(self)
        tray = tray_fixture.TrayHost(self, bus, args=["--hang"])
        self.ends_on_close(DBUS_SESSION_BUS_ADDRESS=bus)
        self.assertTrue([e for e in tray.events() if e["event"] == "held"])
        self.assertEqual([e for e in tray.events() if e["event"] == "item"], [])


if __name__ == "__main__":
    unittest.main()
