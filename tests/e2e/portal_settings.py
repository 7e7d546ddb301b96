"""A stand-in desktop portal for the appearance setting: owns org.freedesktop.portal.Desktop on the
session bus (the private one the test starts) with the Settings interface, whose
org.freedesktop.appearance color-scheme is the number given as the first argument (0 no
preference, 1 dark, 2 light). Reports on standard output, one JSON object a line; a line
"set N" on standard input changes the setting and signals SettingChanged, as a desktop does when
the user picks another style."""

import sys

from gi.repository import GLib

from bus_service import export, say, serve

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


class Portal:
    def __init__(self, bus, scheme):
        self.bus = bus
        self.scheme = scheme
        export(bus, PATH, XML, self.on_call, lambda *_: GLib.Variant("u", 2))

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

    def command(self, line):
        words = line.split()
        if words[:1] == ["set"]:
            self.set(int(words[1]))


def main():
    serve(NAME, lambda bus: Portal(bus, int(sys.argv[1])))


if __name__ == "__main__":
    main()
