"""A real drag source, as a desktop file manager is one: a GTK window at a given place whose one
widget drags the file named on the command line (text/uri-list, the XDND protocol). Prints
"ready" once the window is mapped, and "dropped" when a drop has taken the file.

    drag_source.py FILE X Y"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    uri = GLib.filename_to_uri(path, None)
    window = Gtk.Window(title="drag-source")
    window.set_default_size(160, 120)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="file"))
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()

    def on_get(widget, context, data, info, time):
        data.set_uris([uri])
        print("dropped", flush=True)

    box.connect("drag-data-get", on_get)
    window.add(box)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
