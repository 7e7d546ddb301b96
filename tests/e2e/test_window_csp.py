"""What the README's section for gateway authors says about security headers, checked in the real
window: an application page sent with the default headers of the most common security-header
middleware for Node servers (helmet 8, copied below as it sends them) loads none of its scripts,
because WebKit applies the policy's upgrade-insecure-requests to http://127.0.0.1 and asks for
every script over TLS; the same policy without that directive (helmet's
`contentSecurityPolicy: {directives: {upgradeInsecureRequests: null}}`) loads them.

The pages come from a small upstream application on loopback, shown through the reference gateway,
which passes the headers on. The upstream records every request, and every TLS handshake that
arrives on its plain HTTP port. The page with the defaults also asks for a marker script straight
from the upstream (its origin added to script-src): the handshake for it is the upgrade seen
happening; its own script, on the gateway's origin, goes the same way and never arrives."""

import unittest
import urllib.parse

import harness
from harness import WindowCase
from recorder import Recorder

# helmet() of helmet 8.1, as it answers (checked against the npm package).
HELMET_POLICY = ("default-src 'self';base-uri 'self';font-src 'self' https: data:;"
                 "form-action 'self';frame-ancestors 'self';img-src 'self' data:;"
                 "object-src 'none';script-src 'self';script-src-attr 'none';"
                 "style-src 'self' https: 'unsafe-inline'")
HELMET_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Resource-Policy": "same-origin",
    "Origin-Agent-Cluster": "?1",
    "Referrer-Policy": "no-referrer",
    "Strict-Transport-Security": "max-age=31536000; includeSubDomains",
    "X-Content-Type-Options": "nosniff",
    "X-DNS-Prefetch-Control": "off",
    "X-Download-Options": "noopen",
    "X-Frame-Options": "SAMEORIGIN",
    "X-Permitted-Cross-Domain-Policies": "none",
    "X-XSS-Protection": "0",
}


def application():
    """An application on 127.0.0.1: /fixed (helmet without upgrade-insecure-requests) whose script
    goes on to /default (helmet's defaults), each with one external script."""
    app = Recorder()

    def answer(kind, text, policy):
        return lambda query: (200, {"Content-Type": kind, "Content-Security-Policy": policy,
                                    **HELMET_HEADERS}, text)

    def document(scripts):
        return ('<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">'
                f'<title>页面</title>{scripts}</head><body>页面</body></html>')

    defaults = (HELMET_POLICY.replace("script-src 'self'", f"script-src 'self' {app.origin}")
                + ";upgrade-insecure-requests")
    app.pages.update({
        "/fixed": answer("text/html; charset=utf-8",
                         document('<script src="/fixed.js"></script>'), HELMET_POLICY),
        "/default": answer("text/html; charset=utf-8",
                           document('<script src="/default.js"></script>'
                                    f'<script src="{app.origin}/marker.js"></script>'), defaults),
        "/fixed.js": answer("text/javascript", "location.href = '/default';", HELMET_POLICY),
        "/default.js": answer("text/javascript", "document.title = 'ran';", HELMET_POLICY),
        "/marker.js": answer("text/javascript", "document.title = 'ran';", HELMET_POLICY),
    })
    return app


def paths(app):
    return [urllib.parse.urlsplit(e["path"]).path for e in app.requests()]


class SecurityHeadersTest(WindowCase):
    def test_upgrade_insecure_requests_stops_every_script_and_without_it_they_run(self):
        upstream = application()
        self.addCleanup(upstream.stop)
        shell = self.start_with_settings({"DefaultOrigin": upstream.origin + "/fixed",
                                  "Origins": []})
        # Without the directive the script loads over plain HTTP and moves the page on.
        harness.wait_until(lambda: "/default" in paths(upstream), 60,
                           what="the /fixed page's script running")
        self.assertIn("/fixed.js", paths(upstream))
        # With it, the page itself loads but its scripts are asked for over TLS.
        harness.wait_until(lambda: upstream.tls_attempts() > 0, 60,
                           what="the upgraded script request")
        # The window moves on to the mode page; by its first probe the old page's requests are
        # long out, and none of its scripts came over plain HTTP.
        self.emit(shell, "vantoro-navigate ")
        self.wait_for_probe(shell, page="mode", event="load")
        self.assertNotIn("/default.js", paths(upstream))
        self.assertNotIn("/marker.js", paths(upstream))
        self.assertEqual([p for p in paths(upstream) if p.endswith(".js")], ["/fixed.js"])


if __name__ == "__main__":
    unittest.main()
