#pragma once
// The session bus, reached through a private connection of our own: the bus
// going away then never ends the program (as GLib's shared connection would),
// and each facility keeps its own connection with its own main context.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace lorvey {

// A new connection to the session bus that the environment names, or why
// there is none (GLib's words). The caller owns the reference.
Result<GDBusConnection*> connect_session_bus();
// A new private connection to the message bus at `address` (ours to close,
// never ending the program when it closes), or GLib's reason.
Result<GDBusConnection*> connect_bus_at(const char* address);

// `text` as a GVariant string must be: valid UTF-8, each stray byte
// replaced (outside text: TV names, titles).
std::string bus_text(std::string_view text);

// The message of `error`, which is freed; `fallback` without one.
std::string take_gerror(GError*& error, std::string_view fallback);

// D-Bus introspection XML parsed, or GLib's reason. The caller unrefs it.
Result<GDBusNodeInfo*> parse_bus_interfaces(const char* xml);

// Exports `info` at `path` on `bus` (calls go to the thread-default main
// context of the caller); the registration id, or GLib's reason.
Result<guint> export_bus_object(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* info,
                                const GDBusInterfaceVTable* vtable, gpointer user_data);

// Milliseconds as GDBus takes them for a call's time-out.
inline int dbus_timeout(std::chrono::milliseconds t) { return static_cast<int>(t.count()); }

// RequestName's answers that leave the name with us.
inline constexpr guint32 BUS_NAME_PRIMARY_OWNER = 1;
inline constexpr guint32 BUS_NAME_ALREADY_OWNER = 4;

// Asks the bus for `name` without queueing for it. The reply code, or GLib's
// reason when the bus did not answer within `timeout_ms`.
Result<guint32> request_bus_name(GDBusConnection* bus, const std::string& name, int timeout_ms);

// A thread that dispatches `context` until `stop` is set and the context
// woken. Throws std::system_error as std::thread does.
std::thread start_context_thread(GMainContext* context, const std::atomic<bool>& stop);

}  // namespace lorvey
