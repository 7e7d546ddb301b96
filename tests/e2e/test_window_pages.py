"""The main window with the reference gateway: start page, token cookie, proxy global, choosing an
application on the mode page, and links that ask for a new window."""

import os
import unittest

import harness

from harness import LINK_BLUE, WindowCase, clusters


class PagesTest(WindowCase):
    def test_mode_page_then_an_application_through_the_gateway(self):
        shell = self.start_with_settings()  # the reference settings: no default origin, the demo app
        load = self.wait_for_probe(shell, event="load", page="mode")
        # The proxy global was there before the page's first script; the cookie is HttpOnly.
        self.assertEqual(load["proxyGlobal"], "string")
        self.assertEqual(load["base"], shell.gateway_base)
        self.assertFalse(load["cookieVisible"])
        self.wait_for_probe(shell, event="render", page="mode")
        mode_get = self.wait_for_gateway_get(shell, r"/local/mode")
        self.assertTrue(mode_get["tokenCookie"])
        settings = [e for e in shell.requests() if e.get("path") == "/local/settings"]
        self.assertTrue(settings and settings[0]["tokenHeader"] and settings[0]["userAgent"] == "")
        self.settle()

        # The first button on the page is the demo application: find its border and click it.
        button = self.first_mode_button()
        before = self.last_seq(shell)
        self.x.click(self.main, *button)

        post = shell.wait_for_request(lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode",
                                      what="the mode selection")
        demo_origin = post["body"].get("origin", "")
        self.assertEqual(post["body"], {"name": "演示应用", "origin": demo_origin})
        self.assertRegex(demo_origin, r"^http://127\.0\.0\.1:\d+$")
        page = self.wait_for_gateway_get(shell, r"/\?__vantoro=\d+", after=before)
        self.assertTrue(page["tokenCookie"])
        self.wait_for_probe(shell, event="load", page="demo-home")
        harness.wait_until(lambda: self.x.window_name(self.main) == "演示应用首页 · 演示应用", 30,
                           what="the title of the application page")
        self.settle()
        self.screen("application-page")

        # The token never travels in a URL.
        for entry in shell.requests():
            self.assertNotIn("[token]", entry.get("path", ""), entry)

    def test_a_blank_target_link_goes_to_the_system_browser(self):
        opened = self.stand_in_browser()

        shell = self.start_with_settings({"DefaultOrigin": "http://127.0.0.1:{demoPort}/",
                                          "Origins": [{"origin": "http://127.0.0.1:{demoPort}"}]})
        self.wait_for_probe(shell, event="load", page="demo-home")
        self.settle()

        # The third blue link in the page body is the external one (target "_blank").
        x, y, width, height = self.x.window_geometry(self.main)

        def link_lines(screen):
            return clusters(screen.rows_with(LINK_BLUE, x, x + width, y + 60, y + 500))

        screen, _ = self.screen_showing("demo-home", lambda screen: len(link_lines(screen)) >= 3)
        lines = link_lines(screen)
        self.assertGreaterEqual(len(lines), 3, lines)
        first, last, left = lines[2]
        pages_before = len(self.probes(shell, event="load"))
        self.x.click(self.main, left + 20 - x, (first + last) // 2 - y)

        harness.wait_until(lambda: os.path.exists(opened) and harness.read_text(opened).strip(), 30,
                           what="the system browser")
        self.assertEqual(harness.read_text(opened).split(), ["https://example.com/"])
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)
        self.assertEqual(len(self.probes(shell, event="load")), pages_before)
        self.assertEqual(self.x.window_name(self.main), "演示应用首页 · 演示应用")


if __name__ == "__main__":
    unittest.main()
