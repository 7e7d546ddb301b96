"""Asks GTK and GIO what a desktop makes of the installed entry and icon; prints one JSON object.

    python3 desktop_query.py DESKTOP_ID ICON_NAME SIZE... [--pixels FILE]

Run under the test's display and profile (XDG_DATA_HOME), as a separate process so that GTK reads
that environment when it starts. Needs python3-gi with gir1.2-gtk-3.0."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, Gtk  # noqa: E402


def argb(path):
    """The image's pixels as _NET_WM_ICON carries them: width, height, then one 0xAARRGGBB each."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    out = [width, height]
    for y in range(height):
        for x in range(width):
            p = y * stride + x * channels
            r, g, b = data[p], data[p + 1], data[p + 2]
            a = data[p + 3] if channels == 4 else 255
            out.append(a << 24 | r << 16 | g << 8 | b)
    return out


def main(argv):
    desktop_id, icon_name = argv[1], argv[2]
    rest = argv[3:]
    pixels = None
    if "--pixels" in rest:
        i = rest.index("--pixels")
        pixels = rest[i + 1]
        rest = rest[:i] + rest[i + 2:]
    result = {"entry": None, "icons": {}}
    info = Gio.DesktopAppInfo.new(desktop_id)
    if info is not None:
        result["entry"] = {
            "filename": info.get_filename(),
            "name": info.get_name(),
            "icon": info.get_string("Icon"),
            "startup_wm_class": info.get_startup_wm_class(),
            "startup_notify": info.get_boolean("StartupNotify"),
            "categories": info.get_categories(),
            "should_show": info.should_show(),
        }
    theme = Gtk.IconTheme.get_default()
    for size in rest:
        found = theme.lookup_icon(icon_name, int(size), 0)
        result["icons"][size] = None if found is None else {
            "filename": found.get_filename(), "base_size": found.get_base_size()}
    if pixels is not None:
        result["pixels"] = argb(pixels)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv)
