#!/usr/bin/python3
"""A stand-in for the desktop's org.kde.StatusNotifierWatcher on a test's
private session bus.

Prints "ready" once it owns the name, "register SERVICE" for every
RegisterStatusNotifierItem (SERVICE is the bus name the item gave, or the
caller's unique name followed by the path it gave), and from then on
"signal INTERFACE.MEMBER ARGS" for every signal that the item's connection
sends, ARGS in GVariant text form.

  --no-host     IsStatusNotifierHostRegistered is false
  --reject      RegisterStatusNotifierItem answers with an error
"""

import argparse
import sys

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bus_fake  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-host", action="store_true")
    parser.add_argument("--reject", action="store_true")
    args = parser.parse_args()

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    items = []
    watched = set()

    def on_signal(conn, sender, path, interface, member, params):
        print("signal %s.%s %s" % (interface, member, params.print_(True)), flush=True)

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            if args.reject:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not now")
                return
            service = params.unpack()[0]
            if service.startswith("/"):
                service = sender + service
            items.append(service)
            if sender not in watched:
                watched.add(sender)
                conn.signal_subscribe(sender, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
            print("register " + service, flush=True)
            conn.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)

    def on_get(conn, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", not args.no_host)
        return GLib.Variant("i", 0)

    bus_fake.serve(NAME, PATH, node.interfaces[:1], on_call, on_get)


if __name__ == "__main__":
    sys.exit(main())
