#include "platform/folder_picker.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/session_bus.h"
#include "platform/spawn.h"

namespace lorvey {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";

std::atomic<unsigned> next_token{0};

// A token that no other request of this connection uses; object path
// elements allow only [A-Za-z0-9_].
std::string request_token() {
  return fmt::format("lorvey_folder_{}_{}", static_cast<long>(::getpid()), next_token.fetch_add(1));
}

// Where the portal puts the request object: the sender's unique name without
// the ':' and with '.' turned into '_', then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
}

struct PortalWait {
  GMainLoop* loop = nullptr;
  bool done = false;
  PickedFolder answer;  // cancelled until the portal says otherwise
};

void finish(PortalWait& wait) {
  wait.done = true;
  g_main_loop_quit(wait.loop);
}

// The path of the first "file://" URI of a reply's results; nothing for
// other kinds of location.
std::optional<std::string> first_file_path(GVariant* results) {
  const gchar** uris = nullptr;
  if (!g_variant_lookup(results, "uris", "^a&s", &uris)) return std::nullopt;
  std::optional<std::string> path;
  if (uris && uris[0]) {
    if (gchar* local = g_filename_from_uri(uris[0], nullptr, nullptr)) {
      if (local[0] == '/') path = std::string(local);
      g_free(local);
    }
  }
  g_free(uris);
  return path;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  if (wait.done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  if (response == 0) {
    if (auto path = first_file_path(results)) wait.answer = {PickedFolder::Kind::chosen, std::move(*path)};
  }
  g_variant_unref(results);
  finish(wait);
}

// The portal left the bus while its dialog was open: no answer will come.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (!wait.done && std::strcmp(name, PORTAL_NAME) == 0 && new_owner[0] == '\0') finish(wait);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  if (!wait.done) finish(wait);
}

guint subscribe_response(GDBusConnection* bus, const std::string& path, PortalWait& wait) {
  return g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST_INTERFACE, "Response", path.c_str(), nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
}

GVariant* open_file_arguments(std::string_view title, const std::string& token) {
  const std::string title_text(title);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  return g_variant_new("(ssa{sv})", "", title_text.c_str(), &options);
}

// Signals of our subscriptions are dispatched in this thread's own context,
// which the wait below runs.
std::optional<PickedFolder> portal_request(GDBusConnection* bus, GMainContext* context, std::string_view title) {
  PortalWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  const std::string token = request_token();
  std::string path = request_path(bus, token);
  // Subscribed before the call, so a quick answer is not missed.
  guint response_sub = subscribe_response(bus, path, wait);
  const guint owner_sub = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", PORTAL_NAME,
      G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait, nullptr);
  const gulong closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &wait);

  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, PORTAL_NAME, PORTAL_PATH, CHOOSER_INTERFACE, "OpenFile", open_file_arguments(title, token),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, dbus_timeout(PORTAL_PICKER_CALL_TIMEOUT), nullptr, &error);
  g_clear_error(&error);

  std::optional<PickedFolder> out;
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than handle_token pick their own path; follow it.
    if (handle && path != handle) {
      g_dbus_connection_signal_unsubscribe(bus, response_sub);
      path = handle;
      response_sub = subscribe_response(bus, path, wait);
    }
    g_variant_unref(reply);
    if (!wait.done) g_main_loop_run(wait.loop);
    out = wait.answer;
  }

  g_signal_handler_disconnect(bus, closed_handler);
  g_dbus_connection_signal_unsubscribe(bus, owner_sub);
  g_dbus_connection_signal_unsubscribe(bus, response_sub);
  // Callbacks already queued in the context must not see `wait` gone.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_loop_unref(wait.loop);
  return out;
}

}  // namespace

std::optional<PickedFolder> pick_folder_with_portal(std::string_view title) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<PickedFolder> out;
  if (GDBusConnection* bus = open_session_bus()) {
    out = portal_request(bus, context, title);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

std::optional<PickedFolder> pick_folder_with_zenity(std::string_view title) {
  SpawnOptions options;
  options.out = ChildOutput::capture;
  options.err = ChildOutput::discard;
  options.timeout = std::nullopt;  // the user takes as long as they like
  options.capture_cap = 64 * 1024;
  auto run = spawn_program({"zenity", "--file-selection", "--directory", fmt::format("--title={}", title)}, options);
  if (!run) return std::nullopt;
  std::string path = std::move(run->out);
  if (path.ends_with('\n')) path.pop_back();
  // Exit 1 is Cancel; anything but a clean exit with an absolute path is no folder.
  if (run->exit_code != 0 || !path.starts_with('/') || path.find('\0') != std::string::npos)
    return PickedFolder{PickedFolder::Kind::cancelled, {}};
  return PickedFolder{PickedFolder::Kind::chosen, std::move(path)};
}

PickedFolder pick_folder(std::string_view title) {
  if (auto picked = pick_folder_with_portal(title)) return *picked;
  if (auto picked = pick_folder_with_zenity(title)) return *picked;
  return PickedFolder{PickedFolder::Kind::unavailable, {}};
}

}  // namespace lorvey
