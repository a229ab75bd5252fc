/*
 * Wraps the GDBus calls that the bus facilities share, turning each GError into a failed Result
 * with readable text. connect_session_bus finds the address and leaves the connecting to
 * connect_bus_at; exporting and naming then work on the connection that the caller holds. A caller
 * that wants calls dispatched off its own thread exports in a context of its own and gives that
 * context to start_context_thread.
 */
#include "platform/bus/session_bus.h"

#include "base/text.h"
#include <fmt/format.h>

namespace lorvey {

std::string take_gerror(GError*& error, std::string_view fallback) {
  // The text is copied before g_clear_error frees it; the caller's pointer is null afterwards and
  // can be used again.
  std::string text = error && error->message ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

Result<GDBusConnection*> connect_bus_at(const char* address) {
  GError* error = nullptr;
  // The message-bus flag makes GLib say Hello to the bus, which is what gives the connection its
  // unique name.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  if (!bus) return fail(take_gerror(error, "no connection"));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

Result<GDBusConnection*> connect_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail("No session bus: " + take_gerror(error, "no address"));
  auto bus = connect_bus_at(address);
  g_free(address);
  if (!bus) return fail("The session bus could not be reached: " + bus.error());
  return bus;
}

std::string bus_text(std::string_view text) { return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text); }

Result<GDBusNodeInfo*> parse_bus_interfaces(const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (!node) return fail("The bus interfaces did not parse: " + take_gerror(error, "no reason given"));
  return node;
}

Result<guint> export_bus_object(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* info,
                                const GDBusInterfaceVTable* vtable, gpointer user_data) {
  GError* error = nullptr;
  const guint id = g_dbus_connection_register_object(bus, path, info, vtable, user_data, nullptr, &error);
  // Zero is GLib's sign of failure here. `user_data` is kept as a bare pointer and must outlive
  // the registration.
  if (id == 0)
    return fail(fmt::format("{} could not be exported at {}: {}", info->name, path,
                            take_gerror(error, "no reason given")));
  return id;
}

// A name that another connection owns is not a failure here: the bus answers 3 at once, since
// queueing is off, and the caller compares the code.
Result<guint32> request_bus_name(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  constexpr guint32 DO_NOT_QUEUE = 4;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), DO_NOT_QUEUE),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (!reply) return fail(fmt::format("The bus did not give the name {}: {}", name, take_gerror(error, "no answer")));
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

// Both `context` and `stop` must outlive the thread. To end it, set `stop`, then wake the context,
// then join: the iteration blocks until something happens, so the flag alone could go unseen.
std::thread start_context_thread(GMainContext* context, const std::atomic<bool>& stop) {
  return std::thread([context, &stop] {
    g_main_context_push_thread_default(context);
    while (!stop.load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  });
}

}  // namespace lorvey
