"""Leaves a service worker registration in a profile, or counts the ones there, with a plain
WebKitGTK view that has service workers on, as an earlier version of the shell (or any WebKitGTK
program under the shell's name) would have: same program name, same data folder.

    service_worker_profile.py URL [LINGER]

loads URL, whose page sets its title to "done ..." when it has finished (registering or counting),
prints that title and ends LINGER seconds later (default 0: at once), which gives WebKit's network
process time to write a new registration to the profile; "timeout" after 60 s. Run with the
profile's HOME, XDG_* and DISPLAY."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

GLib.set_prgname("com.corvinade.agent")
Gtk.init([])
window = Gtk.Window()
view = WebKit2.WebView()
window.add(view)
window.show_all()


LINGER = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
finished = False


def on_title(v, _):
    global finished
    title = v.get_title() or ""
    if title.startswith("done") and not finished:
        finished = True
        print(title, flush=True)
        GLib.timeout_add(int(LINGER * 1000), lambda: Gtk.main_quit() or False)


def on_timeout():
    print("timeout", flush=True)
    Gtk.main_quit()
    return False


view.connect("notify::title", on_title)
GLib.timeout_add_seconds(60, on_timeout)
view.load_uri(sys.argv[1])
Gtk.main()
