"""The main window's menu bar under the GTK theme the user has chosen: with a dark theme its labels
stand out from its own dark background, as they do with the light one; the window's light
background colour belongs to the web content, not to the menu bar."""

import unittest

import harness
from harness import WindowCase

# The band of the menu bar the measure looks at: below the window's top edge, across the first
# labels (橙川灵匣 文件 编辑 运行 查看 窗口).
BAND_TOP, BAND_BOTTOM, BAND_WIDTH = 2, 20, 320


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

    def assert_menu_bar_follows(self, theme, dark):
        shell = self.start_with_settings(GTK_THEME=theme)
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

    def test_the_light_theme(self):
        self.assert_menu_bar_follows("Adwaita", dark=False)

if __name__ == "__main__":
    unittest.main()
