"""The main window's menu bar under the GTK theme the user has chosen: with a dark theme its labels
stand out from its own dark background, as they do with the light one; the window's light
background colour belongs to the web content, not to the menu bar. The desktop's dark style (the
desktop portal's appearance setting, here a stand-in on a private session bus) turns the menu bar
and the shell's own boot page dark, live; GTK_THEME, where set, wins."""

import os
import time
import unittest

import harness
import tray_fixture
from harness import WindowCase, close

# The band of the menu bar the measure looks at: below the window's top edge, across the first
# labels (橙川灵匣 文件 编辑 运行 查看 窗口).
BAND_TOP, BAND_BOTTOM, BAND_WIDTH = 2, 20, 320
# The boot page's background in the dark style (ui/index.html).
BOOT_PAGE_DARK = (0x1e, 0x21, 0x26)


def luminance(rgb):
    """The relative luminance of an sRGB colour (0 black, 1 white)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


class ThemeTest(WindowCase):
    def menu_bar(self, name):
        """(contrast ratio of the band's brightest and darkest pixels, luminance of its most common
        colour: the bar's own background) from a screenshot of the main window."""
        x, y, _, _ = self.x.window_geometry(self.main)
        screen = self.screen(name)
        counts = {}
        for py in range(y + BAND_TOP, y + BAND_BOTTOM):
            for px in range(x, x + BAND_WIDTH):
                rgb = screen.pixel(px, py)
                counts[rgb] = counts.get(rgb, 0) + 1
        levels = [luminance(rgb) for rgb in counts]
        background = max(counts, key=counts.get)
        return (max(levels) + 0.05) / (min(levels) + 0.05), luminance(background)

    def menu_bar_turned_light(self, name, timeout=10):
        """menu_bar's reading once the bar has turned light (after a style change), or the last
        reading after `timeout` seconds."""
        for attempt in range(int(timeout / 0.25)):
            time.sleep(0.25)
            contrast, background = self.menu_bar(f"{name}-{attempt}")
            if background > 0.6:
                break
        return contrast, background

    def assert_menu_bar_follows(self, theme, dark, **env):
        shell = self.start_with_settings(GTK_THEME=theme, **env)
        self.wait_for_probe(shell, event="render", page="mode")
        self.settle()
        contrast, background = self.menu_bar(f"menu-bar-{theme.replace(':', '-')}")
        # Text needs a contrast of 3:1 at least to be read; the fault measured 1.03.
        self.assertGreaterEqual(contrast, 3.0, f"the menu bar's labels under {theme}")
        if dark:
            self.assertLess(background, 0.2, "the menu bar does not follow the dark theme")
        else:
            self.assertGreater(background, 0.6, "the menu bar does not follow the light theme")

    def test_a_dark_theme(self):
        self.assert_menu_bar_follows("Adwaita:dark", dark=True)

    def test_the_light_theme_even_where_the_desktop_prefers_dark(self):
        bus = tray_fixture.start_session_bus(self)
        tray_fixture.portal(self, bus, 1)
        self.assert_menu_bar_follows("Adwaita", dark=False, DBUS_SESSION_BUS_ADDRESS=bus)

    def gate_node(self):
        """The gateway starts only once the returned path exists: the boot window stays till then."""
        self.profile.seed_node()
        bin_dir = os.path.join(self.profile.node_home, "bin")
        real = os.path.realpath(os.path.join(bin_dir, "node"))
        os.remove(os.path.join(bin_dir, "node"))
        gate = os.path.join(self.tmp, "gate")
        with open(os.path.join(bin_dir, "node"), "w") as f:
            f.write(f"#!/bin/sh\ni=0\nwhile [ ! -e '{gate}' ] && [ $i -lt 600 ]; do sleep 0.1; "
                    f"i=$((i + 1)); done\nexec '{real}' \"$@\"\n")
        os.chmod(os.path.join(bin_dir, "node"), 0o755)
        return gate

    def page_background(self, window, name):
        """The page's colour near the window's lower left corner."""
        x, y, _, height = self.x.window_geometry(window)
        return self.screen(name).pixel(x + 12, y + height - 12)

    def test_the_desktops_dark_style_live(self):
        bus = tray_fixture.start_session_bus(self)
        portal = tray_fixture.portal(self, bus, 1)
        gate = self.gate_node()
        # GTK_THEME unset; the memory backend keeps the machine's own GNOME setting out.
        shell = self.start_shell(env={"DBUS_SESSION_BUS_ADDRESS": bus, "GSETTINGS_BACKEND": "memory",
                                      "GTK_THEME": None})
        boot = self.x.wait_for_window(pid=shell.pid, timeout=60)
        shots = iter(range(100))
        # The boot page's own dark background (a window not yet painted is black here).
        harness.wait_until(lambda: close(self.page_background(boot, f"boot-{next(shots)}"),
                                         BOOT_PAGE_DARK, 6), 30, what="the boot page in the dark style")
        with open(gate, "w"):
            pass
        self.main = self.main_window(shell)
        self.wait_for_probe(shell, event="render", page="mode")
        self.settle()
        contrast, background = self.menu_bar("menu-bar-desktop-dark")
        self.assertLess(background, 0.2, "the menu bar does not follow the desktop's dark style")
        self.assertGreaterEqual(contrast, 3.0)

        # The user picks the light style: the window follows without a restart.
        portal.send("set 2")
        portal.wait_for(lambda e: e["event"] == "changed", what="the portal's change")
        contrast, background = self.menu_bar_turned_light("menu-bar-desktop-light")
        self.assertGreater(background, 0.6, "the menu bar stayed dark after the change")
        self.assertGreaterEqual(contrast, 3.0)
    def test_gnomes_colour_scheme_live(self):
        # GNOME's setting through GSettings' key file backend, which notices a rewritten file.
        folder = os.path.join(self.profile.root, "config", "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        keyfile = os.path.join(folder, "keyfile")

        def choose(scheme):
            with open(keyfile + ".new", "w") as f:
                f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
            os.replace(keyfile + ".new", keyfile)

        choose("prefer-dark")
        shell = self.start_with_settings(GSETTINGS_BACKEND="keyfile", GTK_THEME=None)
        self.wait_for_probe(shell, event="render", page="mode")
        self.settle()
        self.assertLess(self.menu_bar("menu-bar-gnome-dark")[1], 0.2)
        choose("prefer-light")
        contrast, background = self.menu_bar_turned_light("menu-bar-gnome-light")
        self.assertGreater(background, 0.6, "the menu bar stayed dark after the change")


if __name__ == "__main__":
    unittest.main()
