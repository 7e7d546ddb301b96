"""Pages that come back through the history: a gateway page that holds a frame of another origin
counts that frame again when the user returns to it (the back button, a page's history.back()), so
a click in the frame still cannot switch modes; a gateway page without such a frame switches modes
after the same return as it does on its first visit."""

import json
import time
import unittest

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import COMMAND, page


def js(text):
    return json.dumps(text)


def no_referrer(body, title):
    return lambda query: (200, {"Referrer-Policy": "no-referrer"},
                          f"<!DOCTYPE html><title>{title}</title><body>{body}</body>")


class HistoryTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder("127.0.0.1")       # the gateway's upstream: its pages are the gateway's
        self.outside = Recorder("127.0.0.1")   # another site, on another port
        for server in (self.app, self.outside):
            self.addCleanup(server.stop)

    def mode_posts(self, shell):
        return [e["body"] for e in shell.requests() if e.get("path") == "/local/mode" and e.get("method") == "POST"]

    def test_a_frame_that_comes_back_through_the_history_still_cannot_switch_modes(self):
        out = self.outside.origin
        # The legitimate page: it leaves for the other site, comes back through history.back(), and
        # on its return switches modes (sessionStorage tells the visits apart).
        self.app.pages["/h/plain"] = no_referrer(
            "<script>addEventListener('pageshow', function () { if (sessionStorage.getItem('back')) {"
            f" setTimeout(function () {{ location.href = {js(COMMAND + '?legit=after-back')}; }}, 300);"
            " setTimeout(function () { location.href = '/h/framed'; }, 1500);"
            "} else { sessionStorage.setItem('back', '1');"
            f" setTimeout(function () {{ location.href = {js(out + '/o/back')}; }}, 300); }} }});</script>",
            "无框架")
        # The attacked page: a frame of the other site over the whole window.
        self.app.pages["/h/framed"] = no_referrer(
            f'<iframe src="{out}/o/frame" style="position:fixed;inset:0;width:100%;height:100%;border:0">'
            "</iframe>", "框架页")
        # The frame's link leaves for the other site the first time; once back, it aims at the
        # command URL with no referrer. Its own storage remembers the first click.
        self.outside.pages["/o/frame"] = page(
            '<a id="a" target="_top" rel="noreferrer" style="position:fixed;inset:0;display:block;'
            'background:#cfc">点这里</a><script>var a = document.getElementById("a");'
            "addEventListener('pageshow', function () {"
            f"if (localStorage.getItem('clicked')) {{ a.href = {js(COMMAND + '?attack=restored-frame')}; }}"
            f"else {{ a.href = {js(out + '/o/back')}; }} }});"
            "a.addEventListener('click', function () { localStorage.setItem('clicked', '1');"
            " new Image().src = '/o/clicked'; });</script>")
        self.outside.pages["/o/back"] = page(
            "<script>setTimeout(function () { history.back(); }, 300);</script>", "外部")
        shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/h/plain"})

        # The legitimate return switches modes.
        harness.wait_until(lambda: self.mode_posts(shell), 90, what="the mode request after history.back()")
        self.assertEqual(self.mode_posts(shell), [{"legit": "after-back"}])

        # The attack: a click in the frame, out and back, then a second click.
        harness.wait_until(lambda: self.x.window_name(self.main) == "框架页", 60, what="the framed page")
        self.outside.wait_for("/o/frame")
        time.sleep(1.0)  # painted
        _, _, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 2, height // 2)
        self.outside.wait_for("/o/clicked")
        harness.wait_until(lambda: len(self.outside.requests("/o/back")) >= 2, 60, what="the other site")
        harness.wait_until(lambda: self.x.window_name(self.main) == "框架页", 60, what="the framed page again")
        time.sleep(1.5)  # the frame painted again
        self.x.click(self.main, width // 2, height // 2)
        shell.wait_for_log(r"已拒绝模式切换请求（没有来源页面，而页面中有其他来源的框架）：.*attack=restored-frame")
        time.sleep(1.0)
        self.assertEqual(self.mode_posts(shell), [{"legit": "after-back"}])


if __name__ == "__main__":
    unittest.main()
