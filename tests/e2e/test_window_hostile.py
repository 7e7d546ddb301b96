"""The main window under attack from the pages it shows: hostile application pages proxied onto the
gateway's origin, an external site on another loopback port, iframes, redirects and form posts.

Three small HTTP servers run in the test: the hostile application (the gateway's upstream, so its
pages appear on the gateway's origin), a second loopback listener on another port of 127.0.0.1 (the
"external site" that must never see the token) and a known application host on 127.0.0.2. Each
records every request it gets. The gateway's request log shows what reached the gateway."""

import json
import os
import time
import unittest
import urllib.parse

import harness
from harness import WindowCase
from recorder import Recorder

COMMAND = "https://command.vantoro.local/start"


def page(body, title="页面"):
    return lambda query: (200, {}, f"<!DOCTYPE html><title>{title}</title><body>{body}</body>")


def redirect(query):
    return 302, {"Location": query["to"][0]}, ""


def js(text):
    return json.dumps(text)


class HostileTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder("127.0.0.1")
        self.listener = Recorder("127.0.0.1")
        self.known = Recorder("127.0.0.2")
        for name, server in (("app", self.app), ("listener", self.listener), ("known", self.known)):
            self.addCleanup(server.stop)
            self.addCleanup(self.keep_record, name, server)

    def keep_record(self, name, server):
        with open(os.path.join(self.artefacts, f"{name}-requests.json"), "w") as f:
            json.dump(server.requests(), f, indent=1)

    def start(self, start_path):
        shell = self.start_with_settings({
            "DefaultOrigin": self.app.origin + start_path,
            "Origins": [{"origin": self.known.origin, "name": "已知应用"}]})
        self.token = self.gateway_token(shell)
        return shell

    def gateway_got(self, shell, path):
        return [e for e in shell.requests()
                if e.get("server") == "gateway" and e.get("path", "").split("?")[0] == path]

    def test_the_token_cookie_reaches_no_other_port(self):
        out = self.listener.origin
        self.app.pages.update({
            "/h/cookies": page(
                f'<img src="{out}/c/img">'
                f'<img src="{out.replace("://", "://u:p@")}/c/userinfo-img">'
                f'<iframe src="/h/redirect?to={urllib.parse.quote(out + "/c/redirected")}"></iframe>'
                f'<script>fetch({js(out + "/c/fetch")}, {{mode: "no-cors", credentials: "include"}});'
                f'setTimeout(function () {{ location.href = {js(out + "/c/nav")}; }}, 1500);</script>'),
            "/h/redirect": redirect,
        })
        # The external page sends the window back to the gateway, which redirects it out again.
        self.listener.pages.update({
            "/c/nav": lambda q: (200, {}, "<script>setTimeout(function () { location.href = " + js(
                self.shell.gateway_base + "/h/redirect?to=" +
                urllib.parse.quote(out + "/c/top-redirected")) + "; }, 300);</script>"),
        })
        self.shell = self.start("/h/cookies")
        for path in ("/c/img", "/c/userinfo-img", "/c/fetch", "/c/redirected", "/c/nav", "/c/top-redirected"):
            self.listener.wait_for(path)
        for entry in self.listener.requests():
            self.assertNotIn("vantoro_token", entry["cookie"], entry)
            self.assertNotIn(self.token, entry["cookie"] + entry["path"], entry)
        # The gateway itself still gets the cookie, on the page and on the top-level redirect.
        self.assertTrue(self.gateway_got(self.shell, "/h/cookies")[0]["tokenCookie"])
        redirects = self.gateway_got(self.shell, "/h/redirect")
        self.assertGreaterEqual(len(redirects), 2, redirects)
        self.assertTrue(redirects[-1]["tokenCookie"])

    def test_only_the_gateways_own_top_level_pages_fire_the_command_url(self):
        out = self.listener.origin
        self.app.pages.update({
            "/h/cmd": page(
                f'<iframe style="display:none" src="{COMMAND}?attack=iframe"></iframe>'
                f'<iframe src="{out}/x/framed"></iframe>'
                f'<form id="f" method="POST" action="{COMMAND}?attack=form">'
                '<input name="attack" value="form-body"></form>'
                "<script>"
                "setTimeout(function () { location.href = '/h/redirect?to=' + "
                f"encodeURIComponent({js(COMMAND + '?attack=redirect')}); }}, 1500);"
                f"setTimeout(function () {{ location.href = {js('https://command.vantoro.local:8443/start?attack=port')}; }}, 3000);"
                "setTimeout(function () { document.getElementById('f').submit(); }, 4500);"
                f"setTimeout(function () {{ location.href = {js(out + '/x/external')}; }}, 6000);"
                "</script>", title="命令"),
            "/h/redirect": redirect,
            "/h/last": page(f"<script>location.href = {js(COMMAND + '?attack=none')};</script>"),
        })
        self.listener.pages.update({
            # A foreign frame inside the gateway's page tries the top window.
            "/x/framed": page(f"<script>try {{ top.location.href = {js(COMMAND + '?attack=frame-top')}; }}"
                              " catch (e) {}</script>"),
            # An external site shown in the main window, then back to a gateway page.
            "/x/external": lambda q: (200, {}, f"<script>location.href = {js(COMMAND + '?attack=external')};"
                                      "setTimeout(function () { location.href = " +
                                      js(self.shell.gateway_base + "/h/last") + "; }, 1500);</script>"),
        })
        self.shell = self.start("/h/cmd")
        post = self.shell.wait_for_request(
            lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode", timeout=90,
            what="the mode request of the gateway's own page")
        self.assertEqual(post["body"], {"attack": "none"})
        self.listener.wait_for("/x/external")
        time.sleep(1.0)
        posts = [e for e in self.shell.requests() if e.get("path") == "/local/mode" and
                 e.get("method") == "POST"]
        self.assertEqual([p["body"] for p in posts], [{"attack": "none"}])
        # The redirect really was attempted through the gateway.
        self.assertTrue(self.gateway_got(self.shell, "/h/redirect"))

    def test_pages_sent_without_a_referrer_switch_modes_and_their_foreign_frames_still_cannot(self):
        out = self.listener.origin

        def with_policy(policy, body, title):
            return lambda query: (200, {"Referrer-Policy": policy},
                                  f"<!DOCTYPE html><title>{title}</title><body>{body}</body>")

        def then(command, nxt):
            return (f"<script>setTimeout(function () {{ location.href = {js(command)}; }}, 300);"
                    f"setTimeout(function () {{ location.href = {js(nxt)}; }}, 1500);</script>")

        def frame_link(name, policy):
            # A link over the whole frame that moves the top window; the frame reports the click.
            return page(f'<a id="a" href="{COMMAND}?attack={name}" target="_top" referrerpolicy="{policy}"'
                        ' style="position:fixed;inset:0;display:block;background:#fcc">点这里</a>'
                        "<script>document.getElementById('a').addEventListener('click', function () {"
                        f" new Image().src = '/f/clicked-{name}'; }});"
                        # Two frames later the link is on the screen: only then can a click find it.
                        "requestAnimationFrame(function () { requestAnimationFrame(function () {"
                        f" new Image().src = '/f/painted-{name}'; }}); }});</script>")

        half = "position:fixed;top:0;height:100%;width:50%;border:0"
        self.app.pages.update({
            "/r/none": with_policy("no-referrer", then(COMMAND + "?legit=no-referrer", "/r/same"), "无来源"),
            "/r/same": with_policy("same-origin", then(COMMAND + "?legit=same-origin", "/r/frames"), "同源"),
            "/r/frames": with_policy("no-referrer",
                                     f'<iframe style="{half};left:0" src="{out}/f/no-referrer"></iframe>'
                                     f'<iframe style="{half};left:50%" src="{out}/f/referrer"></iframe>',
                                     "框架"),
        })
        self.listener.pages.update({
            "/f/no-referrer": frame_link("frame-no-referrer", "no-referrer"),
            "/f/referrer": frame_link("frame-referrer", "unsafe-url"),
        })
        self.shell = self.start("/r/none")

        def mode_posts():
            return [e["body"] for e in self.shell.requests()
                    if e.get("path") == "/local/mode" and e.get("method") == "POST"]

        # The legitimate peer: both gateway copies switch modes without naming themselves.
        harness.wait_until(lambda: len(mode_posts()) >= 2, 90, what="the two mode requests")
        self.assertEqual(mode_posts()[:2], [{"legit": "no-referrer"}, {"legit": "same-origin"}])
        # The attack: a real click in each foreign frame of a gateway page sent without a referrer.
        harness.wait_until(lambda: self.x.window_name(self.main) == "框架", 60, what="the framed page")
        # Both frames on the screen (a busy machine paints late; a click before that hits nothing).
        self.listener.wait_for("/f/painted-frame-no-referrer", timeout=90)
        self.listener.wait_for("/f/painted-frame-referrer", timeout=90)
        x, y, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 4, height // 2)
        self.listener.wait_for("/f/clicked-frame-no-referrer")
        self.shell.wait_for_log(r"已拒绝模式切换请求（没有来源页面，而页面中有其他来源的框架）：.*attack=frame-no-referrer")
        self.x.click(self.main, 3 * width // 4, height // 2)
        self.listener.wait_for("/f/clicked-frame-referrer")
        self.shell.wait_for_log(r"已拒绝模式切换请求（发起页面不在网关上）：.*attack=frame-referrer")
        time.sleep(1.0)
        self.assertEqual(mode_posts(), [{"legit": "no-referrer"}, {"legit": "same-origin"}])
        refused = [line for line in self.shell.boot_log() if "已拒绝模式切换请求" in line]
        self.assertEqual(len(refused), 2, refused)

    def test_the_proxy_global_and_the_origin_list_stay_on_the_gateway(self):
        out = self.listener.origin
        report = ("new Image().src = {} + encodeURIComponent(typeof window.__VANTORO_GATEWAY_BASE__);")
        self.app.pages.update({
            "/h/global": page("<script>" + report.format(js(out + "/p/gateway-global?type=")) +
                              f"setTimeout(function () {{ location.href = {js(out + '/local/mode')}; }}, 800);"
                              "</script>"),
        })
        self.listener.pages.update({
            "/local/mode": page(
                "<script>" + report.format(js("/p/external-global?type=")) +
                "window.renderEnterpriseOrigins = function (list) { new Image().src = "
                "'/p/origins?list=' + encodeURIComponent(JSON.stringify(list)); };"
                "window.addEventListener('load', function () { setTimeout(function () {"
                " new Image().src = '/p/settled'; }, 1500); });</script>"),
        })
        self.shell = self.start("/h/global")
        self.assertEqual(self.listener.wait_for("/p/gateway-global")["path"],
                         "/p/gateway-global?type=string")
        self.assertEqual(self.listener.wait_for("/p/external-global")["path"],
                         "/p/external-global?type=undefined")
        self.listener.wait_for("/p/settled")
        self.assertEqual(self.listener.requests("/p/origins"), [])

    def test_sub_frames_never_move_the_window_or_reach_the_browser(self):
        opened = self.stand_in_browser()
        out = self.listener.origin
        self.known.pages.update({"/framed": page("已知应用的框架"),
                                 "/redirected-frame": page("已知应用的框架")})
        self.app.pages.update({
            "/h/frames": page(
                f'<iframe src="{self.known.origin}/framed?q=1"></iframe>'
                f'<iframe src="/h/redirect?to={urllib.parse.quote(self.known.origin + "/redirected-frame")}"></iframe>'
                f'<iframe src="{out}/s/framed"></iframe>'
                '<iframe src="vantoro://vantoro.localhost/update.html?version=6.6.6"></iframe>'
                "<script>setTimeout(function () { location.href = "
                "'vantoro://vantoro.localhost/update.html?version=7.7.7'; }, 1500);"
                f"setTimeout(function () {{ new Image().src = {js(out + '/s/done')}; }}, 3000);</script>",
                title="框架页"),
            "/h/redirect": redirect,
        })
        self.listener.pages.update({"/s/framed": page("外部框架")})
        self.shell = self.start("/h/frames")
        self.listener.wait_for("/s/framed")
        self.listener.wait_for("/s/done")
        # The frames on the known host were loaded neither directly nor through the gateway, and
        # the window stayed where it was.
        self.assertEqual(self.known.requests(), [])
        self.assertEqual(self.gateway_got(self.shell, "/framed"), [])
        self.assertEqual(self.gateway_got(self.shell, "/redirected-frame"), [])
        self.assertTrue(self.gateway_got(self.shell, "/h/redirect"))
        self.assertEqual(self.x.window_name(self.main), "框架页")
        self.assertFalse(os.path.exists(opened))
        self.assertEqual(len(self.x.windows(pid=self.shell.pid)), 1)

    def test_the_main_frame_on_a_known_host_is_only_ever_shown_through_the_gateway(self):
        known = self.known.origin
        for path in ("/page", "/redirected", "/submit", "/busy"):
            self.known.pages[path] = page("直接打开", title="直接打开")
        self.app.pages.update({
            # A link, a redirect of the gateway, a form post and a link from a page whose script
            # keeps the page busy: each one to the known host.
            "/h/link": page(f"<script>setTimeout(function () {{ location.href = "
                            f"{js(known + '/page?x=1')}; }}, 500);</script>", title="链接页"),
            "/page": page("<script>setTimeout(function () { location.href = '/h/redirect?to=' + "
                          f"encodeURIComponent({js(known + '/redirected?x=2')}); }}, 500);</script>",
                          title="经网关"),
            "/h/redirect": redirect,
            "/redirected": page(f'<form id="f" method="POST" action="{known}/submit?x=3">'
                                '<input name="secret" value="form-body"></form>'
                                "<script>setTimeout(function () { document.getElementById('f').submit(); }, 500);"
                                "</script>", title="重定向后"),
            "/submit": page("<script>setTimeout(function () { "
                            f"location.href = {js(known + '/busy?x=4')};"
                            " var t = Date.now(); while (Date.now() - t < 2000) {} }, 500);</script>",
                            title="表单后"),
            "/busy": page("完成", title="完成"),
        })
        self.shell = self.start("/h/link")
        for path, query in (("/page", "x=1&"), ("/redirected", "x=2&"), ("/submit", "x=3&"),
                            ("/busy", "x=4&")):
            rewritten = self.shell.wait_for_request(
                lambda e: e.get("server") == "gateway" and
                e.get("path", "").startswith(f"{path}?{query}__vantoro="),
                what=f"the gateway copy of the known host's {path}")
            self.assertTrue(rewritten["tokenCookie"])
        harness.wait_until(lambda: self.x.window_name(self.main) == "完成", 30, what="the last gateway copy")
        # Nothing ever reached the known host itself: no query, no form body.
        self.assertEqual(self.known.requests(), [])

    def test_one_click_that_asks_for_fifty_windows_opens_the_browser_once(self):
        opened = self.stand_in_browser()
        self.app.pages.update({
            "/h/popups": page(
                '<div id="all" style="position:fixed;inset:0;background:#fff"></div>'
                "<script>document.getElementById('all').addEventListener('click', function () {"
                " for (var i = 0; i < 50; i++) window.open('https://example.com/' + i);"
                f" new Image().src = {js(self.listener.origin + '/w/clicked')}; }});"
                "requestAnimationFrame(function () { requestAnimationFrame(function () {"
                f" new Image().src = {js(self.listener.origin + '/w/painted')}; }}); }});</script>",
                title="弹窗"),
        })
        self.shell = self.start("/h/popups")
        harness.wait_until(lambda: self.x.window_name(self.main) == "弹窗", 60, what="the page")
        self.listener.wait_for("/w/painted", timeout=90)
        x, y, width, height = self.x.window_geometry(self.main)
        self.x.click(self.main, width // 2, height // 2)
        self.listener.wait_for("/w/clicked")
        harness.wait_until(lambda: os.path.exists(opened) and harness.read_text(opened).strip(), 30,
                           what="the system browser")
        time.sleep(2.0)  # the other 49 requests, if any were handed over, would be there by now
        self.assertEqual(harness.read_text(opened).split(), ["https://example.com/0"])
        self.assertEqual(len(self.x.windows(pid=self.shell.pid)), 1)


if __name__ == "__main__":
    unittest.main()
