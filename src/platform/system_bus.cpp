/*
 * Opens a private client connection to the system bus, at the given address or, when that is
 * empty, at the one GLib finds. The caller owns the result, which is null on failure.
 */
#include "platform/system_bus.h"

namespace lorvey {

GDBusConnection* open_system_bus(const std::string& address) {
  GError* error = nullptr;
  gchar* found = nullptr;
  if (address.empty()) {
    found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!found) {
      g_clear_error(&error);
      return nullptr;
    }
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(found ? found : address.c_str(), flags, nullptr, nullptr, &error);
  // `found` is still null when the caller gave an address, which g_free accepts.
  g_free(found);
  g_clear_error(&error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace lorvey
