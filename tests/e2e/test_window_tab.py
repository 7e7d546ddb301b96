"""The main window gives an application page what a browser tab gives it: a slow load shows a
progress bar and a failed one says why; alert, confirm, prompt and beforeunload speak for the
product and never show the window's own query pair; a page whose web process ends comes back, but
a page that keeps ending waits for the user's 重新加载; pages see the session's language as a
language tag.

The application is a small HTTP server in the test (the gateway's upstream, so its pages appear on
the gateway's origin); it records every request with the headers the gateway passed on."""

import json
import os
import signal
import time
import unittest

import harness
from harness import WindowCase
from recorder import Recorder

# GTK's Adwaita theme: the progress bar's fill and the error notice's background.
PROGRESS_BLUE = (0x35, 0x84, 0xe4)


def page(body, title="页面", head=""):
    return lambda query: (200, {}, f"<!DOCTYPE html><html><head><meta charset='utf-8'>"
                                   f"<title>{title}</title>{head}</head><body>{body}</body></html>")


def report(path, expression):
    """A script line that sends `expression`'s value to the upstream's `path` as ?v=."""
    return f"fetch({json.dumps(path)} + '?v=' + encodeURIComponent({expression}));"


class TabTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder(headers={"Cache-Control": "no-store"}, record_headers=True)
        self.addCleanup(self.app.stop)
        self.addCleanup(self.keep_record)

    def keep_record(self):
        with open(os.path.join(self.artefacts, "upstream-requests.json"), "w") as f:
            json.dump(self.app.seen, f, indent=1, ensure_ascii=False)

    def start(self, start_path, **env):
        return self.start_with_settings({"DefaultOrigin": self.app.origin + start_path}, **env)

    def show(self, shell, path):
        """Moves the window to the application's `path` with a control line: the gateway page is
        opened with the window's cache-busting pair."""
        self.emit(shell, f"vantoro-navigate {self.app.origin}{path}")

    def dialog(self, shell, known):
        dialog = harness.wait_until(
            lambda: next((w for w in self.x.windows(pid=shell.pid)
                          if w not in known and self.x.window_type(w) == "DIALOG"), None),
            60, what="a script dialog")
        time.sleep(0.3)  # its default button and focus
        return dialog

    def answer(self, dialog, *keys):
        self.x.key(dialog, *keys)
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the dialog to close")

    # -- 4 ------------------------------------------------------------------------------------

    def test_a_slow_load_shows_progress_and_a_failed_one_says_why_in_chinese(self):
        dead = harness.free_port()  # nothing listens there: the connection is refused
        self.app.pages.update({
            "/p/home": page("<p>首页</p>", title="首页"),
            "/p/slow": lambda q: (200, {}, "<!DOCTYPE html><title>慢页面</title><p>终于到了</p>", 3),
            "/p/fails": page("<script>setInterval(function () { fetch('/p/alive'); }, 300);"
                             f"setTimeout(function () {{ location.href = 'http://127.0.0.1:{dead}/x'; }}, 600);"
                             "</script>", title="旧页面"),
        })
        shell = self.start("/p/home")
        self.app.wait_hits("/p/home")
        harness.wait_until(lambda: self.x.window_name(self.main) == "首页", 30, what="the first page")
        x, y, width, height = self.x.window_geometry(self.main)

        def bar(screen):
            # A run of the progress fill across the top of the page area, under the menu bar.
            return screen.runs(PROGRESS_BLUE, x, x + width, y + 15, y + 60, 20)

        self.settle()
        self.assertFalse(bar(self.screen("before")))
        self.show(shell, "/p/slow")
        self.app.wait_hits("/p/slow")
        _, found = self.screen_showing("loading", bar, timeout=10)
        self.assertTrue(found, "no progress bar while the page loads")
        harness.wait_until(lambda: self.x.window_name(self.main) == "慢页面", 30, what="the slow page")
        _, found = self.screen_showing("loaded", lambda screen: not bar(screen), timeout=10)
        self.assertTrue(found, "the progress bar stayed after the load")

        # A load that fails: the window says why in Chinese, and the page shown before stays.
        self.show(shell, "/p/fails")
        shell.wait_for_stderr("页面加载失败：服务器拒绝了连接")
        alive = len(self.app.hits("/p/alive"))
        self.app.wait_hits("/p/alive", count=alive + 3)
        self.assertEqual(self.x.window_name(self.main), "旧页面")
        self.settle()
        self.screen("failed")

    # -- 5 ------------------------------------------------------------------------------------

    def test_script_dialogs_speak_for_the_product_and_never_show_the_query_pair(self):
        huge = "长" * 100000
        # Few characters, many lines: as tall as the endless one unless the lines are bounded too.
        tall = "行\u2028" * 150 + "行\r" * 150 + "行\n" * 150
        self.app.pages.update({
            "/": page("起始页"),
            "/d/dialogs": page(
                "<script>setTimeout(function () {"
                "alert('第一条提醒');"
                + report("/d/confirm", "confirm('继续吗？')")
                + report("/d/prompt", "prompt('你的名字', '默认')")
                + f"alert({json.dumps(huge)});"
                + f"alert({json.dumps(tall)});"
                + report("/d/done", "location.search") + "}, 300);</script>",
                # A page may title itself as it likes: the dialogs do not take it.
                title="系统更新 - JavaScript"),
            "/d/leave": page("<p>离开测试</p>" + "<script>window.addEventListener('beforeunload',"
                             "function (e) { e.preventDefault(); e.returnValue = '不要走'; });"
                             + report("/d/leave-loaded", "'1'") + "</script>"),
        })
        shell = self.start("/")
        self.app.wait_hits("/")
        self.show(shell, "/d/dialogs")
        known = set(self.x.windows(pid=shell.pid))

        titles = []
        first = self.dialog(shell, known)
        titles.append(self.x.window_name(first))
        self.answer(first, "Return")
        confirm = self.dialog(shell, known)
        titles.append(self.x.window_name(confirm))
        self.answer(confirm, "Escape")  # dismissed: false
        self.assertEqual(self.app.query_of("/d/confirm")["v"], ["false"])
        prompt = self.dialog(shell, known)
        titles.append(self.x.window_name(prompt))
        self.x.type_text(prompt, "zoe")  # replaces the selected default text
        self.answer(prompt, "Return")
        self.assertEqual(self.app.query_of("/d/prompt")["v"], ["zoe"])
        # A page's endless message makes no dialog taller than the screen.
        big = self.dialog(shell, known)
        titles.append(self.x.window_name(big))
        self.screenshot("long-alert")
        self.assertLess(self.x.window_geometry(big)[3], 1000)
        self.answer(big, "Return")
        tall = self.dialog(shell, known)
        titles.append(self.x.window_name(tall))
        self.assertLess(self.x.window_geometry(tall)[3], 1000)
        self.answer(tall, "Return")
        # The page that asked carried the cache-busting pair; no title showed it, nor the
        # library's English title, nor the page's own.
        self.assertIn("__vantoro=", self.app.query_of("/d/done")["v"][0])
        self.assertEqual(titles, [harness.PRODUCT] * 5)
        self.assertNotIn("__vantoro", self.x.window_name(self.main))

        # A page that wants to keep the user: after the user's own input there it asks on leaving;
        # staying keeps it, leaving goes.
        self.show(shell, "/d/leave")
        self.app.wait_hits("/d/leave-loaded")
        self.x.click(self.main, 400, 400)
        time.sleep(0.5)
        known = set(self.x.windows(pid=shell.pid))
        self.x.key(self.main, "ctrl+r")
        stay = self.dialog(shell, known)
        self.assertEqual(self.x.window_name(stay), harness.PRODUCT)
        self.answer(stay, "Escape")
        self.x.key(self.main, "ctrl+r")
        leave = self.dialog(shell, known)
        self.answer(leave, "Return")
        self.app.wait_hits("/d/leave-loaded", count=2)
        self.assertEqual(len(self.app.hits("/d/leave")), 2)  # the one stay kept the page

    # -- 6 ------------------------------------------------------------------------------------

    def web_processes(self, shell):
        return [p for p in harness.process_tree(shell.pid)
                if p != shell.pid and harness.process_name(p) == "WebKitWebProces"]

    def kill_the_page(self, shell):
        pids = harness.wait_until(lambda: self.web_processes(shell), 30, what="a web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: not set(pids) & set(self.web_processes(shell)), 30,
                           what="the web process to end")

    @staticmethod
    def notice(screen, before, x, y, width):
        """Rows under the menu bar where a bar across the window shows that `before` (the same
        window without it) did not have."""
        rows = []
        for row in range(y + 24, y + 70):
            colour = screen.pixel(x + 5, row)
            if not harness.close(colour, before.pixel(x + 5, row), 6) and \
                    screen.runs(colour, x, x + width, row, row + 1, width // 2):
                rows.append(row)
        return rows

    def test_a_page_whose_process_ends_comes_back_and_one_that_keeps_ending_waits_for_the_user(self):
        self.app.pages["/c/page"] = page("<p>会崩溃的页面</p>", title="崩溃测试")
        shell = self.start("/c/page")
        self.app.wait_hits("/c/page")
        self.main = self.main_window(shell)
        # Killed three times in a minute: each time the page is loaded again, through the gateway
        # with the token cookie, and the boot log says why it ended.
        x, y, width, _ = self.x.window_geometry(self.main)
        self.settle()
        before = self.screen("before-crash")
        for n in range(1, 4):
            self.kill_the_page(shell)
            self.app.wait_hits("/c/page", count=n + 1)
            harness.wait_until(lambda: len([l for l in shell.boot_log() if "页面进程已结束（崩溃）" in l]) == n,
                               30, what=f"the boot log line of crash {n}")
            if n == 1:
                # The window says over the page that it was reloaded.
                _, found = self.screen_showing("reloaded", lambda s: self.notice(s, before, x, y, width), 10)
                self.assertTrue(found, "no notice over the reloaded page")
        # A fourth time within the minute: no reload of its own; the window waits for the user.
        self.kill_the_page(shell)
        shell.wait_for_log("页面进程已结束（崩溃）.*等待用户重新加载")
        self.settle()
        self.screenshot("stopped")
        self.assertEqual(len(self.app.hits("/c/page")), 4)
        self.assertEqual(self.web_processes(shell), [])
        # The 重新加载 button has the focus.
        self.x.key(self.main, "Return")
        self.app.wait_hits("/c/page", count=5)
        gets = [e for e in shell.requests() if e.get("server") == "gateway" and
                e.get("path", "").startswith("/c/page")]
        self.assertEqual(len(gets), 5)
        self.assertTrue(all(e["tokenCookie"] for e in gets), gets)
        # The application itself never sees the token.
        token = self.gateway_token(shell)
        for entry in self.app.seen:
            self.assertNotIn(token, json.dumps(entry))
        harness.wait_until(lambda: self.x.window_name(self.main) == "崩溃测试", 30, what="the page's title")

    # -- 8 ------------------------------------------------------------------------------------

    def test_pages_see_the_sessions_language_as_a_language_tag(self):
        self.app.pages["/l/lang"] = page(
            "<script>var intl = 'ok';"
            "try { new Intl.NumberFormat(navigator.language).format(1); } catch (e) { intl = 'throws'; }"
            "fetch('/l/report?lang=' + encodeURIComponent(navigator.language) + '&langs=' +"
            " encodeURIComponent(navigator.languages.join(',')) + '&intl=' + intl);</script>")
        cases = [
            # session, navigator.languages, the first tag of Accept-Language
            ({"LANG": None, "LC_ALL": None, "LANGUAGE": None}, "zh-CN", "zh-CN"),
            ({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, "zh-CN", "zh-CN"),
            ({"LANG": "zh_CN.UTF-8", "LC_ALL": None}, "zh-CN", "zh-CN"),
            ({"LANG": "en_US.UTF-8", "LC_ALL": None}, "en-US", "en-US"),
            # A list the session gave, with an entry that is no locale name and tries to add a
            # header line: the entry is left out, nothing reaches the gateway but tags.
            ({"LANG": "de_DE.UTF-8", "LC_ALL": None, "LANGUAGE": "fr\r\nX-Injected: 1:de_AT:C"},
             "de-AT", "de-AT"),
        ]
        for env, languages, accept in cases:
            with self.subTest(env=env):
                with self.app.lock:
                    self.app.seen.clear()
                shell = self.start("/l/lang", **env)
                got = self.app.query_of("/l/report")
                self.assertEqual(got["langs"], [languages])
                self.assertEqual(got["lang"], [languages.split(",")[0]])
                self.assertEqual(got["intl"], ["ok"])
                headers = {k.lower(): v for k, v in self.app.wait_hits("/l/lang")["headers"].items()}
                self.assertEqual(headers["accept-language"].split(",")[0], accept, headers)
                self.assertNotIn("x-injected", headers)
                shell.signal(signal.SIGTERM)
                self.assertEqual(shell.wait(), 0)


if __name__ == "__main__":
    unittest.main()
