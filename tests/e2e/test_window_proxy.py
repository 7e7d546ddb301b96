"""The main window behind a proxy: set by the proxy variables (http_proxy, no no_proxy, as many
companies have it), or by GNOME's proxy settings in a GNOME session (manual, with the loopback
entries taken out of its ignored hosts). A real recording proxy on loopback gets the pages of other
sites, but never a request to the gateway or any other loopback address in any spelling (a trailing
dot, an IPv4-mapped address, a subdomain of localhost), which the gateway's pages (and the token
cookie) reach directly."""

import json
import os
import unittest
import urllib.parse

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import page


class ProxyTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder("127.0.0.1")     # the application upstream, proxied by the gateway
        self.proxy = Recorder("127.0.0.1")   # answers every request as a forwarding proxy would
        for name, server in (("app", self.app), ("proxy", self.proxy)):
            self.addCleanup(server.stop)
            self.addCleanup(self.keep_record, name, server)

    def keep_record(self, name, server):
        with open(os.path.join(self.artefacts, f"{name}-requests.json"), "w") as f:
            json.dump(server.requests(), f, indent=1)

    def test_loopback_goes_direct_and_other_sites_through_the_proxy(self):
        self.check_the_proxy_takes_only_other_sites(
            http_proxy=self.proxy.origin, no_proxy=None, NO_PROXY=None)

    def test_gnomes_manual_proxy_never_takes_loopback_either(self):
        port = self.proxy.origin.rsplit(":", 1)[1]
        # GSettings' key file backend stands in for dconf; the values GNOME's settings would hold.
        folder = os.path.join(self.profile.root, "config", "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "keyfile"), "w") as f:
            f.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                    f"[system/proxy/http]\nhost='127.0.0.1'\nport={port}\n")
        self.check_the_proxy_takes_only_other_sites(
            XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="keyfile",
            http_proxy=None, no_proxy=None, NO_PROXY=None)

    def check_the_proxy_takes_only_other_sites(self, **env):
        outside = "http://site.invalid/p/outside"
        port = self.app.origin.rsplit(":", 1)[1]
        # Other spellings of this machine: never through the proxy. Those that resolve here reach
        # the application's listener directly.
        spellings = {"dot": "localhost.", "mapped": "[::ffff:7f00:1]", "domain": "localhost.localdomain",
                     "sub": "app.localhost", "range": "127.1.2.3", "any": "0.0.0.0"}
        images = "".join(f'<img src="http://{host}:{port}/spell/{name}">' for name, host in spellings.items())
        self.app.pages["/p/start"] = page(
            images + f"<script>setTimeout(function () {{ location.href = {json.dumps(outside)}; }}, 1500);"
            "</script>", title="起点")
        self.proxy.pages["/p/outside"] = page("经代理", title="代理给的页面")
        shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/p/start"}, **env)

        # The gateway's page came straight from the gateway, with the token cookie.
        start = self.wait_for_gateway_get(shell, r"/p/start")
        self.assertTrue(start["tokenCookie"])
        # The other site's page came through the proxy, in the absolute form a proxy gets.
        self.proxy.wait_for(outside)
        harness.wait_until(lambda: self.x.window_name(self.main).startswith("代理给的页面"), 60,
                           what="the proxy's page in the main window")
        self.screenshot("through-the-proxy")
        for name in ("dot", "mapped"):
            self.app.wait_for(f"/spell/{name}")
        for entry in self.proxy.requests():
            host = urllib.parse.urlsplit(entry["path"]).hostname or ""
            self.assertEqual(host, "site.invalid", entry)
            self.assertNotIn("vantoro_token", entry["cookie"], entry)


if __name__ == "__main__":
    unittest.main()
