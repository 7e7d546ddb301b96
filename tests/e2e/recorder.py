"""A small loopback HTTP server for the window tests: it stands in for an application (the
gateway's upstream) or for an outside site, answers from a table of pages and records every
request, so a test can say what reached it and what never did.

`pages` maps a path to a function(query) returning (status, headers, body) or, for a slow answer,
(status, headers, body, seconds to wait first); body is text or bytes. A page may instead return a
function(handler) that writes the whole answer itself (a connection dropped half-way). Built in:
JSON posted to /report lands in `reports`; /gate?name=N answers {"open": ...} once open_gate(N)
was called, so a page can wait for the test's next step."""

import http.server
import json
import threading
import time
import urllib.parse

import harness

NOT_FOUND = (404, {}, "<title>无</title>")


class Recorder:
    def __init__(self, host="127.0.0.1", port=0, headers=None, protocol="HTTP/1.0",
                 record_headers=False):
        """`headers` go on every answer (a page's own win); the Content-Type is HTML unless a
        page says otherwise. Each request is recorded with its method, path (with the query) and
        cookie, and with `record_headers` all its headers too."""
        self.pages = {}
        self.seen = []
        self.reports = []
        self.gates = set()
        self.handshakes = 0
        self.lock = threading.Lock()
        defaults = {"Content-Type": "text/html; charset=utf-8", **(headers or {})}
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = protocol

            def log_message(self, *args):
                pass

            def log_error(self, *args):
                pass

            def handle_one_request(self):
                # A TLS ClientHello (record type 0x16, version 3.x) is counted, never answered.
                first = self.rfile.peek(2)[:2] if hasattr(self.rfile, "peek") else b""
                if first[:1] == b"\x16" and first[1:2] == b"\x03":
                    with recorder.lock:
                        recorder.handshakes += 1
                    self.close_connection = True
                    return
                super().handle_one_request()

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                posted = self.rfile.read(length) if length else b""
                parts = urllib.parse.urlsplit(self.path)
                entry = {"method": self.command, "path": self.path,
                         "cookie": self.headers.get("Cookie", "")}
                if record_headers:
                    entry["headers"] = dict(self.headers.items())
                with recorder.lock:
                    recorder.seen.append(entry)
                if self.command == "POST" and parts.path == "/report":
                    with recorder.lock:
                        recorder.reports.append(json.loads(posted))
                    answer = (200, {"Content-Type": "application/json"}, "{}")
                elif parts.path == "/gate" and "/gate" not in recorder.pages:
                    name = urllib.parse.parse_qs(parts.query).get("name", [""])[0]
                    with recorder.lock:
                        is_open = name in recorder.gates
                    answer = (200, {"Content-Type": "application/json"},
                              json.dumps({"open": is_open}))
                else:
                    page = recorder.pages.get(parts.path)
                    answer = page(urllib.parse.parse_qs(parts.query)) if page else NOT_FOUND
                if callable(answer):
                    answer(self)
                    return
                if len(answer) == 4:
                    time.sleep(answer[3])
                status, headers, body = answer[:3]
                data = body.encode() if isinstance(body, str) else body
                try:
                    self.send_response(status)
                    for name, value in {**defaults, **headers}.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    self.wfile.flush()
                except OSError:
                    return  # the window went away mid-answer
                with recorder.lock:
                    entry["answered"] = True

            do_GET = answer
            do_POST = answer

        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://{host}:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def requests(self, prefix=""):
        """Every request whose path (with its query) starts with `prefix`."""
        with self.lock:
            return [e for e in self.seen if e["path"].startswith(prefix)]

    def hits(self, path):
        """Every request for exactly `path` (any query)."""
        with self.lock:
            return [e for e in self.seen if urllib.parse.urlsplit(e["path"]).path == path]

    def answered(self, prefix):
        """How many answers under `prefix` went out whole."""
        with self.lock:
            return sum(1 for e in self.seen if e["path"].startswith(prefix) and e.get("answered"))

    def wait_for(self, prefix, timeout=60):
        """The first request under `prefix`."""
        return harness.wait_until(lambda: self.requests(prefix), timeout,
                                  what=f"a request for {prefix}")[0]

    def wait_hits(self, path, count=1, timeout=60):
        """The `count`th request for exactly `path`."""
        return harness.wait_until(lambda: len(self.hits(path)) >= count and self.hits(path),
                                  timeout, what=f"{count} request(s) for {path}")[count - 1]

    def query_of(self, path, count=1):
        entry = self.wait_hits(path, count)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(entry["path"]).query)

    def open_gate(self, name):
        with self.lock:
            self.gates.add(name)

    def all(self, **match):
        """The reports posted so far that carry every field of `match`."""
        with self.lock:
            return [r for r in self.reports if all(r.get(k) == v for k, v in match.items())]

    def report(self, event=None, timeout=60, **match):
        """The first report for `event` (and `match`), waiting up to `timeout`."""
        if event is not None:
            match["event"] = event
        return harness.wait_until(lambda: next(iter(self.all(**match)), None), timeout,
                                  what=f"the page's report {match}")

    def tls_attempts(self):
        with self.lock:
            return self.handshakes
