#!/usr/bin/python3
"""A stand-in for firewalld on a test's private bus.

Owns org.fedoraproject.FirewallD1 and answers the runtime queries that the
firewall check makes: getDefaultZone and getServiceSettings2 on the main
interface; getZoneOfInterface, getZoneOfSource and getZoneSettings2 on
org.fedoraproject.FirewallD1.zone. Prints "ready" once it owns the name.

The one argument is JSON:
  {"default": "public",
   "interfaces": {"eth0": "home"},
   "sources": {"192.168.1.0/24": "trusted"},
   "zones": {"home": {"target": "default", "services": ["ssh"],
                      "ports": [["8200-8209", "tcp"]], "protocols": []}},
   "services": {"ssdp": {"ports": [["1900", "udp"]], "includes": []}},
   "deny_settings": false}
With deny_settings the settings calls fail as they do without permission.
"""

import json
import sys

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import bus_fake  # noqa: E402

NAME = "org.fedoraproject.FirewallD1"
PATH = "/org/fedoraproject/FirewallD1"

XML = """
<node>
  <interface name="org.fedoraproject.FirewallD1">
    <method name="getDefaultZone"><arg type="s" direction="out"/></method>
    <method name="getServiceSettings2">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.fedoraproject.FirewallD1.zone">
    <method name="getZoneOfInterface">
      <arg type="s" direction="in"/><arg type="s" direction="out"/>
    </method>
    <method name="getZoneOfSource">
      <arg type="s" direction="in"/><arg type="s" direction="out"/>
    </method>
    <method name="getZoneSettings2">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>
"""


def settings_variant(entry):
    out = {}
    if "target" in entry:
        out["target"] = GLib.Variant("s", entry["target"])
    for key in ("services", "protocols", "includes"):
        if key in entry:
            out[key] = GLib.Variant("as", entry[key])
    if "ports" in entry:
        out["ports"] = GLib.Variant("a(ss)", [tuple(p) for p in entry["ports"]])
    return GLib.Variant("(a{sv})", (out,))


def main():
    config = json.loads(sys.argv[1])
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def invalid(invocation, what):
        invocation.return_dbus_error("org.fedoraproject.FirewallD1.Exception", "INVALID_" + what)

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "getDefaultZone":
            invocation.return_value(GLib.Variant("(s)", (config.get("default", "public"),)))
            return
        (arg,) = params.unpack()
        if method == "getZoneOfInterface":
            invocation.return_value(GLib.Variant("(s)", (config.get("interfaces", {}).get(arg, ""),)))
        elif method == "getZoneOfSource":
            invocation.return_value(GLib.Variant("(s)", (config.get("sources", {}).get(arg, ""),)))
        elif config.get("deny_settings"):
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Not authorized")
        elif method == "getZoneSettings2":
            zone = config.get("zones", {}).get(arg)
            if zone is None:
                invalid(invocation, "ZONE")
            else:
                invocation.return_value(settings_variant(zone))
        elif method == "getServiceSettings2":
            service = config.get("services", {}).get(arg)
            if service is None:
                invalid(invocation, "SERVICE")
            else:
                invocation.return_value(settings_variant(service))

    bus_fake.serve(NAME, PATH, node.interfaces, on_call)


if __name__ == "__main__":
    sys.exit(main())
