#!/usr/bin/python3
"""A stand-in for the desktop's notification service
(org.freedesktop.Notifications) on a test's private session bus.

Prints "ready" once it owns the name, then for every Notify it answers
"notify REPLACES_ID|SUMMARY|BODY|ICON|DESKTOP-ENTRY" (line feeds in the
texts as "\\n"); each new notification gets the next id, one that replaces
another keeps its id.
"""

import sys

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bus_fake  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    last = [0]

    def flat(text):
        return text.replace("\n", "\\n")

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "Notify":
            _app, replaces, icon, summary, body, _actions, hints, _timeout = params.unpack()
            if replaces == 0:
                last[0] += 1
                replaces_id, given = 0, last[0]
            else:
                replaces_id, given = replaces, replaces
            entry = hints.get("desktop-entry", "")
            # Answered before it is printed: a test that reads the line
            # knows the answer is on its way.
            invocation.return_value(GLib.Variant("(u)", (given,)))
            conn.flush_sync(None)
            print("notify %d|%s|%s|%s|%s" % (replaces_id, flat(summary), flat(body), icon, entry), flush=True)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "lorvey", "1", "1.2")))
        else:
            invocation.return_value(None)

    bus_fake.serve(NAME, PATH, node.interfaces, on_call)


if __name__ == "__main__":
    sys.exit(main())
