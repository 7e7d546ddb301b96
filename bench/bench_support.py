"""What the Python benchmarks share: a run's own X server, profile and processes; the reference
gateway started alone (as the shell starts it, with a fresh token); and the named peer, Debian's
Chromium, driven over its DevTools pipe with the token cookie put into its store first."""

import json
import os
import secrets
import shutil
import subprocess
import tempfile

import harness


class Session:
    """A fresh X server and profile under a temporary folder; close() ends every process started
    through `reaper` and removes the folder."""

    def __init__(self, prefix):
        self.reaper = harness.ProcessReaper()
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self.display = harness.Display(self.reaper)
        self.profile = harness.Profile(os.path.join(self.tmp, "profile"))

    def close(self):
        self.reaper.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def env(self, **extra):
        env = harness.base_env(self.display, self.profile)
        env.update({k: str(v) for k, v in extra.items()})
        return env


def find_chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def start_gateway(reaper, node, bundle, env):
    """The bundle's gateway on `node`; returns (its process, its base URL) once it is ready."""
    cli = os.path.join(bundle, "Contents", "Resources", "gateway", "main", "cli.js")
    gateway = reaper.popen([node, cli], env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           cwd=os.path.dirname(cli))
    for raw in gateway.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        if line.startswith("vantoro-ready "):
            return gateway, line[len("vantoro-ready "):]
    raise RuntimeError("the gateway did not get ready")


def launch_chromium(reaper, chromium, env, user_data_dir, token, headless=False):
    """Chromium (headless, or as an application window) on about:blank with the gateway's token
    cookie; returns (its process, the DevTools connection, the page's session), the caller closing
    the connection."""
    # DevTools over a pipe: we write to the child's fd 3 and read from its fd 4.
    to_child_r, to_child_w = os.pipe()
    from_child_r, from_child_w = os.pipe()

    def wire():
        os.dup2(to_child_r, 3)
        os.dup2(from_child_w, 4)

    browser = reaper.popen(
        [chromium, *(["--no-sandbox"] if os.geteuid() == 0 else []),
         *(["--headless", "about:blank"] if headless else ["--app=about:blank"]),
         "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-quic",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-pipe", f"--user-data-dir={user_data_dir}"],
        env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
        pass_fds=(3, 4, to_child_r, from_child_w), preexec_fn=wire)
    os.close(to_child_r)
    os.close(from_child_w)
    devtools = DevTools(to_child_w, from_child_r)
    devtools.call("Storage.setCookies", {"cookies": [{
        "name": "vantoro_token", "value": token, "domain": "127.0.0.1", "path": "/",
        "httpOnly": True, "secure": False, "sameSite": "Lax"}]})
    target = harness.wait_until(lambda: next((t for t in devtools.call("Target.getTargets")["targetInfos"]
                                              if t["type"] == "page"), None), 30, what="a page")
    session = devtools.call("Target.attachToTarget", {"targetId": target["targetId"],
                                                      "flatten": True})["sessionId"]
    return browser, devtools, session


def open_page(reaper, chromium, env, tmp, token, url, headless=False):
    """launch_chromium on `url`, in a fresh folder under `tmp`; returns (process, DevTools)."""
    browser, devtools, session = launch_chromium(
        reaper, chromium, env, os.path.join(tmp, f"chromium-{secrets.token_hex(4)}"), token, headless)
    devtools.call("Page.navigate", {"url": url}, session=session)
    return browser, devtools


class DevTools:
    """Chromium's DevTools protocol over its pipe; events are kept until asked for."""

    def __init__(self, write_fd, read_fd):
        self.w = os.fdopen(write_fd, "wb", buffering=0)
        self.r = os.fdopen(read_fd, "rb", buffering=0)
        self.next_id = 0
        self.pending = b""
        self.events = []

    def message(self):
        while b"\0" not in self.pending:
            chunk = self.r.read(65536)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self.pending += chunk
        raw, self.pending = self.pending.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.w.write(json.dumps(message).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer["method"])

    def wait_event(self, method):
        while method not in self.events:
            answer = self.message()
            if "method" in answer:
                self.events.append(answer["method"])

    def close(self):
        self.w.close()
        self.r.close()
