"""A stand-in notification service: owns org.freedesktop.Notifications on the session bus (the
private one the test starts) and reports on standard output, one JSON object a line, every
notification it is asked to show (with its sender's application name, summary, body and actions).
Lines on standard input act as a user would:

    click ID     a click on notification ID (ActionInvoked with the "default" action)"""

from gi.repository import GLib

from bus_service import export, say, serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


class Service:
    def __init__(self, bus):
        self.bus = bus
        self.next_id = 1
        export(bus, PATH, XML, self.on_call)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "vantoro", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
            say(event="close", id=params.unpack()[0])
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = replaces or self.next_id
            self.next_id += 1
            invocation.return_value(GLib.Variant("(u)", (nid,)))
            say(event="notify", id=nid, sender=sender, app=app, summary=summary, body=body,
                actions=actions)

    def command(self, line):
        verb, _, arg = line.partition(" ")
        if verb == "click":
            self.bus.emit_signal(None, PATH, NAME, "ActionInvoked",
                                 GLib.Variant("(us)", (int(arg), "default")))
            say(event="clicked", id=int(arg))


def main():
    serve(NAME, Service)


if __name__ == "__main__":
    main()
