#!/usr/bin/python3
"""A real UPnP control point (GUPnP, GUPnP-AV) against the media server.

The server under test does not announce itself here, so this script does
it on its behalf on the loopback link of the test's own namespace: GSSDP
answers the control point's search with the server's LOCATION, and from
there GUPnP reads the real descriptions and calls the real actions.

  gupnp_browse.py LOCATION UDN STEP ...

Steps, each printing lines for the test to compare:

  basics            browse the share, the usual faults, both services' small
                    actions and what their descriptions list
  page:ID:SIZE      the children of ID in pages of SIZE
  fault:cd|cm:NAME  call action NAME -> "fault SERVICE NAME -> CODE"
  change:ID:PATH    browse ID, create the file PATH, browse ID twice more:
                    "change ID -> TOTAL TOTAL moved|kept SYSTEM SYSTEM, then kept|moved SYSTEM"
  fetch:ID          each child of ID: a container is browsed ("open ID -> ids"),
                    an item's resource fetched over GUPnP's own HTTP session
                    ("get ID TITLE -> STATUS BODY")

Line formats of basics and page:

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
gi.require_version("Soup", "3.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV, Soup  # noqa: E402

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
    return found[CD], found[CM], context, (group, point)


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


def browse_objects(cd, object_id, flag, start, count):
    result, returned, total, update_id = call(
        cd, "Browse",
        [("ObjectID", object_id), ("BrowseFlag", flag), ("Filter", "*"), ("StartingIndex", start),
         ("RequestedCount", count), ("SortCriteria", "")],
        [("Result", GObject.TYPE_STRING), ("NumberReturned", GObject.TYPE_UINT),
         ("TotalMatches", GObject.TYPE_UINT), ("UpdateID", GObject.TYPE_UINT)])
    objects = parse(result)
    if len(objects) != returned:
        sys.exit("NumberReturned %d for %d objects" % (returned, len(objects)))
    return objects, total, update_id


def browse(cd, object_id, flag, start, count):
    objects, total, _ = browse_objects(cd, object_id, flag, start, count)
    return len(objects), total, [o.get_id() for o in objects]


def system_update_id(cd):
    return call(cd, "GetSystemUpdateID", [], [("Id", GObject.TYPE_UINT)])[0]


# Search with the arguments a client sends, so that only its name decides.
SEARCH_ARGS = [("ContainerID", "0"), ("SearchCriteria", "*"), ("Filter", "*"), ("StartingIndex", 0),
               ("RequestedCount", 0), ("SortCriteria", "")]


def change(cd, object_id, path):
    _, before, first = browse_objects(cd, object_id, "BrowseDirectChildren", 0, 0)
    system_before = system_update_id(cd)
    with open(path, "w") as f:
        f.write("new")
    _, after, second = browse_objects(cd, object_id, "BrowseDirectChildren", 0, 0)
    system_after = system_update_id(cd)
    _, _, third = browse_objects(cd, object_id, "BrowseDirectChildren", 0, 0)
    print("change %s -> %d %d %s %d %d, then %s %d" % (
        object_id, before, after, "moved" if second != first else "kept", system_before, system_after,
        "kept" if third == second else "moved", system_update_id(cd)))


def fetch(cd, context, object_id):
    objects, _, _ = browse_objects(cd, object_id, "BrowseDirectChildren", 0, 0)
    session = context.get_session()
    for o in objects:
        if isinstance(o, GUPnPAV.DIDLLiteContainer):
            _, _, ids = browse(cd, o.get_id(), "BrowseDirectChildren", 0, 0)
            print("open %s -> %s" % (o.get_id(), "|".join(ids)))
            continue
        message = Soup.Message.new("GET", o.get_resources()[0].get_uri())
        body = session.send_and_read(message, None).get_data().decode("utf-8", "replace")
        print("get %s %s -> %d %s" % (o.get_id(), o.get_title(), message.get_status(), body))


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


def basics(cd, cm):
    for flag, object_id in (("BrowseMetadata", "0"), ("BrowseDirectChildren", "0")):
        returned, total, ids = browse(cd, object_id, flag, 0, 0)
        print("browse %s %s 0 0 -> %d %d %s" % (object_id, flag, returned, total, "|".join(ids)))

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


def pages(cd, object_id, size):
    start, size = 0, int(size)
    while True:
        returned, total, ids = browse(cd, object_id, "BrowseDirectChildren", start, size)
        print("browse %s BrowseDirectChildren %d %d -> %d %d %s" % (object_id, start, size, returned, total,
                                                                     "|".join(ids)))
        start += returned
        if returned == 0 or start >= total:
            break


def main():
    location, udn = sys.argv[1], sys.argv[2]
    cd, cm, context, _keep = found_services(location, udn)
    for step in sys.argv[3:]:
        kind, _, rest = step.partition(":")
        if kind == "basics":
            basics(cd, cm)
        elif kind == "page":
            object_id, _, size = rest.rpartition(":")
            pages(cd, object_id, size)
        elif kind == "fault":
            service, _, name = rest.partition(":")
            args = SEARCH_ARGS if name == "Search" else []
            code = fault_code(lambda: call(cd if service == "cd" else cm, name, args, []))
            print("fault %s %s -> %s" % (service, name, code))
        elif kind == "change":
            object_id, _, path = rest.partition(":")
            change(cd, object_id, path)
        elif kind == "fetch":
            fetch(cd, context, rest)
        else:
            sys.exit("unknown step " + step)


if __name__ == "__main__":
    main()
