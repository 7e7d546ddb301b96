"""A new version that cannot start gives way to the previous one: 2.0.0 installs a correctly
signed 2.0.1 whose program exits at once; the relauncher starts it twice, then the kept 2.0.0,
which puts itself back in the bundle's place, tells the user and is never offered 2.0.1 again,
while a later 2.0.2 is offered as usual. Beside it, the legitimate case: a 2.0.1 that starts
removes the kept 2.0.0 once its main window has shown (test_update_flow)."""

import json
import os
import re
import shutil
import signal
import unittest

import harness
import test_update_flow as flow
import update_fixture
from update_fixture import NEW_VERSION, OLD_VERSION, PACKAGE_DIR

LATER_VERSION = "2.0.2"
NOTICE = f"新版本 {NEW_VERSION} 无法启动，已恢复到 {OLD_VERSION}"


class RollbackTest(flow.UpdateCase):
    def release(self, name, bundle):
        folder = self.fx.release_dir(name)
        shutil.rmtree(folder, ignore_errors=True)
        update_fixture.run([os.path.join(harness.source_dir(), "scripts", "release.sh"),
                            "--key", self.fx.secret_key,
                            "--url-base", f"https://{update_fixture.HOST}{PACKAGE_DIR}",
                            "--bundle", bundle, "--notes", "说明", "--out", folder], self.fx.log)

    def make_releases(self):
        """A 2.0.1 whose program counts its starts and exits at once (signed with the real key,
        which the program carries as the real one does), and a 2.0.2 that only needs to be
        offered."""
        broken = os.path.join(self.tmp, "broken", "Vantoro.app")
        shutil.copytree(self.fx.bundle(NEW_VERSION), broken, symlinks=True)
        program = os.path.join(broken, "Contents", "MacOS", "Vantoro")
        os.remove(program)
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\n# {self.fx.pubkey_setting()}\necho start >> \"$HOME/broken-starts\"\nexit 3\n")
        os.chmod(program, 0o755)
        self.release("broken", broken)

        later = os.path.join(self.tmp, "later", "Vantoro.app")
        shutil.copytree(self.fx.bundle(NEW_VERSION), later, symlinks=True)
        plist = os.path.join(later, "Contents", "Info.plist")
        with open(plist, encoding="utf-8") as f:
            text = f.read()
        with open(plist, "w", encoding="utf-8") as f:
            f.write(text.replace(f"<string>{NEW_VERSION}</string>", f"<string>{LATER_VERSION}</string>"))
        self.release("later", later)

    def test_a_new_version_that_exits_at_once_is_rolled_back_and_not_offered_again(self):
        self.make_releases()
        before = flow.tree_digest(self.bundle)
        data = self.profile.app_data_dir
        server = self.serve("broken")
        shell, _, dialog = self.start_and_wait_for_offer(server)
        self.x.key(dialog, "Return")  # "更新"
        self.assertEqual(shell.wait(timeout=120), 0)

        # The relauncher: 2.0.1 twice, then the kept 2.0.0, which puts itself back and starts
        # from the bundle's place.
        # (The first shell has ended: its boot log is read as a file.)
        harness.wait_until(lambda: NOTICE in shell.boot_log(), 90, what="the rollback in the boot log")
        restored = harness.wait_until(lambda: self.shell_pids(), 60, what="the restored shell")[0]
        notice = self.x.wait_for_dialog("^橙川灵匣$", pid=restored, timeout=90)
        self.screenshot("notice")
        log = shell.boot_log()
        self.assertIn(f"告知用户：{NOTICE}", log)
        with open(os.path.join(self.profile.home, "broken-starts")) as f:
            self.assertEqual(f.read().split(), ["start", "start"])
        story = [line for line in log
                 if line.startswith(("版本 ", f"已安装 {NEW_VERSION} ", "保留 ", "新版本 ", "告知"))]
        self.assertEqual(story[:3], [f"版本 {OLD_VERSION}", f"已安装 {NEW_VERSION} 到 {self.bundle}，正在重新启动",
                                     f"保留 {OLD_VERSION} 于 {os.path.join(self.apps, '.Vantoro.app.previous', 'Vantoro.app')}，"
                                     f"直到 {NEW_VERSION} 打开主窗口"])
        self.assertIn(f"新版本 {NEW_VERSION} 两次未能打开主窗口，正在恢复 {OLD_VERSION}", log)

        # Its own check still finds 2.0.1 announced, and does not offer it.
        harness.wait_until(lambda: f"版本 {NEW_VERSION} 曾无法启动，不再提供" in shell.boot_log(), 60,
                           what="the restored shell's check")
        self.assertEqual(self.x.windows(name="^发现新版本", pid=restored), [])
        self.assertEqual(flow.tree_digest(self.bundle), before)
        self.assertEqual(os.listdir(self.apps), ["Vantoro.app"])
        self.assertFalse(os.path.exists(os.path.join(data, "update-trial.json")))
        with open(os.path.join(data, "update-skipped.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"versions": [NEW_VERSION], "notice": ""})

        self.x.key(notice, "Return")
        os.kill(restored, signal.SIGTERM)
        harness.wait_until(lambda: not self.shell_pids(), 60, what="the restored shell to end")
        server.close()  # the port is the one the test shells are built for

        # A later version is offered as usual.
        later = self.serve("later")
        again = self.start_shell(executable=self.executable)
        offer = self.wait_for_window(f"^发现新版本 {re.escape(LATER_VERSION)}$", again.pid, timeout=90)
        self.x.key(offer, "Escape")
        again.signal(signal.SIGTERM)
        again.wait(timeout=60)
        later.close()


if __name__ == "__main__":
    unittest.main()
