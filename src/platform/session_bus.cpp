/*
 * Wraps the blocking GDBus calls behind a private session bus connection: finding and opening the
 * bus, claiming a name on it, and running a thread that dispatches its events. Failures come back
 * as null or 0, with GLib's error text dropped.
 */
#include "platform/session_bus.h"

#include "base/text.h"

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
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::string bus_text(std::string_view text) { return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text); }

guint32 request_bus_name(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  // With this flag a name owned by someone else is answered at once with code 3, which is neither
  // of the two owner codes in the header.
  constexpr guint32 DO_NOT_QUEUE = 4;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), DO_NOT_QUEUE),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  g_clear_error(&error);
  if (!reply) return 0;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

std::thread start_context_thread(GMainContext* context, const std::atomic<bool>& stop) {
  return std::thread([context, &stop] {
    // GDBus delivers to the context that is the thread default where a call or export is made.
    // `stop` is held by reference, so it must outlive the thread.
    g_main_context_push_thread_default(context);
    while (!stop.load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  });
}

}  // namespace lorvey
