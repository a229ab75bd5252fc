/*
 * Sends notifications over a session bus connection without waiting for the service. The names and
 * the connection are set up in make; show builds the call, and on_notified later stores the id the
 * service gave, which the next call passes on as the one to replace. The state is shared between
 * the notifier and the calls in flight, so it lasts until the last of them lets go.
 */
#include "platform/bus/desktop_notification.h"

#include <gio/gio.h>

#include <utility>

#include "base/debug_log.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

constexpr int NOTIFY_TIMEOUT_MS = 5000;
constexpr guchar NORMAL_URGENCY = 1;

// Notification services read the body as markup: the text stays text.
std::string plain_body(std::string_view text) {
  // The text goes through bus_text first and is escaped after it, so "<b>" is sent as "&lt;b&gt;"
  // and shows as typed.
  gchar* escaped = g_markup_escape_text(bus_text(text).c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

struct DesktopNotifier::State {
  std::string app_name;
  std::string desktop_entry;
  GDBusConnection* bus = nullptr;
  guint32 last_id = 0;  // the notification the next one replaces

  // Runs when the last reference goes, which may be in on_notified rather than in the notifier's
  // destructor.
  ~State() {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
};

namespace {

// The answer to Notify; `data` is the caller's reference to the state.
void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<std::shared_ptr<DesktopNotifier::State>*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    // Written only on success; after a failed call the earlier id stays in use.
    g_variant_get(reply, "(u)", &(*state)->last_id);
    g_variant_unref(reply);
  } else {
    debug_log("No desktop notification: " + take_gerror(error, "no answer"));
  }
  // Frees the heap-held reference made in show, once for each call, on success and failure alike.
  delete state;
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::shared_ptr<State> state) : state_(std::move(state)) {}
DesktopNotifier::~DesktopNotifier() = default;

Result<std::unique_ptr<DesktopNotifier>> DesktopNotifier::make(std::string app_name, std::string desktop_entry) {
  auto state = std::make_shared<State>();
  state->app_name = bus_text(app_name);
  state->desktop_entry = bus_text(desktop_entry);
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  state->bus = *bus;
  // The constructor is private, so make_unique cannot reach it and plain new is used.
  return std::unique_ptr<DesktopNotifier>(new DesktopNotifier(std::move(state)));
}

void DesktopNotifier::show(std::string_view summary, std::string_view body) {
  const State& s = *state_;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(s.desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(NORMAL_URGENCY));
  const std::string title = bus_text(summary);
  const std::string text = plain_body(body);
  // An id of 0 replaces nothing, and an expiry of -1 leaves the duration to the service. The new
  // variants are floating and are taken over by params, then by the call, so none is freed here.
  GVariant* params = g_variant_new("(susss@as@a{sv}i)", s.app_name.c_str(), s.last_id, s.desktop_entry.c_str(),
                                   title.c_str(), text.c_str(), g_variant_new_strv(nullptr, 0),
                                   g_variant_builder_end(&hints), -1);
  // The answer may come after this notifier is gone: it holds the state.
  g_dbus_connection_call(s.bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "Notify", params,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS, nullptr, on_notified,
                         new std::shared_ptr<State>(state_));
}

}  // namespace lorvey
