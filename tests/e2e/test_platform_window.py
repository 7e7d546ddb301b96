"""The GTK platform layer's webview window, driven by its probe program under Xvfb: the embedded
page origin, the initialisation script, the navigation and new-window hooks, a cookie that reaches
a loopback server on the first request, and the last-window exit rule."""

import re
import unittest

import harness
from harness import probe_path


class WindowTest(harness.ShellCase):
    seed_node = False

    def test_page_hooks_cookie_and_new_window(self):
        probe = self.start_process([probe_path(), "window"])
        harness.wait_for_output(probe, r"^ready-for-click$")
        lines = harness.output_lines(probe)
        origin = re.search(r"(http://127\.0\.0\.1:\d+)/first", "\n".join(lines)).group(1)

        # The embedded page arrived as UTF-8 HTML; its own script saw the init script in the top
        # document only, and an unknown path on the same origin answered 404.
        self.assertIn("title 探针页面", lines)
        self.assertIn("title init:yes frame:clean missing:404", lines)
        self.assertIn("load finished vantoro://vantoro.localhost/probe.html?x=1", lines)

        # The cancelled navigation never reached the server.
        self.assertIn(f"navigation {origin}/blocked deny", lines)
        self.assertNotIn("server /blocked", lines)

        # The cookie's completion ran on the main thread, and the very first request carried it.
        self.assertIn("cookie ok main", lines)
        served = [line for line in lines if line.startswith("server /first")]
        self.assertEqual(served, ["server /first cookie=probe_token=v1"])

        window = self.x.wait_for_window("^探针窗口$", pid=probe.pid)
        self.assertEqual(self.x.window_geometry(window)[2:], (640, 480))
        self.screenshot("first-page")

        # A real click on a target=_blank link: the hook hears of it, no second view is made,
        # and the popup is never loaded.
        self.x.click(window, 320, 300)
        harness.wait_for_output(probe, r"^new-window " + re.escape(origin) + "/popup$")
        harness.wait_for_output(probe, r"^event exit$")
        self.assertEqual(probe.wait(timeout=30), 0)
        lines = harness.output_lines(probe)
        self.assertNotIn("server /popup", lines)
        self.assertFalse(any(line.startswith("load started " + origin + "/popup") for line in lines))

        # Closing the only window: close request, destruction, then the exit request without a
        # code, then exactly one exit event.
        tail = lines[lines.index("fullscreen off"):]
        self.assertEqual(tail, ["fullscreen off", "window close-requested", "window destroyed",
                                "event exit-requested code=none", "event exit"])

    def test_second_window_shares_the_running_web_process(self):
        probe = self.start_process([probe_path(), "two-windows"])
        harness.wait_for_output(probe, r"^title second init:")
        harness.wait_for_output(probe, r"^title first init:")
        harness.wait_for_output(probe, r"^load second finished ")
        lines = harness.output_lines(probe)
        self.assertIn("second opened", lines)
        # A navigation asked for right after the window was made replaces its initial page.
        initial = "vantoro://vantoro.localhost/probe.html"
        self.assertEqual([line for line in lines if line.startswith("load second finished ")],
                         [f"load second finished {initial}?again"])
        # Each window keeps its own init script (the first has none) while both pages run in
        # the one web process that the first window started.
        self.assertIn("title first init:missing frame:clean missing:404", lines)
        self.assertIn("title second init:second frame:clean missing:404", lines)
        web = [pid for pid in harness.process_tree(probe.pid)
               if harness.process_name(pid).startswith("WebKitWebProces")]
        self.assertEqual(len(web), 1, web)


if __name__ == "__main__":
    unittest.main()
