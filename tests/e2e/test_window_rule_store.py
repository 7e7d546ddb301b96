"""The main window's content rules when the folder WebKit compiles them in cannot be written.

The rules keep the token cookie on the gateway's origin and keep the command host and the known
application hosts from ever being requested. When the user's cache folder cannot take them (a
file where a folder should be, a read-only or full file system, HOME=/dev/null, a symlink loop),
they are compiled in a private temporary folder and everything works as usual; when no folder at
all can take them, no gateway page is shown and the start fails with the reason."""

import os
import signal
import subprocess
import unittest

import harness
from harness import WindowCase
from recorder import Recorder
from test_window_hostile import js, page

COMMAND = "https://command.vantoro.local/start"


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def try_mount(target, *options):
    """Mounts a small tmpfs at `target`; False when this machine does not let us (not root)."""
    os.makedirs(target, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(("size=64k",) + options), "tmpfs", target],
                          capture_output=True)
    return done.returncode == 0


class RuleStoreTest(WindowCase):
    def setUp(self):
        super().setUp()
        self.app = Recorder("127.0.0.1")
        self.listener = Recorder("127.0.0.1")
        self.addCleanup(self.app.stop)
        self.addCleanup(self.listener.stop)
        # The page loads an image from another loopback port, then asks for a mode.
        self.app.pages["/r/page"] = page(
            f'<img src="{self.listener.origin}/img">'
            f"<script>setTimeout(function () {{ location.href = {js(COMMAND + '?ok=1')}; }}, 800);</script>",
            title="规则")

    def unmount_later(self, target):
        self.addCleanup(subprocess.run, ["umount", "-l", target], capture_output=True)

    def broken_caches(self):
        """(name, XDG_CACHE_HOME) for each way the cache folder cannot be written."""
        root = os.path.join(self.tmp, "caches")
        os.makedirs(root)
        cases = []
        taken = os.path.join(root, "taken-by-a-file")
        write_text(taken, "not a folder")
        cases.append(("the cache folder is a file", taken))
        inner = os.path.join(root, "rules-folder-is-a-file")
        os.makedirs(os.path.join(inner, "com.corvinade.agent"))
        write_text(os.path.join(inner, "com.corvinade.agent", "content-rules"), "x")
        cases.append(("the rules folder is a file", inner))
        loop = os.path.join(root, "loop")
        os.makedirs(loop)
        os.symlink("com.corvinade.agent", os.path.join(loop, "com.corvinade.agent"))
        cases.append(("a symlink loop", loop))
        # What the cache folder is with HOME=/dev/null and no XDG_CACHE_HOME.
        cases.append(("HOME=/dev/null", "/dev/null/.cache"))
        read_only = os.path.join(root, "read-only")
        if try_mount(read_only, "ro"):
            self.unmount_later(read_only)
            cases.append(("a read-only file system", read_only))
        full = os.path.join(root, "full")
        if try_mount(full):
            self.unmount_later(full)
            subprocess.run(["dd", "if=/dev/zero", f"of={full}/filler", "bs=4k"], capture_output=True)
            cases.append(("a full disk", full))
        return cases

    def test_a_cache_folder_that_cannot_be_written_falls_back_to_a_private_folder(self):
        cases = self.broken_caches()
        if len(cases) < 6:
            print(f"only {len(cases)} of 6 ways: mounting a tmpfs needs root")
        for name, cache in cases:
            with self.subTest(name):
                self.listener.seen.clear()
                # Each shell's boot log on its own: the waits below read it from the start.
                if os.path.exists(self.profile.boot_log_path):
                    os.remove(self.profile.boot_log_path)
                shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/r/page"},
                                                 XDG_CACHE_HOME=cache)
                try:
                    token = self.gateway_token(shell)
                    post = shell.wait_for_request(
                        lambda e: e.get("method") == "POST" and e.get("path") == "/local/mode",
                        timeout=90, what="the mode request")
                    self.assertEqual(post["body"], {"ok": "1"})
                    image = self.listener.wait_for("/img")
                    self.assertNotIn(token, image["cookie"])
                    self.assertIn("网页访问规则无法在缓存目录编译", shell.stderr())
                finally:
                    # The next shell must not find this one still running.
                    shell.signal(signal.SIGTERM)
                    shell.wait()

    def test_without_any_folder_for_the_rules_no_gateway_page_loads_and_the_start_fails(self):
        not_a_folder = os.path.join(self.tmp, "not-a-folder")
        write_text(not_a_folder, "x")
        shell = self.start_shell(env={
            "VANTORO_GATEWAY_SETTINGS": None, "XDG_CACHE_HOME": not_a_folder, "TMPDIR": not_a_folder})
        shell.wait_for_log("^打开主窗口 ")
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        line = shell.wait_for_log("^网页访问规则无法生效，为保护网关令牌，不打开网关页面（")
        self.assertIn(not_a_folder, line)
        self.screenshot("no-rules")
        self.assertTrue(shell.alive(), "the shell waits for the dialog to be confirmed")
        # The gateway saw the settings request of the shell, and no page was ever asked for.
        paths = [e.get("path") for e in shell.requests() if e.get("server") == "gateway"]
        self.assertEqual(paths, ["/local/settings"])
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)
        paths = [e.get("path") for e in shell.requests() if e.get("server") == "gateway"]
        self.assertEqual(paths, ["/local/settings"])


    def test_rules_that_fail_to_compile_in_the_private_folder_too_keep_every_gateway_page_out(self):
        # The cache folder cannot be written; the private folder can be made on a full disk, but
        # the rules cannot be compiled in it: still no page, and the dialog names both failures.
        not_a_folder = os.path.join(self.tmp, "not-a-folder")
        write_text(not_a_folder, "x")
        full = os.path.join(self.tmp, "full-tmp")
        self.assertTrue(try_mount(full), "a full temporary folder needs a tmpfs: run as root")
        self.unmount_later(full)
        subprocess.run(["dd", "if=/dev/zero", f"of={full}/filler", "bs=4k"], capture_output=True)
        shell = self.start_with_settings({"DefaultOrigin": self.app.origin + "/r/page"},
                                         XDG_CACHE_HOME=not_a_folder, TMPDIR=full)
        dialog = self.x.wait_for_dialog(f"^{harness.PRODUCT}$", pid=shell.pid, timeout=60)
        line = shell.wait_for_log("^网页访问规则无法生效，为保护网关令牌，不打开网关页面（")
        self.assertIn(not_a_folder, line)
        self.assertIn(full, line)
        self.assertIn("网页访问规则无法在缓存目录编译", shell.stderr())
        paths = [e.get("path") for e in shell.requests() if e.get("server") == "gateway"]
        self.assertEqual(paths, ["/local/settings"])
        self.assertEqual(self.app.requests(), [])
        self.x.key(dialog, "Return")
        self.assertEqual(shell.wait(), 1)
        self.assertEqual(self.listener.requests(), [])

if __name__ == "__main__":
    unittest.main()
