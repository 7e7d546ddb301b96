"""Self-update of the installed shell from a loopback HTTPS update server: a 2.0.0 build finds
2.0.1, "更新" shows the update page with its progress and the relaunched bundle is the 2.0.1 build;
"稍后" changes nothing; a package changed after signing fails on the page and in a dialog and
leaves the installed bundle alone. A copy installed for the user from a release package, with the
commands its README gives, is updated in place where the installer put it.

The shells here are builds of their own (update host 127.0.0.1:18443, a test key, a test CA),
made by update_fixture under the main build folder; each test runs a fresh copy of the 2.0.0
bundle, which the update may replace."""

import filecmp
import hashlib
import os
import re
import shutil
import subprocess
import time
import unittest

import harness
import update_fixture
from update_fixture import NEW_VERSION, OLD_VERSION, PACKAGE_DIR
from harness import Screen, close

MANIFEST = PACKAGE_DIR + "/latest.json"
PACKAGE = PACKAGE_DIR + "/" + update_fixture.Fixture.package_name()
GATEWAY_PROCESS = re.compile(r"^网关进程 (\d+)$")
PAGE_BACKGROUND = (0xea, 0xeb, 0xec)
SPINNER_ARC = (0x2b, 0x6c, 0xb0)
BOOT_LOG_ECHO = re.compile(r"^vantoro: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
OFFER_TITLE = f"^发现新版本 {re.escape(NEW_VERSION)}$"


def tree_digest(root):
    """One digest over every path, link target, mode and file content under `root`."""
    h = hashlib.sha256()
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            h.update(f"{os.path.relpath(path, root)}\0{st.st_mode}\0".encode())
            if os.path.islink(path):
                h.update(os.readlink(path).encode())
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class UpdateCase(harness.ShellCase):
    def setUp(self):
        try:
            self.fx = update_fixture.fixture()
        except AssertionError as e:
            self.fail(f"building the test shells failed: {e}")
        super().setUp()
        # The bundle the update replaces: a copy of the 2.0.0 build in a folder of its own.
        self.apps = os.path.join(self.tmp, "apps")
        os.makedirs(self.apps)
        self.bundle = os.path.join(self.apps, "Vantoro.app")
        shutil.copytree(self.fx.bundle(OLD_VERSION), self.bundle, symlinks=True)
        self.executable = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")

    def windows(self, name, pid):
        """Visible windows of `pid` whose title matches `name` (both conditions)."""
        return self.x.windows(name=name, pid=pid)

    def wait_for_window(self, name, pid, exclude=(), timeout=60):
        return harness.wait_until(
            lambda: next((w for w in self.windows(name, pid) if w not in exclude), None),
            timeout, what=f"a window named {name!r}")

    def serve(self, release, hold_package=False):
        server = update_fixture.UpdateServer(self.fx, release, hold_package)
        self.addCleanup(server.close)
        return server

    def start_and_wait_for_offer(self, server):
        """Starts the 2.0.0 copy; returns (shell, main window, offer dialog) once the gateway's
        page is in the main window and the dialog for 2.0.1 is up."""
        shell = self.start_shell(executable=self.executable)
        shell.wait_for_log("^启动窗口已关闭$", timeout=90)
        main = self.wait_for_window("^橙川灵匣$|· 橙川灵匣$", shell.pid)
        dialog = self.wait_for_window(OFFER_TITLE, shell.pid)
        # The gateway's own page is shown before the user answers.
        harness.wait_until(lambda: self.x.window_name(main).endswith(" · 橙川灵匣"), 60,
                           what="the gateway's page in the main window")
        first = server.recorded()[0]
        self.assertEqual(first["path"], MANIFEST)
        self.assertEqual(first["accept"], "application/json")
        self.assertIn(OLD_VERSION, first["user_agent"])
        time.sleep(0.3)  # the dialog takes its default button and focus chain
        self.screenshot("offer")
        return shell, main, dialog

    def page(self, main, name):
        """A screenshot, and what the update page shows inside the main window: whether the
        spinner is there and how wide the widest line of content is."""
        self.x.run("xdotool", "mousemove", "1590", "990", check=False)
        time.sleep(1.0)  # let the webview paint what it was last told
        screen = Screen(self.x, os.path.join(self.artefacts, f"{name}.png"))
        x, y, width, height = self.x.window_geometry(main)
        spinner = 0
        left, right = None, None
        for py in range(y + 40, min(y + height, screen.height), 2):
            for px in range(x, min(x + width, screen.width)):
                p = screen.pixel(px, py)
                if close(p, SPINNER_ARC, 30):
                    spinner += 1
                if not close(p, PAGE_BACKGROUND, 12):
                    left = px if left is None else min(left, px)
                    right = px if right is None else max(right, px)
        return {
            "background": close(screen.pixel(x + 5, y + 60), PAGE_BACKGROUND, 6),
            "spinner": spinner > 0,
            "width": 0 if left is None else right - left,
        }

    @staticmethod
    def diagnostics(shell):
        """The shell's standard-error lines other than the echo of the boot log."""
        return [line for line in shell.stderr().splitlines()
                if not BOOT_LOG_ECHO.match(line)]

    def gateway_pids(self, shell):
        return [int(m.group(1)) for line in shell.boot_log()
                if (m := GATEWAY_PROCESS.match(line))]

    def shell_pids(self):
        """Running processes of this test whose executable is the bundle's."""
        found = []
        for pid in self.reaper.tagged_pids():
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.executable and alive(pid):
                    found.append(pid)
            except OSError:
                continue
        return found


class UpdateFlowTest(UpdateCase):
    def test_update_replaces_the_bundle_and_relaunches_the_new_version(self):
        server = self.serve("good", hold_package=True)
        shell, main, dialog = self.start_and_wait_for_offer(server)
        old_gateway = self.gateway_pids(shell)[0]

        self.x.key(dialog, "Return")  # "更新" is the default button
        harness.wait_until(server.half_sent.is_set, 60, what="the first half of the package")
        harness.wait_until(lambda: self.x.window_name(main) == "橙川灵匣", 30,
                           what="the update page in the main window")
        downloading = self.page(main, "downloading-50")
        self.assertTrue(downloading["background"], "the update page is not shown")
        self.assertTrue(downloading["spinner"], "no spinner while downloading")
        package_request = server.recorded()[-1]
        self.assertEqual(package_request["path"], PACKAGE)
        self.assertEqual(package_request["accept"], "application/octet-stream")

        server.release_package()
        self.assertEqual(shell.wait(timeout=120), 0)
        self.assertFalse(alive(old_gateway), "the old gateway outlived its shell")

        # The relauncher starts the bundle again once the old process is gone.
        new_pid = harness.wait_until(lambda: self.shell_pids(), 60,
                                     what="the relaunched shell")[0]
        self.assertNotEqual(new_pid, shell.pid)
        harness.wait_until(lambda: shell.boot_log().count("启动窗口已关闭") == 2, 90,
                           what="the second start's boot to finish")
        self.assertEqual(shell.boot_log().count("进程启动"), 2)
        self.assertIn(f"程序 {self.executable}", shell.boot_log())
        new_gateways = self.gateway_pids(shell)
        self.assertEqual(len(new_gateways), 2)
        self.assertTrue(alive(new_gateways[1]))
        # "启动窗口已关闭" comes with the close request: the boot window, of the same title, may be
        # mapped a moment longer, so the main window is the one left once it has gone.
        relaunched_main = harness.wait_until(
            lambda: (lambda found: found[0] if len(found) == 1 else None)(
                self.windows("^橙川灵匣$|· 橙川灵匣$", new_pid)),
            60, what="the relaunched main window alone, the boot window gone")

        # On disk: the 2.0.1 build in place of the old one (which is kept beside it until the
        # new one has shown its main window, below).
        self.assertEqual(tree_digest(self.bundle), tree_digest(self.fx.bundle(NEW_VERSION)))
        self.assertTrue(filecmp.cmp(f"/proc/{new_pid}/exe",
                                    os.path.join(self.fx.bundle(NEW_VERSION), "Contents", "MacOS",
                                                 "Vantoro"), shallow=False))
        with open(os.path.join(self.bundle, "Contents", "Info.plist"), encoding="utf-8") as f:
            self.assertIn(f"<string>{NEW_VERSION}</string>", f.read())

        # The running process is 2.0.1: its own check names that version and is offered nothing.
        second = harness.wait_until(
            lambda: [r for r in server.recorded()[2:] if r["path"] == MANIFEST], 60,
            what="the relaunched shell's update check")[0]
        self.assertIn(NEW_VERSION, second["user_agent"])
        # Its main window was shown before that check: the kept 2.0.0 went, nothing is beside it.
        self.assertIn(f"新版本 {NEW_VERSION} 已正常启动，已删除保留的 {OLD_VERSION}", shell.boot_log())
        self.assertEqual(os.listdir(self.apps), ["Vantoro.app"])
        harness.wait_until(lambda: self.x.window_name(relaunched_main).endswith(" · 橙川灵匣"), 60,
                           what="the gateway's page in the relaunched main window")
        self.screenshot("relaunched")
        self.assertEqual(self.windows("^发现新版本", new_pid), [])
        self.assertEqual(server.paths().count(PACKAGE), 1)

    def test_later_leaves_everything_as_it_was(self):
        server = self.serve("good")
        before = tree_digest(self.bundle)
        shell, main, dialog = self.start_and_wait_for_offer(server)
        title = self.x.window_name(main)

        self.x.key(dialog, "Tab", "Return")  # from "更新" to "稍后"
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the dialog to close")
        # Declining leaves no trace to wait for; an update wrongly started would show its page
        # and ask for the package within this time.
        time.sleep(2)
        page = self.page(main, "after-later")

        self.assertTrue(shell.alive())
        self.assertEqual(self.x.window_name(main), title)
        self.assertFalse(page["spinner"])
        self.assertEqual(server.paths(), [MANIFEST])
        self.assertEqual(self.diagnostics(shell), [])
        self.assertEqual(tree_digest(self.bundle), before)
        self.assertEqual(os.listdir(self.apps), ["Vantoro.app"])

    def test_a_package_changed_after_signing_is_refused(self):
        server = self.serve("tampered", hold_package=True)
        before = tree_digest(self.bundle)
        shell, main, dialog = self.start_and_wait_for_offer(server)

        self.x.key(dialog, "Return")
        harness.wait_until(server.half_sent.is_set, 60, what="the first half of the package")
        harness.wait_until(lambda: self.x.window_name(main) == "橙川灵匣", 30,
                           what="the update page in the main window")
        downloading = self.page(main, "downloading-50")
        # "重新加载" (Ctrl+R) reloads the update page itself: it starts again from its first text,
        # "正在下载" without the share, until the next status arrives.
        self.x.key(main, "ctrl+r")
        reloaded = harness.wait_until(
            lambda: (lambda p: p if p["width"] < downloading["width"] else None)(self.page(main, "reloaded")),
            30, what="the update page reloaded")
        self.assertTrue(reloaded["background"])
        known = self.x.windows()
        server.release_package()

        shell.wait_for_stderr(rf"更新到 {re.escape(NEW_VERSION)} 失败：The signature verification failed\n", timeout=60)
        failed = self.wait_for_window("^橙川灵匣$", shell.pid, exclude=known)
        time.sleep(0.3)
        self.screenshot("failure-dialog")
        self.x.key(failed, "Return")
        harness.wait_until(lambda: failed not in self.x.windows(), 30, what="the dialog to close")

        shown = self.page(main, "failure-page")
        self.assertTrue(shown["background"])
        self.assertTrue(downloading["spinner"])
        self.assertFalse(shown["spinner"], "the spinner is still there after the failure")
        # "更新失败：" and the verifier's text: a line far wider than "正在下载 50%".
        self.assertGreater(shown["width"], downloading["width"] + 150)
        self.assertEqual(self.x.window_name(main), "橙川灵匣")

        self.assertTrue(shell.alive())
        self.assertEqual(self.diagnostics(shell), [])
        self.assertIn(f"更新到 {NEW_VERSION} 失败：The signature verification failed", shell.boot_log())
        self.assertEqual(shell.boot_log().count("进程启动"), 1)
        self.assertEqual(tree_digest(self.bundle), before)
        self.assertEqual(os.listdir(self.apps), ["Vantoro.app"])


class InstalledCopyUpdateTest(UpdateCase):
    """The 2.0.0 release package installed as a user would from its README, then updated."""

    def setUp(self):
        super().setUp()
        self.bundle = os.path.join(self.profile.data_home, "vantoro", "Vantoro.app")
        self.executable = os.path.join(self.bundle, "Contents", "MacOS", "Vantoro")
        self.download = os.path.join(self.tmp, "download")
        # The older build released the way the newer one is: package, signature, README.
        update_fixture.run(
            [os.path.join(harness.source_dir(), "scripts", "release.sh"),
             "--key", self.fx.secret_key,
             "--url-base", f"https://{update_fixture.HOST}{PACKAGE_DIR}",
             "--bundle", self.fx.bundle(OLD_VERSION), "--version", OLD_VERSION,
             "--pubkey", self.fx.pubkey_setting(), "--out", self.download], self.fx.log)

    def readme_commands(self):
        """The command lines of the README beside the package (its indented lines)."""
        with open(os.path.join(self.download, "README.txt"), encoding="utf-8") as f:
            return [line.strip() for line in f.read().splitlines() if line.startswith("    ")]

    def test_installed_from_the_release_readme_and_updated_in_place(self):
        commands = self.readme_commands()
        # The runtime packages' line is for a machine without them: this one has them all.
        apt = [c for c in commands if c.startswith("sudo apt-get install ")]
        self.assertEqual(len(apt), 1, commands)
        named = apt[0].split()[3:]
        self.assertTrue(named, apt)
        # apt resolves each name here (a t64 package provides the older name on newer releases).
        resolved = subprocess.run(["apt-get", "-s", "-q", "install", *named], capture_output=True, text=True,
                                  timeout=120, env={**os.environ, "LC_ALL": "C.UTF-8"})
        self.assertEqual(resolved.returncode, 0, f"{apt[0]}: {resolved.stdout}{resolved.stderr}")
        commands = [c for c in commands if c not in apt]
        package = f"Vantoro-{OLD_VERSION}.app.tar.gz"
        self.assertEqual([c.split()[0] for c in commands],
                         ["minisign", "tar", "./Vantoro.app/Contents/Resources/install.sh"])
        self.assertIn(package, commands[0])
        for command in commands:
            done = subprocess.run(["bash", "-c", command], cwd=self.download, env=self.env(),
                                  capture_output=True, text=True, timeout=120,
                                  stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, f"{command}: {done.stdout}{done.stderr}")
        self.assertEqual(tree_digest(self.bundle), tree_digest(self.fx.bundle(OLD_VERSION)))
        entry = os.path.join(self.profile.data_home, "applications",
                             f"{harness.IDENTIFIER}.desktop")
        with open(entry, encoding="utf-8") as f:
            entry_text = f.read()
        self.assertIn(self.executable, entry_text)
        installed = sorted(os.listdir(os.path.dirname(self.bundle)))
        self.assertEqual(installed, ["Vantoro.app", "installed-files"])

        server = self.serve("good")
        shell, main, dialog = self.start_and_wait_for_offer(server)
        self.x.key(dialog, "Return")  # "更新"
        self.assertEqual(shell.wait(timeout=120), 0)
        new_pid = harness.wait_until(lambda: self.shell_pids(), 60, what="the relaunched shell")[0]
        harness.wait_until(lambda: shell.boot_log().count("启动窗口已关闭") == 2, 90,
                           what="the relaunched shell's boot to finish")

        # Replaced where the installer put it; the entry still names it, nothing beside it once
        # the new version's main window has been shown.
        # The first shell has ended by design: the line comes from the relaunched one.
        trial_over = re.compile(rf"^新版本 {re.escape(NEW_VERSION)} 已正常启动")
        harness.wait_until(lambda: any(trial_over.search(line) for line in shell.boot_log()), 60,
                           what="the new version's trial to end")
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle))), installed)
        self.assertEqual(tree_digest(self.bundle), tree_digest(self.fx.bundle(NEW_VERSION)))
        self.assertTrue(filecmp.cmp(f"/proc/{new_pid}/exe", os.path.join(
            self.fx.bundle(NEW_VERSION), "Contents", "MacOS", "Vantoro"), shallow=False))
        with open(entry, encoding="utf-8") as f:
            self.assertEqual(f.read(), entry_text)

        # The updated copy uninstalls like any other once it has ended.
        os.kill(new_pid, 15)
        harness.wait_until(lambda: not self.shell_pids(), 30, what="the updated shell to end")
        done = subprocess.run([os.path.join(self.bundle, "Contents", "Resources", "install.sh"),
                               "--uninstall"], env=self.env(), capture_output=True, text=True,
                              timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(self.bundle)))
        self.assertFalse(os.path.exists(entry))
        self.assertTrue(os.path.isdir(self.profile.node_home))


if __name__ == "__main__":
    unittest.main()
