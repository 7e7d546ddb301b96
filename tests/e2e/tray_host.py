"""A stand-in tray: owns org.kde.StatusNotifierWatcher on the session bus (the private one the
test starts), acts as its own tray host, and reports on standard output, one JSON object a line,
every item that registers (with its title, icon, tool tip and menu, read back over the bus) and
every item whose bus name goes away. Lines on standard input act as a user would on the tray:

    click LABEL      the menu entry with that label ("clicked" event)
    activate         a click on the icon (Activate), after ProvideXdgActivationToken when a
                     token follows: "activate TOKEN"

With --no-host the watcher says no host is registered (a watcher whose panel is gone); with --hang
it never answers a registration (a hung watcher)."""

import sys

from gi.repository import Gio, GLib

from bus_service import export, say, serve

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class Tray:
    def __init__(self, bus, host, hang=False):
        self.bus = bus
        self.host = host
        self.hang = hang
        self.held = []
        self.items = {}  # service -> watch id
        export(bus, "/StatusNotifierWatcher", XML, self.on_call, self.on_property)

    def on_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        return GLib.Variant("i", 0)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem" and self.hang:
            self.held.append(invocation)  # never answered: the caller's call runs out of time
            say(event="held", method=method)
            return
        invocation.return_value(None)
        if method != "RegisterStatusNotifierItem":
            return
        service = params.unpack()[0]
        if service.startswith("/"):
            say(event="refused", service=service, why="object path instead of a bus name")
            return
        if service in self.items:
            Gio.bus_unwatch_name(self.items.pop(service))
        self.items[service] = Gio.bus_watch_name_on_connection(
            self.bus, service, Gio.BusNameWatcherFlags.NONE, None, self.on_vanished)
        self.report(service, sender)

    def on_vanished(self, bus, service):
        if service in self.items:
            Gio.bus_unwatch_name(self.items.pop(service))
            say(event="gone", service=service)

    def call(self, service, path, interface, method, args, reply_type=None):
        return self.bus.call_sync(service, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def item_property(self, service, name):
        reply = self.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                          "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return reply.unpack()[0]

    def menu_entries(self, service):
        menu = self.item_property(service, "Menu")
        reply = self.call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _, (_, _, children) = reply.unpack()
        return menu, [(child[0], child[1].get("label", "")) for child in children]

    def report(self, service, sender):
        pixmaps = [[w, h, len(data)] for w, h, data in self.item_property(service, "IconPixmap")]
        _, entries = self.menu_entries(service)
        tooltip = self.item_property(service, "ToolTip")
        say(event="item", service=service, sender=sender,
            title=self.item_property(service, "Title"),
            id=self.item_property(service, "Id"),
            status=self.item_property(service, "Status"),
            icon=self.item_property(service, "IconName"),
            pixmaps=pixmaps, tooltip=tooltip[2], menu=[label for _, label in entries])

    def command(self, line):
        words = line.split(" ", 1)
        if not self.items:
            say(event="error", what="no item registered")
            return
        service = list(self.items)[-1]
        try:
            if words[0] == "click":
                menu, entries = self.menu_entries(service)
                ids = [entry_id for entry_id, label in entries if label == words[1]]
                self.call(service, menu, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)))
                say(event="clicked", label=words[1])
            elif words[0] == "activate":
                if len(words) > 1:
                    self.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "ProvideXdgActivationToken", GLib.Variant("(s)", (words[1],)))
                self.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "Activate", GLib.Variant("(ii)", (0, 0)))
                say(event="activated")
        except (GLib.Error, IndexError) as error:
            say(event="error", what=str(error))


def main():
    host = "--no-host" not in sys.argv
    serve(WATCHER, lambda bus: Tray(bus, host, hang="--hang" in sys.argv), host=host)


if __name__ == "__main__":
    main()
