"""What the first-start tests need around the shell: the cached pinned runtime repacked as the
official archive, a different archive, a loopback HTTP mirror, and a build of the shell whose
Node origin is that mirror and whose Node digest is the repacked archive's.

The build is the self-update tests' 2.0.0 tree (update_fixture), configured in addition with
VANTORO_NODE_ORIGIN=http://127.0.0.1:PORT and VANTORO_NODE_SHA256, and installed into a prefix of
its own. The port is stored with that build (its CMake cache): when it is free it is used again and
nothing is rebuilt; otherwise a free one is taken and only the two files that see the setting are
compiled again. The mirror holds the port from before the build until the test process ends, so
nobody else can take it in between."""

import contextlib
import hashlib
import http.server
import io
import os
import re
import subprocess
import tarfile
import threading

import harness
import update_fixture

VERSION = harness.NODE_VERSION
DIST_NAME = f"node-v{VERSION}-linux-x64"
ARCHIVE_NAME = f"{DIST_NAME}.tar.gz"
ARCHIVE_PATH = f"/dist/v{VERSION}/{ARCHIVE_NAME}"


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Mirror:
    """HTTP on 127.0.0.1 serving one archive at ARCHIVE_PATH (which one can change between
    starts). Every request's path is recorded. With `hold` set, the archive is sent in two parts:
    the first `hold` fraction, then nothing until release() is called."""

    def __init__(self, port):
        self.archive = None
        self.hold = None
        self.requests = []
        self.lock = threading.Lock()
        self.part_sent = threading.Event()
        self.go_on = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    server.requests.append(self.path)
                    archive, hold = server.archive, server.hold
                if self.path != ARCHIVE_PATH or archive is None:
                    self.send_error(404)
                    return
                with open(archive, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                with contextlib.suppress(BrokenPipeError, ConnectionResetError):
                    if hold is None:
                        self.wfile.write(body)
                        return
                    first = int(len(body) * hold)
                    self.wfile.write(body[:first])
                    self.wfile.flush()
                    server.part_sent.set()
                    server.go_on.wait(120)
                    self.wfile.write(body[first:])

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def serve(self, archive, hold=None):
        """From now on: `archive`, held after the fraction `hold` when given. Clears the record."""
        with self.lock:
            self.archive, self.hold = archive, hold
            self.requests.clear()
        self.part_sent.clear()
        self.go_on.clear()
        if hold is None:
            self.go_on.set()

    def release(self):
        self.go_on.set()

    def paths(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.go_on.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


def recorded_port(tree):
    """The mirror port compiled into the build tree, from its CMake cache (None when unset)."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    m = re.search(r"^VANTORO_NODE_ORIGIN:\w+=http://127\.0\.0\.1:(\d+)$", text, re.M)
    return int(m.group(1)) if m else None


class Fixture:
    def __init__(self):
        self.updates = update_fixture.Fixture(log_name="node-build.log")
        self.root = os.path.join(self.updates.root, "node")
        os.makedirs(self.root, exist_ok=True)
        self.log = self.updates.log
        self.good = os.path.join(self.root, "good", ARCHIVE_NAME)
        self.bad = os.path.join(self.root, "different", ARCHIVE_NAME)
        self.prefix = os.path.join(self.root, "install")
        self.mirror = None

    @property
    def bundle(self):
        return os.path.join(self.prefix, "Vantoro.app")

    @property
    def executable(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")

    def repack(self):
        """The official archive's layout made from the cache with scripts/repack-node.sh, whose
        digest is the one it prints."""
        script = os.path.join(harness.source_dir(), "scripts", "repack-node.sh")
        done = subprocess.run(["bash", script, "--out", os.path.dirname(self.good)],
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError(f"repacking the pinned runtime failed: {done.stderr.strip()}")
        digest, path = done.stdout.split()
        if path != self.good or digest != sha256_of(self.good):
            raise AssertionError(f"repack-node.sh printed {done.stdout!r} for {self.good}")
        self.digest = digest

    def make_different(self):
        """A well-formed archive of the same name and layout whose node is a shell script: were
        it ever unpacked, its files would show."""
        os.makedirs(os.path.dirname(self.bad), exist_ok=True)
        script = b"#!/bin/sh\necho v0.0.0-not-the-pinned-runtime\n"
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
            for name, data, mode in ((f"{DIST_NAME}/bin/node", script, 0o755),
                                     (f"{DIST_NAME}/LICENSE", b"not node\n", 0o644)):
                info = tarfile.TarInfo(name)
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
        with open(self.bad, "wb") as f:
            f.write(buffer.getvalue())
        self.bad_digest = sha256_of(self.bad)

    def prepare(self):
        if harness.pinned_node_home() is None:
            raise AssertionError("the pinned Node runtime is not cached; scripts/setup.sh fetches "
                                 "it (scripts/node-cache.sh fetch)")
        self.repack()
        self.make_different()
        self.updates.make_key()
        self.updates.make_ca()
        tree = self.updates.build_dir(update_fixture.OLD_VERSION)
        port = recorded_port(tree)
        try:
            self.mirror = Mirror(port or 0)
        except OSError:
            self.mirror = Mirror(0)  # the recorded port is taken: a new one, two files rebuilt
        self.updates.build(update_fixture.OLD_VERSION, prefix=self.prefix, extra_args=(
            f"-DVANTORO_NODE_ORIGIN={self.mirror.origin}",
            f"-DVANTORO_NODE_SHA256={self.digest}"))
        if recorded_port(tree) != self.mirror.port:
            raise AssertionError(f"the build tree {tree} did not take the mirror's port")


def fixture():
    """Made once per test process; a failed preparation is reported to every test, not retried."""
    def make():
        f = Fixture()
        try:
            f.prepare()
        except AssertionError:
            if f.mirror is not None:
                f.mirror.close()
            raise
        return f

    return harness.prepared_once("node", make)
