"""A stand-in desktop portal for the appearance setting: owns org.freedesktop.portal.Desktop on the
session bus (the private one the test starts) with the Settings interface, whose
org.freedesktop.appearance color-scheme is the number given as the first argument (0 no
preference, 1 dark, 2 light). Reports on standard output, one JSON object a line; a line
"set N" on standard input changes the setting and signals SettingChanged, as a desktop does when
the user picks another style."""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
XML = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
APPEARANCE, KEY = "org.freedesktop.appearance", "color-scheme"


def say(**fields):
    print(json.dumps(fields), flush=True)


class Portal:
    def __init__(self, bus, scheme):
        self.bus = bus
        self.scheme = scheme
        info = Gio.DBusNodeInfo.new_for_xml(XML)
        bus.register_object(PATH, info.interfaces[0], self.on_call,
                            lambda *_: GLib.Variant("u", 2), None)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        say(event="read", method=method)
        value = GLib.Variant("u", self.scheme)
        if method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({APPEARANCE: {KEY: value}},)))
        elif params.unpack() != (APPEARANCE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        elif method == "Read":  # the older method wraps the value twice
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))
        else:
            invocation.return_value(GLib.Variant("(v)", (value,)))

    def set(self, scheme):
        self.scheme = scheme
        self.bus.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                             GLib.Variant("(ssv)", (APPEARANCE, KEY, GLib.Variant("u", scheme))))
        say(event="changed", scheme=scheme)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus, int(sys.argv[1]))
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say(event="ready"),
                                   lambda *_: (say(event="error", what="name taken"), loop.quit()))

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[:1] == ["set"]:
            portal.set(int(words[1]))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
