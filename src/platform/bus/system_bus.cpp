/*
 * Looks up the system bus address unless given one, connects there, and returns null if either
 * step fails.
 */
#include "platform/bus/system_bus.h"

#include "platform/bus/session_bus.h"

namespace lorvey {

GDBusConnection* open_system_bus(const std::string& address) {
  gchar* found = nullptr;
  if (address.empty()) {
    GError* error = nullptr;
    found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    if (!found) return nullptr;
  }
  auto bus = connect_bus_at(found ? found : address.c_str());
  // Still null when the caller gave an address; g_free ignores null.
  g_free(found);
  return bus ? *bus : nullptr;
}

}  // namespace lorvey
