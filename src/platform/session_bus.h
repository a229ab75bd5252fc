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

namespace lorvey {

// A new connection to the session bus that the environment names, or null
// when there is none. The caller owns the reference.
GDBusConnection* open_session_bus();

// `text` as a GVariant string must be: valid UTF-8, each stray byte
// replaced (outside text: TV names, titles).
std::string bus_text(std::string_view text);

// Milliseconds as GDBus takes them for a call's time-out.
inline int dbus_timeout(std::chrono::milliseconds t) { return static_cast<int>(t.count()); }

// RequestName's answers that leave the name with us.
inline constexpr guint32 BUS_NAME_PRIMARY_OWNER = 1;
inline constexpr guint32 BUS_NAME_ALREADY_OWNER = 4;

// Asks the bus for `name` without queueing for it. The reply code, or 0 when
// the bus did not answer within `timeout_ms`.
guint32 request_bus_name(GDBusConnection* bus, const std::string& name, int timeout_ms);

// A thread that dispatches `context` until `stop` is set and the context
// woken. Throws std::system_error as std::thread does.
std::thread start_context_thread(GMainContext* context, const std::atomic<bool>& stop);

}  // namespace lorvey
