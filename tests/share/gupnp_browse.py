#!/usr/bin/python3
"""A real UPnP control point (GUPnP, GUPnP-AV) against the media server.

The server under test does not announce itself here, so this script does
it on its behalf on the loopback link of the test's own namespace: GSSDP
answers the control point's search with the server's LOCATION, and from
there GUPnP reads the real descriptions and calls the real actions.

  gupnp_browse.py LOCATION UDN [OBJECT_ID PAGE_SIZE] ...

Prints one line per call, for the test to compare:

  browse ID FLAG START COUNT -> RETURNED TOTAL id|id|...   (every Result parsed by GUPnP-AV)
  fault ACTION ... -> CODE
  ids -> TEXT
  info ID -> RcsID AVTransportID Direction Status
  actions SERVICE -> name|name|...
"""

import sys

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

CD = "urn:schemas-upnp-org:service:ContentDirectory:1"
CM = "urn:schemas-upnp-org:service:ConnectionManager:1"
DEVICE = "urn:schemas-upnp-org:device:MediaServer:1"
TIME_LIMIT_S = 30


def found_services(location, udn):
    """The two service proxies, through discovery as any client finds them."""
    context = GUPnP.Context.new_full("lo", None, 0, GSSDP.UDAVersion.VERSION_1_0)
    group = GSSDP.ResourceGroup.new(context)
    group.add_resource_simple(DEVICE, "uuid:%s::%s" % (udn, DEVICE), location)
    group.set_available(True)
    point = GUPnP.ControlPoint.new(context, DEVICE)
    loop = GLib.MainLoop()
    found = {}

    def available(_point, device):
        if device.get_udn() != "uuid:" + udn:
            return
        for service in device.list_services():
            found[service.get_service_type()] = service
        loop.quit()

    point.connect("device-proxy-available", available)
    point.set_active(True)
    GLib.timeout_add_seconds(TIME_LIMIT_S, loop.quit)
    loop.run()
    if CD not in found or CM not in found:
        sys.exit("the media server was not found")
    return found[CD], found[CM], (context, group, point)


def call(proxy, name, args, outs):
    action = GUPnP.ServiceProxyAction.new_from_list(
        name, [a for a, _ in args], [value(v) for _, v in args])
    proxy.call_action(action, None)
    ok, values = action.get_result_list([n for n, _ in outs], [t for _, t in outs])
    if not ok:
        sys.exit("no result for " + name)
    return values


def value(v):
    g = GObject.Value()
    if isinstance(v, int):
        g.init(GObject.TYPE_INT64)
        g.set_int64(v)
    else:
        g.init(GObject.TYPE_STRING)
        g.set_string(v)
    return g


def parse(didl):
    """Every DIDL-Lite answer goes through GUPnP-AV's parser."""
    parser = GUPnPAV.DIDLLiteParser.new()
    objects = []
    parser.connect("object-available", lambda _p, o: objects.append(o))
    parser.parse_didl(didl)
    for o in objects:
        if o.get_id() is None or o.get_parent_id() is None or o.get_title() is None:
            sys.exit("an object without id, parent or title: " + didl)
        if isinstance(o, GUPnPAV.DIDLLiteItem):
            res = o.get_resources()
            if not res or not res[0].get_uri() or res[0].get_protocol_info() is None:
                sys.exit("an item without its resource: " + didl)
    return objects


def browse(cd, object_id, flag, start, count):
    result, returned, total = call(
        cd, "Browse",
        [("ObjectID", object_id), ("BrowseFlag", flag), ("Filter", "*"), ("StartingIndex", start),
         ("RequestedCount", count), ("SortCriteria", "")],
        [("Result", GObject.TYPE_STRING), ("NumberReturned", GObject.TYPE_UINT),
         ("TotalMatches", GObject.TYPE_UINT)])
    objects = parse(result)
    if len(objects) != returned:
        sys.exit("NumberReturned %d for %d objects" % (returned, len(objects)))
    return returned, total, [o.get_id() for o in objects]


def fault_code(fn):
    try:
        fn()
    except GLib.Error as e:
        return str(e.code)
    return "none"


def introspected(proxy):
    loop = GLib.MainLoop()
    info = {}

    def done(p, result):
        info["i"] = p.introspect_finish(result)
        loop.quit()

    proxy.introspect_async(None, done)
    GLib.timeout_add_seconds(TIME_LIMIT_S, loop.quit)
    loop.run()
    return info["i"]


def main():
    location, udn = sys.argv[1], sys.argv[2]
    pages = sys.argv[3:]
    cd, cm, _keep = found_services(location, udn)

    for flag, object_id in (("BrowseMetadata", "0"), ("BrowseDirectChildren", "0")):
        returned, total, ids = browse(cd, object_id, flag, 0, 0)
        print("browse %s %s 0 0 -> %d %d %s" % (object_id, flag, returned, total, "|".join(ids)))
    for object_id, size in zip(pages[::2], pages[1::2]):
        start, size = 0, int(size)
        while True:
            returned, total, ids = browse(cd, object_id, "BrowseDirectChildren", start, size)
            print("browse %s BrowseDirectChildren %d %d -> %d %d %s" % (object_id, start, size, returned, total,
                                                                         "|".join(ids)))
            start += returned
            if returned == 0 or start >= total:
                break

    print("fault Browse missing.mp4 -> " + fault_code(lambda: browse(cd, "missing.mp4", "BrowseMetadata", 0, 0)))
    print("fault Browse ../x -> " + fault_code(lambda: browse(cd, "../x", "BrowseDirectChildren", 0, 0)))
    print("fault Browse flag -> " + fault_code(lambda: browse(cd, "0", "BrowseEverything", 0, 0)))

    (ids,) = call(cm, "GetCurrentConnectionIDs", [], [("ConnectionIDs", GObject.TYPE_STRING)])
    print("ids -> " + ids)
    rcs, avt, direction, status = call(
        cm, "GetCurrentConnectionInfo", [("ConnectionID", 0)],
        [("RcsID", GObject.TYPE_INT), ("AVTransportID", GObject.TYPE_INT), ("Direction", GObject.TYPE_STRING),
         ("Status", GObject.TYPE_STRING)])
    print("info 0 -> %d %d %s %s" % (rcs, avt, direction, status))
    print("fault GetCurrentConnectionInfo 5 -> " + fault_code(
        lambda: call(cm, "GetCurrentConnectionInfo", [("ConnectionID", 5)], [("RcsID", GObject.TYPE_INT)])))

    for name, proxy in (("cd", cd), ("cm", cm)):
        actions = sorted(a.name for a in introspected(proxy).list_actions())
        print("actions %s -> %s" % (name, "|".join(actions)))


if __name__ == "__main__":
    main()
