"""Gateways written on common npm frameworks the way the README's section for gateway authors
tells (tests/e2e/npm_gateways: Fastify 5 with @fastify/helmet and @fastify/http-proxy, Koa with
koa-helmet and http-proxy, node:http with http-proxy-middleware), each the bundle's gateway in a
copy of the installed bundle, in front of an application built like an agent's web interface
(Express 5, ws, socket.io, multer). In the real window: the shell boots with the gateway, its mode
page enters the application through the command URL, the application's page loads through the
gateway, its WebSocket echoes, socket.io runs on a WebSocket (not long-polling), a file upload
arrives; and beside that the attacks: a handshake without the token, and a page of another
127.0.0.1 port shown in the window (which the cookie goes to as well) opening a socket and posting
an upload through the gateway, are refused and never reach the application; the token never
reaches it at all. Without the window: http-proxy-middleware built with `ws: true`, which the
README warns of, does let a token-less handshake through to the application after the 401.

The packages are installed from the committed lockfile by scripts/npm-test-packages.sh (the CTest
setup test e2e_npm_packages); without them these tests fail."""

import hashlib
import json
import os
import shutil
import socket
import unittest
import urllib.request

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import js, page

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "npm_gateways")

# name -> the gateway's file in tests/e2e/npm_gateways
GATEWAYS = {
    "fastify": "fastify_gateway.js",
    "koa": "koa_gateway.js",
    "node_http": "node_http_gateway.js",
}

HANDSHAKE = (b"GET /ws/echo?from=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
             b"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")


def installed_packages():
    """The node_modules folder the setup test installed, checked against the committed lockfile."""
    root = os.environ.get("VANTORO_NPM_GATEWAYS") or os.path.join(
        os.environ.get("VANTORO_BINARY_DIR", os.path.join(HERE, "..", "..", "build")), "npm-gateways")
    with open(os.path.join(SOURCES, "package-lock.json"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    try:
        with open(os.path.join(root, "lock-digest")) as f:
            installed = f.read().strip()
    except FileNotFoundError:
        installed = None
    if installed != digest or not os.path.isdir(os.path.join(root, "node_modules")):
        raise AssertionError(f"the pinned npm packages are not installed in {root}: "
                             f"run scripts/npm-test-packages.sh {root}")
    return os.path.join(root, "node_modules")


def handshake(port, name):
    """A WebSocket handshake without the token, straight to the port: everything it answers."""
    answer = b""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        raw.sendall(HANDSHAKE % name.encode())
        while True:
            piece = raw.recv(4096)
            if not piece:
                return answer
            answer += piece


class NpmGatewaysTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.modules = installed_packages()
        self.node = harness.seed_node_program()

    def folder_with_modules(self, path, files):
        """`path`/main holding copies of `files` (source name -> name there), the packages beside."""
        os.makedirs(os.path.join(path, "main"), exist_ok=True)
        for source, name in files.items():
            shutil.copy(os.path.join(SOURCES, source), os.path.join(path, "main", name))
        os.symlink(self.modules, os.path.join(path, "node_modules"))
        return os.path.join(path, "main")

    def bundle_with_gateway(self, script):
        """A copy of the installed bundle whose gateway is `script`; the executable's path."""
        source = harness.bundle_path()
        copy = os.path.join(self.tmp, "Vantoro.app")
        for folder in ("Contents/MacOS", "Contents/Resources"):
            os.makedirs(os.path.join(copy, folder))
        for name in os.listdir(os.path.join(source, "Contents", "MacOS")):
            from_, to = os.path.join(source, "Contents", "MacOS", name), os.path.join(copy, "Contents", "MacOS", name)
            try:
                os.link(from_, to)
            except OSError:
                shutil.copy2(from_, to)
        shutil.copy(os.path.join(source, "Contents", "Info.plist"), os.path.join(copy, "Contents"))
        for name in os.listdir(os.path.join(source, "Contents", "Resources")):
            if name != "gateway":
                os.symlink(os.path.join(source, "Contents", "Resources", name),
                           os.path.join(copy, "Contents", "Resources", name))
        self.folder_with_modules(os.path.join(copy, "Contents", "Resources", "gateway"),
                                 {script: "cli.js", "common.js": "common.js"})
        return os.path.join(copy, "Contents", "MacOS", "Vantoro")

    def start_app(self, next_page=""):
        main = self.folder_with_modules(os.path.join(self.tmp, "app"), {"agent_app.js": "agent_app.js"})
        proc = self.start_process([self.node, os.path.join(main, "agent_app.js")],
                                  env={"NPM_APP_NEXT_PAGE": next_page})
        line = harness.wait_for_output(proc, r"^listening \d+$", timeout=30)
        return proc, f"http://127.0.0.1:{line.split()[1]}"

    @staticmethod
    def arrived(app, kind=None):
        """What reached the application, in order (one JSON object a line)."""
        out = [json.loads(line) for line in harness.output_lines(app) if line.startswith("{")]
        return [e for e in out if kind is None or e["kind"] == kind]

    def wait_for_app_probe(self, app, event):
        return harness.wait_until(
            lambda: next((e["body"] for e in self.arrived(app, "probe") if e["body"].get("event") == event), None),
            30, what=f"the application page's probe {event!r}")

    def check_gateway(self, script):
        port = harness.free_port()
        gateway = f"127.0.0.1:{port}"
        foreign = Recorder("127.0.0.1")
        self.addCleanup(foreign.stop)
        # A page of another local server: the cookie goes along with its requests to the gateway.
        foreign.pages["/x/foreign"] = page(f"""<script>
var s = new WebSocket({js(f'ws://{gateway}/ws/echo?from=foreign-page')});
s.onopen = function () {{ new Image().src = '/x/report?ws-opened'; }};
s.onclose = function () {{ new Image().src = '/x/report?ws-closed'; }};
var form = new FormData();
form.append('file', new File(['外来'], 'foreign.txt'));
fetch({js(f'http://{gateway}/upload?from=foreign-page')}, {{method: 'POST', mode: 'no-cors',
  credentials: 'include', body: form}}).finally(function () {{ new Image().src = '/x/report?posted'; }});
</script>""", title="外部页面")
        app, origin = self.start_app(next_page=foreign.origin + "/x/foreign")
        shell = self.start_shell(executable=self.bundle_with_gateway(script),
                                 env={"VANTORO_GATEWAY_PORT": port, "NPM_GATEWAY_APP": origin})
        self.main = self.main_window(shell)
        token = self.gateway_token(shell)

        # The mode page entered the application; its page came through the gateway, the cache-
        # busting pair stripped, and talked to the application over the gateway's own origin.
        echo = self.wait_for_app_probe(app, "ws-echo")
        self.assertEqual(echo["data"], f"回声-{gateway}")
        io = self.wait_for_app_probe(app, "io-echo")
        self.assertEqual((io["data"], io["transport"]), ("回声:你好", "websocket"))
        uploaded = self.wait_for_app_probe(app, "upload")
        self.assertEqual(uploaded["answer"], {"name": "笔记.txt", "size": len(f"上传的笔记 {gateway}".encode()),
                                              "text": f"上传的笔记 {gateway}"})
        # The mode page entered once: the application's page was asked for once.
        pages = [e for e in self.arrived(app, "http") if e["headers"].get("sec-fetch-dest") == "document"]
        self.assertEqual([(e["method"], e["path"]) for e in pages], [("GET", "/")])
        upgrades = [e["path"] for e in self.arrived(app, "upgrade")]
        self.assertIn("/ws/echo?from=app-page", upgrades)
        self.assertTrue(any(p.startswith("/socket.io/") and "transport=websocket" in p for p in upgrades), upgrades)

        # The other port's page: its socket closes unopened, its post goes nowhere.
        socket_end = foreign.wait_for("/x/report?ws-", timeout=30)
        self.assertEqual(socket_end["path"], "/x/report?ws-closed")
        foreign.wait_for("/x/report?posted", timeout=30)
        # A handshake without the token: answered 401 and closed.
        self.assertRegex(handshake(port, "no-token"), rb"^HTTP/1\.1 401 ")
        for entry in self.arrived(app):
            self.assertNotIn("from=foreign-page", entry.get("path", ""), entry)
            self.assertNotIn("from=no-token", entry.get("path", ""), entry)
        self.assertEqual(len(self.arrived(app, "upload")), 1)
        # The token reached the application nowhere: no header, no cookie, no path.
        with open(app.stdout_path, encoding="utf-8") as f:
            self.assertNotIn(token, f.read())
        self.assertNotIn(token, json.dumps(foreign.requests()))

    def test_http_proxy_middleware_with_ws_true_passes_token_less_upgrades_on(self):
        # What the README warns of, shown on the same gateway built that way: its own upgrade
        # listener (added on the first proxied request) passes the handshake on after the 401.
        app, origin = self.start_app()
        port = harness.free_port()
        token = os.urandom(32).hex()
        main = self.folder_with_modules(os.path.join(self.tmp, "unsafe"), {
            "node_http_gateway.js": "cli.js", "common.js": "common.js"})
        gateway = self.start_process([self.node, os.path.join(main, "cli.js")], env={
            "VANTORO_GATEWAY_TOKEN": token, "VANTORO_GATEWAY_PORT": port,
            "NPM_GATEWAY_APP": origin, "NPM_GATEWAY_UNSAFE_WS": "1"})
        harness.wait_for_output(gateway, r"^vantoro-ready ", timeout=30)
        request = urllib.request.Request(f"http://127.0.0.1:{port}/", headers={"X-Vantoro-Token": token})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(answer.status, 200)
        self.assertRegex(handshake(port, "no-token"), rb"^HTTP/1\.1 401 ")
        harness.wait_until(lambda: any(e["path"] == "/ws/echo?from=no-token" for e in self.arrived(app, "upgrade")),
                           10, what="the token-less handshake at the application")


for _name, _script in GATEWAYS.items():
    setattr(NpmGatewaysTest, f"test_{_name}_gateway_in_the_window",
            lambda self, script=_script: self.check_gateway(script))


if __name__ == "__main__":
    unittest.main()
