#pragma once
// The session bus, reached through a private connection of our own: the bus
// going away then never ends the program (as GLib's shared connection would),
// and each facility keeps its own connection with its own main context.

#include <gio/gio.h>

#include <chrono>

namespace lorvey {

// A new connection to the session bus that the environment names, or null
// when there is none. The caller owns the reference.
GDBusConnection* open_session_bus();

// Milliseconds as GDBus takes them for a call's time-out.
inline int dbus_timeout(std::chrono::milliseconds t) { return static_cast<int>(t.count()); }

}  // namespace lorvey
