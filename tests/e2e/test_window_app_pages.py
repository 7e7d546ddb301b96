"""Application pages in the main window as in a browser tab: a known application host serves a
gateway page's images, scripts, fetches and sockets while its pages and frames still never load
from it; a new window for a gateway page shows in the main window with the token while another
port's goes to the system browser; an application that cannot be reached gives a person a Chinese
page with 重试 and 返回应用管理, and its scripts JSON.

The servers are recording HTTP servers of the test's own (test_window_hostile.Recorder): the
application behind the gateway, a known application host on 127.0.0.2, and another port of
127.0.0.1."""

import json
import os
import time
import unittest

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import COMMAND, page

REPORT = """function report(body) {
  return fetch('/local/debug/probe', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}"""


class AppPagesTest(WindowCase):
    def recorder(self, name, host="127.0.0.1", port=0):
        server = Recorder(host, port)
        self.addCleanup(server.stop)
        self.addCleanup(self.keep_record, name, server)
        return server

    def keep_record(self, name, server):
        with open(os.path.join(self.artefacts, f"{name}-requests.json"), "w") as f:
            json.dump(server.requests(), f, indent=1)

    def gateway_got(self, shell, path):
        return [e for e in shell.requests()
                if e.get("server") == "gateway" and e.get("path", "").split("?")[0] == path]

    def test_a_known_host_serves_sub_resources_but_never_pages_or_frames(self):
        app = self.recorder("app")
        known = self.recorder("known", "127.0.0.2")
        k = known.origin
        known.pages.update({
            "/r/script.js": lambda q: (200, {"Content-Type": "text/javascript"},
                                       f"new Image().src = {json.dumps(k + '/r/script-ran')};"),
            "/r/framed": page("已知应用的框架"),
            "/r/page": page("直接打开", title="直接打开"),
        })
        app.pages.update({
            "/h/mixed": page(
                f'<img src="{k}/r/image.png"><script src="{k}/r/script.js"></script>'
                f'<iframe src="{k}/r/framed"></iframe>'
                f"<script>fetch({json.dumps(k + '/r/fetch')}, {{mode: 'no-cors'}});"
                f"new WebSocket({json.dumps(k.replace('http://', 'ws://') + '/r/socket')});"
                f"setTimeout(function () {{ location.href = {json.dumps(k + '/r/page?x=1')}; }}, 1500);"
                "</script>", title="混合页"),
            "/r/page": page("经网关", title="经网关"),
        })
        shell = self.start_with_settings({"DefaultOrigin": app.origin + "/h/mixed",
                                          "Origins": [{"origin": k, "name": "已知应用"}]})
        # The page's sub-resources on the known host load as in a browser.
        for path in ("/r/image.png", "/r/script.js", "/r/script-ran", "/r/fetch", "/r/socket"):
            known.wait_for(path)
        # Its page comes through the gateway instead.
        rewritten = shell.wait_for_request(
            lambda e: e.get("server") == "gateway" and e.get("path", "").startswith("/r/page?x=1&__vantoro="),
            what="the gateway copy of the known host's page")
        self.assertTrue(rewritten["tokenCookie"])
        harness.wait_until(lambda: self.x.window_name(self.main) == "经网关", 30, what="the gateway copy")
        # The frame and the page were never asked of the known host, nor the frame of the gateway.
        self.assertEqual(known.requests("/r/framed"), [])
        self.assertEqual(known.requests("/r/page"), [])
        self.assertEqual(self.gateway_got(shell, "/r/framed"), [])
        for entry in known.requests():
            self.assertNotIn("vantoro_token", entry["cookie"], entry)

    def test_a_host_added_while_its_rules_compile_is_never_asked_for_a_page_or_frame(self):
        # Thousands of origins make the changed list take a while to compile; the page acts on
        # the new list at once, while the older rules are still the ones in force.
        app = self.recorder("app")
        added = self.recorder("added", "127.0.0.2")
        k = added.origin
        filler = [{"origin": f"https://app{i}.corp.example.cn", "name": f"应用 {i}"} for i in range(2000)]
        settings = os.path.join(self.tmp, "grown-settings.json")

        def write_settings(origins):
            with open(settings, "w", encoding="utf-8") as f:
                json.dump({"DefaultOrigin": app.origin + "/r/start", "Origins": origins}, f, ensure_ascii=False)

        write_settings([{"origin": app.origin, "name": "应用"}] + filler)
        go = {"now": False}
        app.pages.update({
            "/r/go": lambda q: (200, {"Content-Type": "text/plain"}, "go" if go["now"] else "wait"),
            "/r/start": page(
                "<script>"
                "window.renderEnterpriseOrigins = function () {"
                f"  var f = document.createElement('iframe'); f.src = {json.dumps(k + '/k/framed')};"
                "  document.body.appendChild(f);"
                f"  location.href = {json.dumps(k + '/k/early')};"
                f"  setTimeout(function () {{ location.href = {json.dumps(k + '/k/later')}; }}, 2500);"
                "};"
                "(function poll() { fetch('/r/go').then(function (r) { return r.text(); }).then(function (t) {"
                f"  if (t === 'go') location.href = {json.dumps(COMMAND + '?refresh=1')};"
                "  else setTimeout(poll, 200); }); })();"
                "</script>", title="起点"),
            # The gateway copy of the early page, when the new rules were already in force.
            "/k/early": page(f"<script>setTimeout(function () {{ location.href = {json.dumps(k + '/k/later')}; }},"
                             " 1000);</script>", title="早"),
            "/k/later": page("经网关", title="经网关"),
        })
        shell = self.start_with_settings(None, VANTORO_GATEWAY_SETTINGS=settings)
        app.wait_for("/r/go")
        write_settings([{"origin": app.origin, "name": "应用"}] + filler + [{"origin": k, "name": "新应用"}])
        go["now"] = True
        # The legitimate side: once the list is in force, the page's navigation there comes
        # through the gateway with the token.
        later = shell.wait_for_request(
            lambda e: e.get("server") == "gateway" and e.get("path", "").startswith("/k/later?__vantoro="),
            timeout=60, what="the gateway copy of the added host's page")
        self.assertTrue(later["tokenCookie"])
        # The added host was never asked for a page or a frame, not even while its rules compiled.
        time.sleep(0.5)
        self.assertEqual(added.requests(), [])

    def test_a_new_window_for_a_gateway_page_shows_in_the_main_window(self):
        opened = self.stand_in_browser()
        app = self.recorder("app")
        other = self.recorder("other")
        half = "position:fixed;top:0;height:100%;width:50%;display:block"
        app.pages.update({
            "/h/links": page(
                f'<a href="/h/signin?step=1" target="_blank" style="{half};left:0;background:#cfc">登录</a>'
                f'<a href="{other.origin}/o/signin" target="_blank" style="{half};left:50%;background:#fcc">外部</a>',
                title="链接页"),
            "/h/signin": page("登录页", title="登录页"),
        })
        shell = self.start_with_settings({"DefaultOrigin": app.origin + "/h/links"})
        harness.wait_until(lambda: self.x.window_name(self.main) == "链接页", 60, what="the page")
        time.sleep(0.5)  # painted
        x, y, width, height = self.x.window_geometry(self.main)
        # Another port of the gateway's host is another site: the system browser, without a token.
        self.x.click(self.main, 3 * width // 4, height // 2)
        harness.wait_until(lambda: os.path.exists(opened) and harness.read_text(opened).strip(), 30,
                           what="the system browser")
        self.assertEqual(harness.read_text(opened).split(), [other.origin + "/o/signin"])
        self.assertEqual(other.requests(), [])
        time.sleep(1.2)  # past the one-window-a-second limit
        # The gateway's own page: in the main window, with the token.
        self.x.click(self.main, width // 4, height // 2)
        harness.wait_until(lambda: self.x.window_name(self.main) == "登录页", 30, what="the sign-in page")
        signin = self.gateway_got(shell, "/h/signin")
        self.assertEqual(len(signin), 1, signin)
        self.assertTrue(signin[0]["tokenCookie"])
        self.assertEqual(signin[0]["status"], 200)
        self.assertEqual(harness.read_text(opened).split(), [other.origin + "/o/signin"])
        self.assertEqual(len(self.x.windows(pid=shell.pid)), 1)

    def test_an_unreachable_application_gives_people_a_page_and_scripts_json(self):
        app = self.recorder("app")
        port = int(app.origin.rsplit(":", 1)[1])

        def waiting_page(then):
            # Asks the application's API until the gateway says it is gone, reports how, then goes on.
            return page("<script>" + REPORT + "(function poll() {"
                        " fetch('/u/api').then(function (r) {"
                        "  if (r.status !== 502) return setTimeout(poll, 200);"
                        "  return r.text().then(function (text) {"
                        "   return report({event: 'api', status: r.status, type: r.headers.get('Content-Type'), text: text});"
                        f"  }}).then(function () {{ location.href = {json.dumps(then)}; }});"
                        " }, function () { setTimeout(poll, 200); });"
                        "})();</script>", title="应用页")

        app.pages["/u/start"] = waiting_page("/u/next")
        shell = self.start_with_settings({"DefaultOrigin": app.origin + "/u/start",
                                          "Origins": [{"origin": app.origin, "name": "应用"}]})
        harness.wait_until(lambda: self.x.window_name(self.main) == "应用页", 60, what="the application")
        app.stop()
        # The script's request keeps the JSON; the person's navigation gets the page.
        api = self.wait_for_probe(shell, event="api")
        self.assertEqual(api["status"], 502)
        self.assertTrue(api["type"].startswith("application/json"), api)
        self.assertEqual(json.loads(api["text"])["code"], 502)
        self.wait_for_probe(shell, page="unreachable", event="load")
        harness.wait_until(lambda: self.x.window_name(self.main) == "应用暂时无法打开 · 橙川灵匣", 30,
                           what="the unreachable page")
        self.screenshot("unreachable")

        # 重试, once the application is back, shows its page.
        back = self.recorder("app-back", port=port)
        back.pages["/u/next"] = waiting_page("/u/again")
        self.x.key(self.main, "Tab", "Return")
        harness.wait_until(lambda: self.x.window_name(self.main) == "应用页", 30, what="the page again")
        back.wait_for("/u/next")

        # 返回应用管理 leads to the mode page.
        back.stop()
        self.wait_for_probe(shell, count=2, page="unreachable", event="load")
        harness.wait_until(lambda: self.x.window_name(self.main) == "应用暂时无法打开 · 橙川灵匣", 30,
                           what="the unreachable page again")
        self.x.key(self.main, "Tab", "Tab", "Return")
        harness.wait_until(lambda: self.x.window_name(self.main) == "应用管理 · 橙川灵匣", 30,
                           what="the mode page")


if __name__ == "__main__":
    unittest.main()
