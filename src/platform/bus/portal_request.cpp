/*
 * Sends one portal method call over a private bus connection and blocks until the matching
 * Response signal, the portal's departure, a closed connection or a time-out ends the wait.
 * portal_request makes a fresh main context the thread's default before it connects, so that
 * signals land there and request_on can run them in its own loop. The callbacks share one
 * PortalWait on the stack of request_on, and the first to call finish decides the outcome. The
 * subscriptions are made before the call and removed before that stack frame goes.
 */
#include "platform/bus/portal_request.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "base/debug_log.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";

// Shared by all threads that make requests; fetch_add hands each of them a different number
// without a lock.
std::atomic<unsigned> next_token{0};

// A token that no other request of this process uses; object path elements
// allow only [A-Za-z0-9_].
std::string request_token(const char* kind) {
  // With kind "open", process 4242 and the counter at 0 this gives "lorvey_open_4242_0".
  return fmt::format("lorvey_{}_{}_{}", kind, static_cast<long>(::getpid()), next_token.fetch_add(1));
}

// Where the portal puts the request object: the sender's unique name without
// the ':' and with '.' turned into '_', then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // For the unique name ":1.42" and the token "lorvey_open_4242_0" the path ends in
  // "/request/1_42/lorvey_open_4242_0".
  const char* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
}

// What the callbacks of one request share. They hold a plain pointer to it, so it must outlive
// every subscription, handler and timer that was given its address.
struct PortalWait {
  GMainLoop* loop = nullptr;
  bool done = false;
  PortalResponse response;
};

// The first end wins: a portal that answers and then leaves the bus still counts as answered.
void finish(PortalWait& wait, PortalResponse::End end) {
  if (wait.done) return;
  wait.done = true;
  wait.response.end = end;
  g_main_loop_quit(wait.loop);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  // g_variant_get needs a value of exactly this type, so a Response of another shape is ignored
  // and the wait goes on.
  if (wait.done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  // The "@" hands over a reference of our own to the dictionary, which the shared_ptr gives back;
  // the results therefore outlive the signal's parameters.
  g_variant_get(parameters, "(u@a{sv})", &wait.response.code, &results);
  wait.response.results = std::shared_ptr<GVariant>(results, g_variant_unref);
  finish(wait, PortalResponse::End::answered);
}

// The portal left the bus while the request was open: no answer will come.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  // "&s" borrows the strings from `parameters`, so none of them is freed here.
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (std::strcmp(name, PORTAL_NAME) == 0 && new_owner[0] == '\0') finish(wait, PortalResponse::End::left);
}

// Over a closed connection no Response can arrive, so this ends like a portal that left.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  finish(*static_cast<PortalWait*>(data), PortalResponse::End::left);
}

gboolean on_timeout(gpointer data) {
  finish(*static_cast<PortalWait*>(data), PortalResponse::End::timed_out);
  return G_SOURCE_REMOVE;
}

guint subscribe_response(GDBusConnection* bus, const std::string& path, PortalWait& wait) {
  return g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST_INTERFACE, "Response", path.c_str(), nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
}

// Signals of our subscriptions are dispatched in this thread's own context,
// which the wait below runs.
std::optional<PortalResponse> request_on(GDBusConnection* bus, GMainContext* context, const PortalCall& call) {
  PortalWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  // The same token goes into the expected path and into the call's options; the two must agree for
  // the Response to be heard.
  const std::string token = request_token(call.token_kind);
  std::string path = request_path(bus, token);
  // Subscribed before the call, so a quick answer is not missed.
  guint response_sub = subscribe_response(bus, path, wait);
  // PORTAL_NAME as the first-argument filter keeps the owner changes of other names away.
  const guint owner_sub = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", PORTAL_NAME,
      G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait, nullptr);
  const gulong closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &wait);

  GError* error = nullptr;
  // This time-out covers only the portal's taking of the request. A reply that is not a single
  // object path comes back as an error.
  GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, call.interface, call.method,
                                                call.args(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                dbus_timeout(call.call_timeout), nullptr, &error);
  if (!reply) debug_log(fmt::format("No portal call {}: {}", call.method, take_gerror(error, "no answer")));

  std::optional<PortalResponse> out;
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than handle_token pick their own path; follow it.
    if (handle && path != handle) {
      g_dbus_connection_signal_unsubscribe(bus, response_sub);
      // `handle` points into `reply`, so it is copied before the reply is released.
      path = handle;
      response_sub = subscribe_response(bus, path, wait);
    }
    g_variant_unref(reply);
    GSource* timer = nullptr;
    if (call.answer_timeout) {
      // The timer starts after the call was taken, so time spent on the call does not shorten the
      // time for the answer.
      timer = g_timeout_source_new(static_cast<guint>(call.answer_timeout->count()));
      g_source_set_callback(timer, on_timeout, &wait, nullptr);
      g_source_attach(timer, context);
    }
    // g_main_loop_run would start the loop even after an earlier quit, hence the look at `done`
    // first.
    if (!wait.done) g_main_loop_run(wait.loop);
    if (timer) {
      // After on_timeout the source is already destroyed; destroying it again does nothing, and
      // our own reference still has to go.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // Set only when the call got a reply: an empty result means a refused call, a filled one tells
    // how the request ended.
    out = wait.response;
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

// The context is pushed before connecting because GDBus delivers signals to the context that is
// the thread's default at that moment. A new one also keeps the wait from running unrelated
// sources of the caller.
std::optional<PortalResponse> portal_request(const PortalCall& call) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<PortalResponse> out;
  if (auto bus = connect_session_bus()) {
    out = request_on(*bus, context, call);
    g_dbus_connection_close_sync(*bus, nullptr, nullptr);
    g_object_unref(*bus);
  } else {
    debug_log(fmt::format("No portal call {}: {}", call.method, bus.error()));
  }
  // Runs what closing the connection left queued, while the context is still the thread's default.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

}  // namespace lorvey
