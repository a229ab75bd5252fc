#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal on a test's private session bus.

Serves org.freedesktop.portal.Settings (ReadAll, ReadOne, Read and the
SettingChanged signal) and org.freedesktop.portal.OpenURI. Prints "ready"
once it owns the name, and "open URI" for every link it is asked to open.
As the real portal does, it then answers through the Response signal of the
request object (at the path that handle_token names), and prints "response
delivered" or, when the caller has left the bus by then, "response
caller-gone".
A control interface lets the test change a setting, which emits
SettingChanged as the real portal does.

  --scheme N          color-scheme value (uint32)
  --accent R G B      accent-color value (ddd)
  --delay MS          answer every call this much later
  --fail-open         OpenURI answers with an error
  --respond-after MS  the Response comes this much after the call's answer
  --response CODE     the Response's code (0 done, 1 cancelled, 2 failed)
  --no-response       the Response never comes
"""

import argparse
import sys

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bus_fake  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
NAME = "org.freedesktop.portal.Desktop"
APPEARANCE = "org.freedesktop.appearance"

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="io.github.mervale.LorveyRemote.TestControl">
    <method name="Change">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheme", type=int)
    parser.add_argument("--accent", type=float, nargs=3)
    parser.add_argument("--delay", type=int, default=0)
    parser.add_argument("--fail-open", action="store_true")
    parser.add_argument("--respond-after", type=int, default=0)
    parser.add_argument("--response", type=int, default=0)
    parser.add_argument("--no-response", action="store_true")
    args = parser.parse_args()

    settings = {}
    if args.scheme is not None:
        settings[(APPEARANCE, "color-scheme")] = GLib.Variant("u", args.scheme)
    if args.accent is not None:
        settings[(APPEARANCE, "accent-color")] = GLib.Variant("(ddd)", tuple(args.accent))

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    requests = [0]

    def respond(conn, sender, handle):
        present = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (sender,)), GLib.VariantType("(b)"),
                                 Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (args.response, {})))
        print("response " + ("delivered" if present else "caller-gone"), flush=True)
        return False

    def answer(invocation, value, then=None):
        def now():
            invocation.return_value(value)
            if then:
                then()
            return False
        if args.delay:
            GLib.timeout_add(args.delay, now)
        else:
            now()

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "ReadAll":
            wanted = params.unpack()[0]
            out = {}
            for (ns, key), value in settings.items():
                if not wanted or ns in wanted:
                    out.setdefault(ns, {})[key] = value
            answer(invocation, GLib.Variant("(a{sa{sv}})", (out,)))
        elif method in ("Read", "ReadOne"):
            ns, key = params.unpack()
            value = settings.get((ns, key))
            if value is None:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
                return
            if method == "Read":
                value = GLib.Variant("v", value)
            answer(invocation, GLib.Variant("(v)", (value,)))
        elif method == "OpenURI":
            uri = params.unpack()[1]
            print("open " + uri, flush=True)
            if args.fail_open:
                invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "no handler")
                return
            token = params.unpack()[2].get("handle_token", "")
            if token:
                handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
            else:
                requests[0] += 1
                handle = PATH + "/request/%d" % requests[0]

            def later():
                if not args.no_response:
                    GLib.timeout_add(args.respond_after, respond, conn, sender, handle)
            answer(invocation, GLib.Variant("(o)", (handle,)), later)
        elif method == "Change":
            ns, key, value = params.unpack()
            variant = params.get_child_value(2).get_variant()
            settings[(ns, key)] = variant
            conn.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                             GLib.Variant("(ssv)", (ns, key, variant)))
            invocation.return_value(None)

    def on_get(conn, sender, path, interface, prop):
        return GLib.Variant("u", 2)

    bus_fake.serve(NAME, PATH, node.interfaces, on_call, on_get)


if __name__ == "__main__":
    sys.exit(main())
