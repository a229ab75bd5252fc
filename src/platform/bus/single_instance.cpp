/*
 * Claims the application id on the session bus, then either answers Activate and Open for later
 * starts or asks the present owner to show its window. The constructor connects, exports the
 * object and only then requests the name, so whoever finds the name finds the object too. As the
 * first instance it starts a thread that dispatches those calls; they raise show_pending, which
 * take_show_request lowers from another thread. In any other role it ends with an empty State that
 * holds no connection, so the other methods can still be called.
 */
#include "platform/bus/single_instance.h"

#include <gio/gio.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "base/debug_log.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

// GDBus checks incoming calls against this description, so on_instance_call sees only these
// methods with these argument types.
constexpr const char* APPLICATION_XML =
    "<node>"
    " <interface name='org.freedesktop.Application'>"
    "  <method name='Activate'>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    "  <method name='Open'>"
    "   <arg type='as' name='uris' direction='in'/>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    "  <method name='ActivateAction'>"
    "   <arg type='s' name='action_name' direction='in'/>"
    "   <arg type='av' name='parameter' direction='in'/>"
    "   <arg type='a{sv}' name='platform_data' direction='in'/>"
    "  </method>"
    " </interface>"
    "</node>";

}  // namespace

struct SingleInstance::State {
  std::atomic<bool> show_pending{false};
  // Guards `waker`, which set_waker writes on one thread while the bus thread copies it.
  std::mutex waker_mutex;
  std::function<void()> waker;

  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  guint registration = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  // The flag goes up before the waker runs, so the loop it wakes finds the request. The waker is
  // copied and called outside the lock, so a slow one does not block set_waker and it may even
  // call set_waker itself.
  void raise_show() {
    show_pending.store(true);
    std::function<void()> wake;
    {
      std::lock_guard lock(waker_mutex);
      wake = waker;
    }
    if (wake) wake();
  }

  // The thread goes first because its callbacks use this State, the connection and the context.
  // `stop` is set before the wake-up; the other way round the thread could fall asleep again and
  // the join would hang.
  ~State() {
    if (thread.joinable()) {
      stop.store(true);
      g_main_context_wakeup(context);
      thread.join();
    }
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (context) g_main_context_unref(context);
  }
};

namespace {

void on_instance_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* state = static_cast<SingleInstance::State*>(user_data);
  // Open is treated as Activate: its links are not read.
  if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "Open") == 0) {
    state->raise_show();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "No actions");
}

const GDBusInterfaceVTable APPLICATION_VTABLE = {on_instance_call, nullptr, nullptr, {}};

enum class ShowAnswer { shown, owner_gone, none };

// Auto-start is off, so the bus reports an owner that has gone instead of launching a program for
// the name. Any reply at all counts as shown, since no reply type is asked for.
ShowAnswer ask_to_show(GDBusConnection* bus, const std::string& name, const std::string& path) {
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
                                  g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  dbus_timeout(ACTIVATE_TIMEOUT), nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return ShowAnswer::shown;
  }
  // A time-out, or an error from an owner that is not a running instance:
  // either way no window came up.
  const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  g_clear_error(&error);
  return gone ? ShowAnswer::owner_gone : ShowAnswer::none;
}

}  // namespace

std::string app_object_path(std::string_view app_id) {
  std::string path = "/";
  for (char c : app_id) {
    // For example "org.example.My-App" becomes "/org/example/My_App".
    path += c == '.' ? '/' : c == '-' ? '_' : c;
  }
  return path;
}

// The early returns leave the role at `alone`; a fresh State in place of the old one closes the
// connection.
SingleInstance::SingleInstance(std::string app_id) : state_(std::make_unique<State>()) {
  State& s = *state_;
  auto bus = connect_session_bus();
  if (!bus) {
    debug_log("No single instance: " + bus.error());
    return;
  }
  s.bus = *bus;

  const std::string path = app_object_path(app_id);
  auto node = parse_bus_interfaces(APPLICATION_XML);
  if (!node) {
    debug_log("No single instance: " + node.error());
    state_ = std::make_unique<State>();
    return;
  }
  s.context = g_main_context_new();
  // Calls are dispatched in the context that is current at registration.
  g_main_context_push_thread_default(s.context);
  // The bus thread gets the address of the State itself, which stays put however the owning
  // pointer moves.
  auto exported = export_bus_object(s.bus, path.c_str(), (*node)->interfaces[0], &APPLICATION_VTABLE, &s);
  g_main_context_pop_thread_default(s.context);
  // GLib holds its own reference to the interface while it is exported, so the parsed node can go.
  g_dbus_node_info_unref(*node);
  if (!exported) {
    debug_log("No single instance: " + exported.error());
    state_ = std::make_unique<State>();
    return;
  }
  s.registration = *exported;

  // The second try is for an owner that ended between our RequestName and our Activate. If that
  // happens twice the role stays `unanswered`.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto code = request_bus_name(s.bus, app_id, dbus_timeout(ACTIVATE_TIMEOUT));
    if (!code) {
      debug_log("No single instance: " + code.error());
      break;
    }
    if (*code == BUS_NAME_PRIMARY_OWNER || *code == BUS_NAME_ALREADY_OWNER) {
      try {
        // Calls that came in since the export wait in the context and are dispatched once this
        // thread runs.
        s.thread = start_context_thread(s.context, s.stop);
      } catch (const std::system_error& e) {
        debug_log(std::string("No single instance: its thread could not start: ") + e.what());
        state_ = std::make_unique<State>();  // closing the connection frees the name
        return;
      }
      role_ = InstanceRole::first;
      return;
    }
    // Another instance owns the name. One that does not answer still owns
    // it, so never a second window; but it may just have ended: ask again.
    role_ = InstanceRole::unanswered;
    const ShowAnswer answer = ask_to_show(s.bus, app_id, path);
    if (answer == ShowAnswer::shown) role_ = InstanceRole::handed_off;
    if (answer != ShowAnswer::owner_gone) break;
  }
  if (role_ != InstanceRole::first) state_ = std::make_unique<State>();
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::take_show_request() { return state_->show_pending.exchange(false); }

// A request that came earlier is not replayed to the new waker, but its flag stays up until taken.
// The bus thread may still be running a copy of the old waker after this returns, so what that one
// captured must live on.
void SingleInstance::set_waker(std::function<void()> waker) {
  std::lock_guard lock(state_->waker_mutex);
  state_->waker = std::move(waker);
}

}  // namespace lorvey
