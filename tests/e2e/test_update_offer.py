"""The update offer under a real window manager (xfwm4, on a private session bus): the dialog is
wide enough for its title, "发现新版本 2.0.1", in the title bar, and long release notes wrap at
a readable width instead of stretching it across the screen. Without a width of its own the
dialog is only as wide as its two buttons and the window manager cuts the version off."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import harness
import test_update_flow as flow
import update_fixture
from update_fixture import NEW_VERSION, PACKAGE_DIR

# A note of 300 characters in one paragraph: unwrapped it would be several screens wide.
LONG_NOTES = "本次更新修复了若干问题并改进了稳定性。" * 15
# What the title bar needs: the title at the dialog font's size (about 14 px a character here)
# and the window manager's buttons and icon beside it.
TITLE_ROOM = 14 * len(f"发现新版本 {NEW_VERSION}") + 120


class OfferWidthTest(flow.UpdateCase):
    def make_display(self):
        display = harness.Display(self.reaper)
        home = os.path.join(self.tmp, "wm-home")
        os.makedirs(home)
        env = dict(os.environ, DISPLAY=display.name, HOME=home, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"))
        # xfwm4 reads its settings through xfconfd, which the private bus starts for it.
        self.reaper.popen(["dbus-run-session", "--", "xfwm4", "--compositor=off", "--replace"], env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(
            lambda: "window id" in display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
            30, what="xfwm4 to manage the display")
        return display

    def release_with_long_notes(self):
        folder = self.fx.release_dir("long-notes")
        shutil.rmtree(folder, ignore_errors=True)
        update_fixture.run([os.path.join(harness.source_dir(), "scripts", "release.sh"),
                            "--key", self.fx.secret_key,
                            "--url-base", f"https://{update_fixture.HOST}{PACKAGE_DIR}",
                            "--bundle", self.fx.bundle(NEW_VERSION), "--notes", LONG_NOTES,
                            "--out", folder], self.fx.log)

    def offer_width(self, release):
        server = self.serve(release)
        shell = self.start_shell(executable=self.executable)
        dialog = self.wait_for_window(flow.OFFER_TITLE, shell.pid, timeout=90)
        time.sleep(0.5)  # mapped, framed and laid out
        info = self.x.run("xwininfo", "-id", str(dialog))
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        # Where the window manager put its frame: the dialog's parent.
        tree = self.x.run("xwininfo", "-tree", "-id", str(dialog))
        self.screenshot(f"offer-{release}")
        self.x.key(dialog, "Escape")
        harness.wait_until(lambda: dialog not in self.x.windows(), 30, what="the offer to close")
        shell.signal(signal.SIGTERM)
        shell.wait(timeout=60)
        server.close()  # the port is the one the test shells are built for
        print(f"offer of {release}: {width} x {height}")
        return width, height, tree

    def test_the_offer_shows_its_title_and_wraps_long_notes(self):
        short_width, short_height, tree = self.offer_width("good")
        # Managed: the dialog's parent is the window manager's frame, not the root window.
        self.assertNotRegex(tree, r"Parent window id: 0x[0-9a-f]+ \(the root window\)")
        self.assertGreaterEqual(short_width, TITLE_ROOM, "the title bar cannot hold the title")

        self.release_with_long_notes()
        long_width, long_height, _ = self.offer_width("long-notes")
        # The notes wrap: the dialog grows downwards, not across the screen.
        self.assertLessEqual(long_width, 760)
        self.assertGreater(long_height, short_height + 60)


if __name__ == "__main__":
    unittest.main()
