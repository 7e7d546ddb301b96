"""Control lines from the gateway reach the main window: navigate, refresh and the folder chooser."""

import os
import re
import time
import unittest

import harness
from harness import WindowCase

DEMO = re.compile(r"演示应用 (http://127\.0\.0\.1:\d+)")


class ControlLinesTest(WindowCase):
    def picked(self, shell, request_id):
        return shell.wait_for_request(
            lambda e: e.get("path") == "/local/workspace/picked" and e.get("method") == "POST" and
            isinstance(e.get("body"), dict) and e["body"].get("id") == request_id,
            what=f"the folder answer for {request_id}")

    def test_navigate_refresh_and_pick_dir(self):
        shell = self.start_with_settings()
        # The origin list reaches the page once its load has finished; only then move on, so that
        # the first page is not left before it has been rendered.
        self.wait_for_probe(shell, event="render", page="mode")
        demo = DEMO.search(shell.wait_for_log(DEMO.pattern)).group(1)

        before = self.last_seq(shell)
        self.emit(shell, f"vantoro-navigate   {demo}/list?page=3 ")
        page = self.wait_for_gateway_get(shell, r"/list\?page=3&__vantoro=\d+", after=before)
        self.assertTrue(page["tokenCookie"])
        self.wait_for_probe(shell, event="load", page="demo-list")

        # Lines are handled in order; the near-misses in between change nothing. (A refresh that
        # is still waiting on the main thread absorbs the next one, so the first is seen first.)
        self.emit(shell, "vantoro-refresh")
        self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=1)
        for line in ("vantoro-refresh ", "VANTORO-REFRESH", "vantoro-navigate", "vantoro-refresh"):
            self.emit(shell, line)
        self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=2)
        self.emit(shell, "vantoro-pick-dir    ")  # a blank id: no dialog
        self.emit(shell, "vantoro-refresh")
        third = self.wait_for_probe(shell, event="chat:refresh", page="demo-list", count=3)
        self.assertEqual(third["count"], 3)
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)

        # Back to the mode page, settings read afresh, no cache-busting pair.
        before = self.last_seq(shell)
        self.emit(shell, "vantoro-navigate ")
        self.wait_for_gateway_get(shell, r"/local/mode", after=before)
        self.wait_for_probe(shell, event="render", page="mode", count=2)
        self.assertTrue(any(e.get("path") == "/local/settings" and e["seq"] > before
                            for e in shell.requests()))

        # A folder chosen in the chooser (typed into its location entry) is posted back.
        chosen = os.path.join(self.tmp, "工作 目录")
        os.makedirs(chosen)
        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir   w-e2e  ")
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        time.sleep(0.5)
        self.screenshot("folder-chooser")
        self.x.key(dialog, "alt+Home")  # out of "Recent", where a typed location is not taken
        self.x.key(dialog, "ctrl+l")
        self.x.type_text(dialog, chosen + "/")
        time.sleep(0.3)
        self.x.key(dialog, "Return")
        time.sleep(1.0)
        if dialog in self.x.windows():  # the first Return only entered the folder
            self.x.key(dialog, "Return")
        answer = self.picked(shell, "w-e2e")
        self.assertEqual(answer["body"], {"id": "w-e2e", "path": chosen})

        # A cancelled chooser answers with an empty path.
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the chooser to close")
        known = self.x.windows(pid=shell.pid)
        self.emit(shell, "vantoro-pick-dir w2")
        dialog = self.x.wait_for_new_window(known, pid=shell.pid)
        time.sleep(0.5)
        self.x.key(dialog, "Escape")
        self.assertEqual(self.picked(shell, "w2")["body"], {"id": "w2", "path": ""})
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
