"""What the stand-in desktop services share: each owns a name on the session bus (the private one
the test starts), reports on standard output one JSON object a line, and takes the user's actions
as lines on standard input."""

import json
import sys

from gi.repository import Gio, GLib


def say(**fields):
    print(json.dumps(fields, ensure_ascii=False), flush=True)


def export(bus, path, xml, on_call, on_property=None):
    """Puts the one interface of `xml` at `path`, answered by on_call (and on_property)."""
    info = Gio.DBusNodeInfo.new_for_xml(xml)
    bus.register_object(path, info.interfaces[0], on_call, on_property, None)


def serve(name, make, **ready):
    """Owns `name` with the service make(bus) returns, says "ready" (with `ready`'s fields) once it
    has it and hands each line of standard input to the service's command(line); ends when
    standard input closes or the name is someone else's."""
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = make(bus)

    def lost(*_):
        say(event="error", what=f"{name} taken")
        loop.quit()

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say(event="ready", **ready), lost)

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            service.command(line.strip())
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()
