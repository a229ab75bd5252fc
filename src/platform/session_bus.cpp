#include "platform/session_bus.h"

namespace lorvey {

GDBusConnection* open_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace lorvey
