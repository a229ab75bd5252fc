#pragma once
// The system bus (firewalld lives there), through a private connection of
// our own, like the session bus in session_bus.h.

#include <gio/gio.h>

#include <string>

namespace lorvey {

// A new connection to the system bus, or to the bus at `address` when one
// is given (a test's own daemon). Null when there is none. The caller owns
// the reference.
GDBusConnection* open_system_bus(const std::string& address = {});

}  // namespace lorvey
