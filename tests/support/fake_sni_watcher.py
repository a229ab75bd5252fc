#!/usr/bin/python3
"""A stand-in for the desktop's org.kde.StatusNotifierWatcher on a test's
private session bus.

Prints "ready" once it owns the name, "register SERVICE" for every
RegisterStatusNotifierItem it takes, once its answer is on the way (SERVICE
is the bus name the item gave, or the caller's unique name followed by the
path it gave), "refused SERVICE" for every one it refuses, and from then on
"signal INTERFACE.MEMBER ARGS" for every signal that the item's connection
sends, ARGS in GVariant text form. A test control method AddHost makes the
host registered and sends StatusNotifierHostRegistered.

  --no-host         IsStatusNotifierHostRegistered is false (until AddHost)
  --refuse N        the first N registrations answer UnknownObject, as a
                    watcher that owns its name before it is ready does
  --appear-after MS asks for its name this much after "started"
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
  <interface name="io.github.mervale.LorveyRemote.TestControl">
    <method name="AddHost"/>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-host", action="store_true")
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--appear-after", type=int, default=0)
    args = parser.parse_args()

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    items = []
    watched = set()
    host = [not args.no_host]
    refusals = [args.refuse]

    def on_signal(conn, sender, path, interface, member, params):
        print("signal %s.%s %s" % (interface, member, params.print_(True)), flush=True)

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                service = sender + service
            if refusals[0] > 0:
                refusals[0] -= 1
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", "not ready yet")
                conn.flush_sync(None)
                print("refused " + service, flush=True)
                return
            items.append(service)
            if sender not in watched:
                watched.add(sender)
                conn.signal_subscribe(sender, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
            conn.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
            invocation.return_value(None)
            conn.flush_sync(None)
            print("register " + service, flush=True)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        elif method == "AddHost":
            host[0] = True
            conn.emit_signal(None, PATH, NAME, "StatusNotifierHostRegistered", None)
            invocation.return_value(None)

    def on_get(conn, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", host[0])
        return GLib.Variant("i", 0)

    bus_fake.serve(NAME, PATH, node.interfaces, on_call, on_get, args.appear_after)


if __name__ == "__main__":
    sys.exit(main())
