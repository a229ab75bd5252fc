"""What the session-bus fakes share: own the name, export the interfaces on
it, print "ready" once the name is ours and "lost" (then end) if it goes,
and end on SIGTERM. With own_after (milliseconds) the name is asked for
that much later, after "started" is printed."""

from gi.repository import Gio, GLib


def serve(name, path, interfaces, on_call, on_get=None, own_after=0):
    loop = GLib.MainLoop()

    def on_bus(conn, _name):
        for iface in interfaces:
            conn.register_object(path, iface, on_call, on_get, None)

    def on_name(conn, _name):
        print("ready", flush=True)

    def on_lost(conn, _name):
        print("lost", flush=True)
        loop.quit()

    def own():
        Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
        return False

    if own_after:
        print("started", flush=True)
        GLib.timeout_add(own_after, own)
    else:
        own()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: (loop.quit(), False)[1])
    loop.run()
