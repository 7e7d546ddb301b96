"""What the self-update tests need around the shell: two builds of it that differ only in their
version, a minisign key and a certificate authority made here, the release of the newer build, and
a loopback HTTPS update server that can hold a download half-way.

The update host, the public key and the CA file are compiled into the executable, so these builds
are separate trees under the main build folder (VANTORO_BINARY_DIR/e2e-update). They are reused
between runs: after the first run only what changed in the sources is rebuilt."""

import base64
import contextlib
import fcntl
import http.server
import os
import shutil
import ssl
import subprocess
import threading

import harness

PORT = 18443  # compiled into the test builds' update host
HOST = f"127.0.0.1:{PORT}"
OLD_VERSION = "2.0.0"
NEW_VERSION = "2.0.1"
PACKAGE_DIR = "/download/linux/x86_64"
NOTES = "\n  修复若干问题\n\n"


def work_root():
    binary = os.environ.get("VANTORO_BINARY_DIR")
    if not binary:
        binary = os.path.dirname(os.path.dirname(harness.bundle_path()))
    return os.path.join(binary, "e2e-update")


@contextlib.contextmanager
def tree_lock(tree):
    """Holds a lock on one build tree, which two test processes may share."""
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    with open(tree + ".lock", "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def run(argv, log, **kwargs):
    """Runs a build step, its output appended to `log`; fails with the log's tail."""
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(argv) + "\n").encode())
        out.flush()
        done = subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              **kwargs)
    if done.returncode != 0:
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = f.read()[-4000:]
        raise AssertionError(f"{' '.join(argv)} failed ({done.returncode}):\n{tail}")


class Fixture:
    """The keys, the CA, both installed bundles and the two releases (good and tampered)."""

    def __init__(self, log_name="build.log"):
        self.root = work_root()
        os.makedirs(self.root, exist_ok=True)
        self.log = os.path.join(self.root, log_name)
        with open(self.log, "w"):
            pass
        self.keys = os.path.join(self.root, "keys")
        self.tls = os.path.join(self.root, "tls")
        self.secret_key = os.path.join(self.keys, "update.key")
        self.public_key = os.path.join(self.keys, "update.pub")
        self.ca_cert = os.path.join(self.tls, "ca.pem")
        self.server_cert = os.path.join(self.tls, "server.pem")
        self.server_key = os.path.join(self.tls, "server.key")

    # -- material made once and kept

    def make_key(self):
        if os.path.exists(self.secret_key) and os.path.exists(self.public_key):
            return
        os.makedirs(self.keys, exist_ok=True)
        for path in (self.secret_key, self.public_key):
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
        run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key], self.log)

    def pubkey_setting(self):
        """The compiled-in form: the public key file, Base64-encoded (152 characters)."""
        with open(self.public_key, "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")

    def make_ca(self):
        """A CA of our own and a server certificate for 127.0.0.1 issued by it."""
        if all(os.path.exists(p) for p in (self.ca_cert, self.server_cert, self.server_key)):
            return
        os.makedirs(self.tls, exist_ok=True)
        ca_key = os.path.join(self.tls, "ca.key")
        csr = os.path.join(self.tls, "server.csr")
        ext = os.path.join(self.tls, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
             "-subj", "/CN=Vantoro e2e update CA", "-keyout", ca_key, "-out", self.ca_cert],
            self.log)
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", self.server_key, "-out", csr], self.log)
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "3650", "-extfile", ext, "-out", self.server_cert],
            self.log)

    # -- builds

    def build_dir(self, version):
        return os.path.join(self.root, f"build-{version}")

    def bundle(self, version):
        return os.path.join(self.root, f"install-{version}", "Vantoro.app")

    def build(self, version, extra_args=(), prefix=None):
        """Configures (same settings each run, so nothing is regenerated), builds only the
        executable and installs the bundle afresh (into `prefix`, default install-VERSION).

        The first-start tests (node_fixture) share the 2.0.0 tree: they add the Node runtime's
        origin and digest as `extra_args`. Cache variables persist, so a later configure without
        them keeps their values and rebuilds nothing; the update tests never download Node."""
        tree = self.build_dir(version)
        with tree_lock(tree):
            run(["cmake", "-S", harness.source_dir(), "-B", tree,
                 "-DCMAKE_BUILD_TYPE=Release",
                 "-DVANTORO_BUILD_SHELL=ON", "-DVANTORO_TESTS=OFF", "-DVANTORO_FUZZ=OFF",
                 "-DVANTORO_SANITIZE=OFF",
                 f"-DVANTORO_APP_VERSION={version}",
                 f"-DVANTORO_UPDATE_HOST={HOST}",
                 f"-DVANTORO_UPDATE_PUBKEY={self.pubkey_setting()}",
                 f"-DVANTORO_UPDATE_CA_FILE={self.ca_cert}", *extra_args], self.log)
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
            run(["cmake", "--build", tree, "--target", "Vantoro", "-j", jobs],
                self.log)
            prefix = prefix or os.path.dirname(self.bundle(version))
            shutil.rmtree(prefix, ignore_errors=True)
            run(["cmake", "--install", tree, "--prefix", prefix], self.log)

    # -- releases

    def release_dir(self, name):
        return os.path.join(self.root, f"release-{name}")

    def release(self):
        """The newer bundle as the update server publishes it (latest.json, package, signature),
        made with the project's release script; then a copy whose package was changed after
        signing."""
        good = self.release_dir("good")
        shutil.rmtree(good, ignore_errors=True)
        run([os.path.join(harness.source_dir(), "scripts", "release.sh"),
             "--key", self.secret_key, "--url-base", f"https://{HOST}{PACKAGE_DIR}",
             "--bundle", self.bundle(NEW_VERSION), "--version", NEW_VERSION,
             "--notes", NOTES, "--out", good], self.log)

        bad = self.release_dir("tampered")
        shutil.rmtree(bad, ignore_errors=True)
        shutil.copytree(good, bad)
        package = os.path.join(bad, self.package_name())
        with open(package, "r+b") as f:
            f.seek(os.path.getsize(package) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x55]))

    @staticmethod
    def package_name():
        return f"Vantoro-{NEW_VERSION}.app.tar.gz"

    def prepare(self):
        self.make_key()
        self.make_ca()
        for version in (OLD_VERSION, NEW_VERSION):
            self.build(version)
        self.release()


def fixture():
    """Made once per test process; a failed build is reported to every test, not retried."""
    def make():
        f = Fixture()
        f.prepare()
        return f

    return harness.prepared_once("update", make)


# --------------------------------------------------------------------------------------------
# The update server


class UpdateServer:
    """HTTPS on 127.0.0.1:PORT serving one release folder: /download/linux/x86_64/<file>.

    Every request is recorded (path, Accept, User-Agent). With `hold_package` the package is
    sent in two parts: the first (total + 1) // 2 bytes, which the shell shows as 50 percent,
    then nothing until release_package() is called."""

    def __init__(self, fx, release_name, hold_package=False):
        self.folder = fx.release_dir(release_name)
        self.requests = []
        self.lock = threading.Lock()
        self.half_sent = threading.Event()
        self.go_on = threading.Event()
        self.hold = hold_package
        if not hold_package:
            self.go_on.set()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    server.requests.append({"path": self.path,
                                            "accept": self.headers.get("Accept"),
                                            "user_agent": self.headers.get("User-Agent")})
                name = self.path[len(PACKAGE_DIR) + 1:] if self.path.startswith(PACKAGE_DIR + "/") else ""
                path = os.path.join(server.folder, name)
                if not name or "/" in name or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/json" if name.endswith(".json")
                                 else "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if name.endswith(".json") or not server.hold:
                    self.wfile.write(body)
                    return
                first = (len(body) + 1) // 2
                self.wfile.write(body[:first])
                self.wfile.flush()
                server.half_sent.set()
                server.go_on.wait(120)
                self.wfile.write(body[first:])

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(fx.server_cert, fx.server_key)
        try:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        except OSError as e:
            raise AssertionError(f"the update server cannot listen on 127.0.0.1:{PORT}, which "
                                 f"the test shells are built for: {e}") from None
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def release_package(self):
        self.go_on.set()

    def close(self):
        self.go_on.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)

    def paths(self):
        with self.lock:
            return [r["path"] for r in self.requests]

    def recorded(self):
        with self.lock:
            return list(self.requests)
