"""WebSockets in the main window: a page of an application behind the reference gateway opens a
socket to the gateway's own origin, which carries the token there and reaches the application
without it; the attacks beside it: a socket of the same page to another loopback port gets no token,
a page of another port shown in the window cannot open one through the gateway, and a handshake
without the token is refused and never reaches the application.

The application is tests/support/socket_app.js on the pinned Node (a real RFC 6455 echo server);
the other port is a recording HTTP server of the test's own."""

import json
import os
import socket
import unittest

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import page

REPORT = """function report(body) {
  fetch('/local/debug/probe', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}"""


def start_socket_app(case, pages):
    """The socket application serving `pages` (name -> HTML) on a free port; (process, origin)."""
    folder = os.path.join(case.tmp, "socket-pages")
    os.makedirs(folder, exist_ok=True)
    for name, html in pages.items():
        with open(os.path.join(folder, f"{name}.html"), "w", encoding="utf-8") as f:
            f.write(html)
    node = harness.seed_node_program()
    if node is None:
        raise AssertionError("no node to run the socket application (scripts/setup.sh caches one)")
    script = os.path.join(harness.source_dir(), "tests", "support", "socket_app.js")
    proc = case.start_process([node, script, folder])
    line = harness.wait_for_output(proc, r"^listening \d+$", timeout=30)
    return proc, f"http://127.0.0.1:{line.split()[1]}"


def app_requests(proc):
    return [json.loads(line) for line in harness.output_lines(proc) if line.startswith("{")]


class SocketTest(WindowCase):
    def test_sockets_to_the_gateway_carry_the_token_and_no_other_does(self):
        listener = Recorder("127.0.0.1")
        self.addCleanup(listener.stop)
        other_ws = listener.origin.replace("http://", "ws://")
        port = harness.free_port()
        gateway_ws = f"ws://127.0.0.1:{port}"
        app, origin = start_socket_app(self, {"sockets": f"""<!DOCTYPE html><title>套接字</title><script>
{REPORT}
var echo = new WebSocket(location.origin.replace(/^http/, 'ws') + '/ws/echo?from=gateway-page');
echo.onopen = function () {{ echo.send('回声-1'); }};
echo.onmessage = function (e) {{ report({{event: 'ws-echo', data: e.data}}); echo.close(); }};
echo.onerror = function () {{ report({{event: 'ws-error'}}); }};
var other = new WebSocket({json.dumps(other_ws + '/ws/other-port')});
other.onclose = function () {{
  report({{event: 'other-closed'}});
  setTimeout(function () {{ location.href = {json.dumps(listener.origin + '/x/foreign')}; }}, 500);
}};
</script>"""})
        listener.pages["/x/foreign"] = page(
            f"<script>var s = new WebSocket({json.dumps(gateway_ws + '/ws/echo?from=foreign-page')});"
            "s.onopen = function () { new Image().src = '/x/report?opened'; };"
            "s.onclose = function () { new Image().src = '/x/report?closed'; };</script>", title="外部页面")
        shell = self.start_with_settings({"DefaultOrigin": origin + "/page/sockets"},
                                         VANTORO_GATEWAY_PORT=port)
        token = self.gateway_token(shell)

        # The legitimate socket: through the gateway, with the token there and without it behind.
        echo = self.wait_for_probe(shell, event="ws-echo")
        self.assertEqual(echo["data"], "回声-1")
        self.assertEqual(self.probes(shell, event="ws-error"), [])
        handshake = [e for e in shell.requests() if e.get("path") == "/ws/echo?from=gateway-page"]
        self.assertEqual(len(handshake), 1, handshake)
        self.assertTrue(handshake[0]["tokenCookie"])
        self.assertEqual(handshake[0]["status"], 101)
        arrived = [e for e in app_requests(app) if e["upgrade"]]
        self.assertEqual([e["path"] for e in arrived], ["/ws/echo?from=gateway-page"])
        self.assertNotIn("vantoro_token", arrived[0]["cookie"])

        # The same page's socket to another port of 127.0.0.1: no token.
        self.wait_for_probe(shell, event="other-closed")
        other = listener.wait_for("/ws/other-port")
        self.assertNotIn("vantoro_token", other["cookie"])
        self.assertNotIn(token, json.dumps(listener.requests()))

        # A page of that other port, in the main window, tries a socket through the gateway.
        listener.wait_for("/x/report")
        self.assertEqual([e["path"] for e in listener.requests("/x/report")], ["/x/report?closed"])
        foreign = shell.wait_for_request(lambda e: e.get("path") == "/ws/echo?from=foreign-page",
                                         what="the foreign page's handshake at the gateway")
        # The cookie went along (another port of 127.0.0.1 is the same site): the gateway's check
        # of the page's origin is what refuses it.
        self.assertTrue(foreign["tokenCookie"])
        self.assertEqual(foreign["status"], 403)

        # A handshake without the token, straight to the gateway: refused and closed.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            raw.sendall(b"GET /ws/echo?from=no-token HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        b"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                        b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
            answer = b""
            while True:
                piece = raw.recv(4096)
                if not piece:
                    break
                answer += piece
        self.assertTrue(answer.startswith(b"HTTP/1.1 401 "), answer)
        self.assertEqual([e["path"] for e in app_requests(app) if e["upgrade"]],
                         ["/ws/echo?from=gateway-page"])


if __name__ == "__main__":
    unittest.main()
