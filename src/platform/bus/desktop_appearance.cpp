/*
 * Asks the desktop portal for the colour scheme and the accent, once or continuously. Both ways
 * use read_with, which calls ReadAll and hands the entries to take_setting; the change signal
 * feeds that same function, so a value is decoded alike wherever it comes from. The watcher keeps
 * its connection, context and thread in State: the thread subscribes, reads, raises the watching
 * flag and then serves its context until told to stop. The last known appearance belongs to that
 * thread, while callers wait on the flag under the mutex.
 */
#include "platform/bus/desktop_appearance.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/debug_log.h"
#include "platform/bus/portal_request.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";

// Some portals wrap a value in one more variant.
GVariant* unwrap(GVariant* value) {
  // Takes a reference of its own, so the caller's value stays untouched and the result must be
  // unreferenced once in either case, wrapped or not.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  return v;
}

// Takes one setting of the appearance namespace into `into`.
void take_setting(const char* key, GVariant* raw, DesktopAppearance& into) {
  GVariant* value = unwrap(raw);
  if (std::strcmp(key, "color-scheme") == 0) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      guint32 scheme = g_variant_get_uint32(value);
      // Numbers other than 1 and 2 count as no preference, which differs from the absent value
      // left by a wrong type below.
      into.color_scheme = scheme == 1   ? ColorScheme::prefer_dark
                          : scheme == 2 ? ColorScheme::prefer_light
                                        : ColorScheme::no_preference;
    } else {
      into.color_scheme.reset();
    }
  } else if (std::strcmp(key, "accent-color") == 0) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(ddd)"))) {
      double r = 0, g = 0, b = 0;
      g_variant_get(value, "(ddd)", &r, &g, &b);
      // A channel outside 0..1 makes this absent, so "no accent" clears an accent known before.
      into.accent = accent_from_portal(r, g, b);
    } else {
      into.accent.reset();
    }
  }
  g_variant_unref(value);
}

DesktopAppearance read_with(GDBusConnection* bus, std::chrono::milliseconds timeout) {
  DesktopAppearance out;
  const gchar* namespaces[] = {APPEARANCE, nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "ReadAll",
                                                g_variant_new("(^as)", namespaces), G_VARIANT_TYPE("(a{sa{sv}})"),
                                                G_DBUS_CALL_FLAGS_NONE, dbus_timeout(timeout), nullptr, &error);
  if (!reply) {
    debug_log("The desktop's look is not read: " + take_gerror(error, "no answer"));
    return out;
  }
  GVariantIter* spaces = nullptr;
  g_variant_get(reply, "(a{sa{sv}})", &spaces);
  const gchar* space = nullptr;
  GVariantIter* entries = nullptr;
  // The loop call frees the previous round's entries itself, so skipping a namespace with continue
  // leaks nothing; leaving early with break would.
  while (g_variant_iter_loop(spaces, "{&sa{sv}}", &space, &entries)) {
    if (std::strcmp(space, APPEARANCE) != 0) continue;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(entries, "{&sv}", &key, &value)) take_setting(key, value, out);
  }
  g_variant_iter_free(spaces);
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::optional<std::uint32_t> accent_from_portal(double r, double g, double b) {
  auto channel = [](double x) -> std::optional<std::uint32_t> {
    // Written as a negated range test because comparisons with NaN are false, so NaN ends here as
    // well.
    if (!(x >= 0.0 && x <= 1.0)) return std::nullopt;  // NaN too
    // Rounds to the nearest step: 0.5 * 255 + 0.5 = 128, so half intensity becomes 0x80.
    double v = std::floor(x * 255.0 + 0.5);
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
  };
  auto cr = channel(r), cg = channel(g), cb = channel(b);
  if (!cr || !cg || !cb) return std::nullopt;
  return (*cr << 16) | (*cg << 8) | *cb;
}

DesktopAppearance read_desktop_appearance(std::chrono::milliseconds timeout) {
  auto bus = connect_session_bus();
  if (!bus) {
    debug_log("The desktop's look is not read: " + bus.error());
    return {};
  }
  DesktopAppearance out = read_with(*bus, timeout);
  g_object_unref(*bus);
  return out;
}

struct AppearanceWatcher::State {
  Callback on_change;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
  DesktopAppearance now;  // watcher thread only
  mutable std::mutex mutex;
  mutable std::condition_variable watching_changed;
  bool watching = false;

  // The thread uses both the connection and the context, so it is joined before either is
  // released. The wake-up is needed because the thread blocks inside its context iteration and
  // would not look at the stop flag until the next event.
  ~State() {
    if (thread.joinable()) {
      stop.store(true);
      g_main_context_wakeup(context);
      thread.join();
    }
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (context) g_main_context_unref(context);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer user_data) {
    auto* self = static_cast<State*>(user_data);
    // The format string below must match the type exactly, so a signal of another shape is dropped
    // first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::strcmp(space, APPEARANCE) == 0) {
      // Changes a copy and compares it, so a signal that repeats the known value does not reach
      // the callback.
      DesktopAppearance next = self->now;
      take_setting(key, value, next);
      if (next != self->now) {
        self->now = next;
        if (self->on_change) self->on_change(next);
      }
    }
    g_variant_unref(value);
  }

  void run() {
    // GLib delivers a subscription's signals to the context that is the thread's default when
    // subscribing, so the push has to come first.
    g_main_context_push_thread_default(context);
    guint subscription =
        g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH,
                                           APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
    // Subscribed first, so no change falls between the read and the watch.
    now = read_with(bus, APPEARANCE_READ_TIMEOUT);
    {
      std::lock_guard lock(mutex);
      // Set after the first read and never lowered again. Changes that arrived during the read
      // wait in the context and are handled by the loop below.
      watching = true;
    }
    watching_changed.notify_all();
    while (!stop.load()) g_main_context_iteration(context, TRUE);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Let the unsubscription's clean-up run before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

AppearanceWatcher::AppearanceWatcher(Callback on_change) : state_(std::make_unique<State>()) {
  state_->on_change = std::move(on_change);
  auto bus = connect_session_bus();
  if (!bus) {
    debug_log("The desktop's look is not watched: " + bus.error());
    return;
  }
  state_->bus = *bus;
  state_->context = g_main_context_new();
  try {
    // Started last, when the callback, connection and context are in place, since run uses them
    // without locking. If no thread can be started, the thread member stays unjoinable and
    // running() is false.
    state_->thread = std::thread([s = state_.get()] { s->run(); });
  } catch (const std::system_error&) {
  }
}

AppearanceWatcher::~AppearanceWatcher() = default;

bool AppearanceWatcher::running() const { return state_->thread.joinable(); }

bool AppearanceWatcher::wait_until_watching(std::chrono::milliseconds timeout) const {
  if (!running()) return false;
  std::unique_lock lock(state_->mutex);
  // The predicate makes this return at once when the watch was already in place, and covers
  // spurious wake-ups.
  return state_->watching_changed.wait_for(lock, timeout, [&] { return state_->watching; });
}

}  // namespace lorvey
