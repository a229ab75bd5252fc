#!/usr/bin/python3
"""A stand-in for the desktop portal's FileChooser on a test's private bus.

Prints "ready" once it owns org.freedesktop.portal.Desktop, then for each
OpenFile call a line "call TITLE directory=B modal=B multiple=B token=T"
and answers the request as told:

  --reply folder --value PATH   Response 0 with the file:// URI of PATH
  --reply uri --value URI       Response 0 with URI as given
  --reply cancel                Response 1 (the user cancelled)
  --reply other                 Response 2 (ended some other way)
  --reply refuse                OpenFile fails with a D-Bus error
  --reply vanish                gives up its name without answering
  --own-handle                  ignores handle_token and picks its own path
  --delay MS                    the Response comes this much after the reply

The Response is sent only after the method's reply, as the real portal does,
so a client that subscribes late misses it.
"""

import argparse
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
NAME = "org.freedesktop.portal.Desktop"

XML = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reply", required=True,
                        choices=["folder", "uri", "cancel", "other", "refuse", "vanish"])
    parser.add_argument("--value", default="")
    parser.add_argument("--own-handle", action="store_true")
    parser.add_argument("--delay", type=int, default=0)
    args = parser.parse_args()

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()
    owner = [0]

    def flag(options, key):
        return "true" if options.get(key, False) else "false"

    def on_call(conn, sender, path, interface, method, params, invocation):
        parent, title, options = params.unpack()
        token = options.get("handle_token", "")
        print("call %s directory=%s modal=%s multiple=%s token=%s parent=[%s]" % (
            title, flag(options, "directory"), flag(options, "modal"), flag(options, "multiple"),
            token, parent), flush=True)
        if args.reply == "refuse":
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "no file chooser")
            return
        if args.own_handle or not token:
            handle = PATH + "/request/legacy/1"
        else:
            handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if args.reply == "vanish":
            GLib.timeout_add(args.delay, lambda: (Gio.bus_unown_name(owner[0]), False)[1])
            return
        results = {}
        if args.reply == "folder":
            response = 0
            results["uris"] = GLib.Variant("as", [GLib.filename_to_uri(args.value, None)])
        elif args.reply == "uri":
            response = 0
            results["uris"] = GLib.Variant("as", [args.value])
        elif args.reply == "cancel":
            response = 1
        else:
            response = 2

        def respond():
            conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (response, results)))
            return False

        GLib.timeout_add(args.delay, respond)

    def on_get(conn, sender, path, interface, prop):
        return GLib.Variant("u", 4)

    def on_bus(conn, name):
        for iface in node.interfaces:
            conn.register_object(PATH, iface, on_call, on_get, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        print("lost", flush=True)

    owner[0] = Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                                on_name, on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
