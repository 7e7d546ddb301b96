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

import http.server
import threading
import unittest
import urllib.parse

import harness
from harness import WindowCase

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


class Upstream:
    """An application on 127.0.0.1: /fixed (helmet without upgrade-insecure-requests) whose script
    goes on to /default (helmet's defaults), each with one external script."""

    def __init__(self):
        self.seen = []
        self.handshakes = 0
        self.lock = threading.Lock()
        upstream = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def log_error(self, *args):
                pass

            def handle_one_request(self):
                # A TLS ClientHello starts with the handshake record type 0x16, then version 3.x.
                first = self.rfile.peek(2)[:2] if hasattr(self.rfile, "peek") else b""
                if first[:1] == b"\x16" and first[1:2] == b"\x03":
                    with upstream.lock:
                        upstream.handshakes += 1
                    self.close_connection = True
                    return
                super().handle_one_request()

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                with upstream.lock:
                    upstream.seen.append(path)
                if path in ("/fixed", "/default"):
                    policy, scripts = HELMET_POLICY, f'<script src="{path}.js"></script>'
                    if path == "/default":
                        policy = (HELMET_POLICY.replace("script-src 'self'",
                                                        f"script-src 'self' {upstream.origin}")
                                  + ";upgrade-insecure-requests")
                        scripts += f'<script src="{upstream.origin}/marker.js"></script>'
                    body = (f'<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">'
                            f'<title>页面</title>{scripts}</head><body>页面</body></html>')
                    self.answer("text/html; charset=utf-8", body, policy)
                elif path == "/fixed.js":
                    self.answer("text/javascript", "location.href = '/default';", HELMET_POLICY)
                elif path in ("/default.js", "/marker.js"):
                    self.answer("text/javascript", "document.title = 'ran';", HELMET_POLICY)
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def answer(self, kind, text, policy):
                data = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Security-Policy", policy)
                for name, value in HELMET_HEADERS.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def requests(self):
        with self.lock:
            return list(self.seen)

    def tls_attempts(self):
        with self.lock:
            return self.handshakes


class SecurityHeadersTest(WindowCase):
    def test_upgrade_insecure_requests_stops_every_script_and_without_it_they_run(self):
        upstream = Upstream()
        self.addCleanup(upstream.stop)
        shell = self.start_with_settings({"DefaultOrigin": upstream.origin + "/fixed",
                                  "Origins": []})
        # Without the directive the script loads over plain HTTP and moves the page on.
        harness.wait_until(lambda: "/default" in upstream.requests(), 60,
                           what="the /fixed page's script running")
        self.assertIn("/fixed.js", upstream.requests())
        # With it, the page itself loads but its scripts are asked for over TLS.
        harness.wait_until(lambda: upstream.tls_attempts() > 0, 60,
                           what="the upgraded script request")
        # The window moves on to the mode page; by its first probe the old page's requests are
        # long out, and none of its scripts came over plain HTTP.
        self.emit(shell, "vantoro-navigate ")
        self.wait_for_probe(shell, page="mode", event="load")
        self.assertNotIn("/default.js", upstream.requests())
        self.assertNotIn("/marker.js", upstream.requests())
        self.assertEqual([p for p in upstream.requests() if p.endswith(".js")], ["/fixed.js"])


if __name__ == "__main__":
    unittest.main()
