/*
 * Publishes a media player on the session bus, so that desktop media controls can see what the TV
 * shows and send it commands. The make function connects, exports one object with both interfaces
 * and starts a thread that serves client calls from a main context of its own; attach then stores
 * the handlers and claims the bus name. Calls run from the bus through the static callbacks to
 * copied handlers, while the setters go the other way: they update the shared State under its
 * mutex, then broadcast the change once it is released. The callbacks hold a bare pointer to
 * State, so its destructor joins the thread before it takes anything else down.
 */
#include "platform/bus/mpris.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

// The order of the interfaces matters: make exports index 0 as the root and index 1 as the player.
// GIO checks calls against this text, so a method added here also needs a row in METHODS, and a
// readable property needs an answer in property() or on_get_property.
constexpr const char* MPRIS_XML =
    "<node>"
    " <interface name='org.mpris.MediaPlayer2'>"
    "  <method name='Raise'/>"
    "  <method name='Quit'/>"
    "  <property name='CanQuit' type='b' access='read'/>"
    "  <property name='CanRaise' type='b' access='read'/>"
    "  <property name='HasTrackList' type='b' access='read'/>"
    "  <property name='Identity' type='s' access='read'/>"
    "  <property name='DesktopEntry' type='s' access='read'/>"
    "  <property name='SupportedUriSchemes' type='as' access='read'/>"
    "  <property name='SupportedMimeTypes' type='as' access='read'/>"
    " </interface>"
    " <interface name='org.mpris.MediaPlayer2.Player'>"
    "  <method name='Next'/>"
    "  <method name='Previous'/>"
    "  <method name='Pause'/>"
    "  <method name='PlayPause'/>"
    "  <method name='Stop'/>"
    "  <method name='Play'/>"
    "  <method name='Seek'><arg type='x' name='Offset' direction='in'/></method>"
    "  <method name='SetPosition'>"
    "   <arg type='o' name='TrackId' direction='in'/>"
    "   <arg type='x' name='Position' direction='in'/>"
    "  </method>"
    "  <method name='OpenUri'><arg type='s' name='Uri' direction='in'/></method>"
    "  <signal name='Seeked'><arg type='x' name='Position'/></signal>"
    "  <property name='PlaybackStatus' type='s' access='read'/>"
    "  <property name='Rate' type='d' access='readwrite'/>"
    "  <property name='Metadata' type='a{sv}' access='read'/>"
    "  <property name='Volume' type='d' access='readwrite'/>"
    "  <property name='Position' type='x' access='read'/>"
    "  <property name='MinimumRate' type='d' access='read'/>"
    "  <property name='MaximumRate' type='d' access='read'/>"
    "  <property name='CanGoNext' type='b' access='read'/>"
    "  <property name='CanGoPrevious' type='b' access='read'/>"
    "  <property name='CanPlay' type='b' access='read'/>"
    "  <property name='CanPause' type='b' access='read'/>"
    "  <property name='CanSeek' type='b' access='read'/>"
    "  <property name='CanControl' type='b' access='read'/>"
    " </interface>"
    "</node>";

// Both names must match the XML above, since reads are told apart by comparing the interface a
// client asks for with them.
constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
// One track for whatever the TV shows; clients want some id.
constexpr const char* TRACK_ID = "/io/github/mervale/LorveyRemote/Track/0";

constexpr int NAME_TIMEOUT_MS = 2000;

// There is no default case, so a compiler can warn about a state added later; stopped leaves the
// switch and shares the final return.
const char* status_text(PlaybackState state) {
  switch (state) {
    case PlaybackState::playing:
      return "Playing";
    case PlaybackState::paused:
      return "Paused";
    case PlaybackState::stopped:
      break;
  }
  return "Stopped";
}

}  // namespace

// Shared between the threads that call MprisPlayer and the context thread that runs the bus
// callbacks.
struct MprisPlayer::State {
  // These three strings are written in make before the thread starts and not changed afterwards,
  // so they are read without the mutex.
  std::string identity;
  std::string name;
  std::string desktop_entry;

  std::mutex mutex;  // guards what follows, up to the bus members
  MprisHandlers handlers;
  bool attached = false;
  // Clients see this only together with attached: until attach has stored the handlers, CanPlay
  // and its siblings read false even when this is true.
  bool can_play = false;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  PlaybackState playback = PlaybackState::stopped;

  // The bus members are set once in make and then stay put until the destructor, which is why the
  // setters can emit signals without the mutex.
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  // GIO never hands out 0 as a registration id, so 0 marks an interface that was not exported.
  guint root_registration = 0;
  guint player_registration = 0;
  // Atomic because the destructor writes it while the context thread may be reading it.
  std::atomic<bool> stop{false};
  std::thread thread;

  // Also cleans up after a make that failed half way, so each step first checks whether its part
  // was ever set up.
  ~State() {
    if (thread.joinable()) {
      // The flag is set before the wakeup: the other way round, the thread could wake, find it
      // still false and go back to waiting, and the join would hang.
      stop.store(true);
      g_main_context_wakeup(context);
      thread.join();
    }
    if (root_registration != 0) g_dbus_connection_unregister_object(bus, root_registration);
    if (player_registration != 0) g_dbus_connection_unregister_object(bus, player_registration);
    if (bus) {
      // Once the connection closes, the bus gives up the names it owned, so the player's name
      // needs no release of its own.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (context) g_main_context_unref(context);
  }

  // Caller holds the mutex.
  GVariant* metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(TRACK_ID));
    // An unset title or artist is left out of the dictionary rather than sent as an empty string.
    if (title) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title->c_str()));
    if (artist) {
      // MPRIS defines the artist as a list of strings, so the single name is wrapped in an array
      // of one.
      const char* artists[] = {artist->c_str(), nullptr};
      g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    }
    return g_variant_builder_end(&builder);
  }

  // Caller holds the mutex.
  GVariant* property(const char* interface, const char* name) const {
    // Returns a new floating value, or null for a name it does not know, which on_get_property
    // turns into an error. Volume is not answered here because its handler must run without the
    // mutex.
    const std::string_view prop = name;
    if (g_strcmp0(interface, ROOT_INTERFACE) == 0) {
      if (prop == "CanQuit" || prop == "CanRaise" || prop == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (prop == "Identity") return g_variant_new_string(identity.c_str());
      if (prop == "DesktopEntry") return g_variant_new_string(desktop_entry.c_str());
      if (prop == "SupportedUriSchemes" || prop == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (prop == "PlaybackStatus") return g_variant_new_string(status_text(playback));
    if (prop == "Metadata") return metadata();
    if (prop == "Rate" || prop == "MinimumRate" || prop == "MaximumRate") return g_variant_new_double(1.0);
    if (prop == "Position") return g_variant_new_int64(0);
    if (prop == "CanGoNext" || prop == "CanGoPrevious" || prop == "CanPlay" || prop == "CanPause")
      return g_variant_new_boolean(attached && can_play ? TRUE : FALSE);
    // What the implementation can do at all, never the TV's moment.
    if (prop == "CanControl") return g_variant_new_boolean(attached ? TRUE : FALSE);
    // The TV has no position to go to; clients then hide their seek bar.
    if (prop == "CanSeek") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  // The handlers, copied under the mutex: they are called without it.
  MprisHandlers copy_handlers() {
    std::lock_guard lock(mutex);
    return handlers;
  }

  // False means no handler is stored or the handler refused; the client gets the same error for
  // both. The local copy keeps the handler alive during the call even if attach replaces it
  // meanwhile.
  bool deliver(MediaEvent event) {
    const MprisHandlers copy = copy_handlers();
    return copy.event ? copy.event(event) : false;
  }

  // Tells clients that player properties changed; `changed` is an a{sv}.
  void announce(GVariant* changed) {
    // Takes over the floating reference of `changed`, so callers must not release it. The last
    // argument, the list of properties changed without a value, stays empty because new values are
    // always sent along.
    g_dbus_connection_emit_signal(
        bus, nullptr, MPRIS_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(s@a{sv}@as)", PLAYER_INTERFACE, changed, g_variant_new_strv(nullptr, 0)), nullptr);
  }
};

namespace {

// Serves both interfaces from one table, which works because their method names do not overlap.
// Arguments are not passed on: a Seek with offset 5000000 reaches the handler as plain
// MediaEvent::seek. Every path must answer the invocation exactly once, as answering also gives up
// its reference.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* state = static_cast<MprisPlayer::State*>(user_data);
  struct Entry {
    const char* method;
    MediaEvent event;
  };
  static constexpr Entry METHODS[] = {
      {"Play", MediaEvent::play},         {"Pause", MediaEvent::pause},
      {"PlayPause", MediaEvent::toggle},  {"Next", MediaEvent::next},
      {"Previous", MediaEvent::previous}, {"Stop", MediaEvent::stop},
      {"Seek", MediaEvent::seek},         {"SetPosition", MediaEvent::set_position},
      {"OpenUri", MediaEvent::open_uri},  {"Raise", MediaEvent::raise},
      {"Quit", MediaEvent::quit},
  };
  for (const Entry& entry : METHODS) {
    if (g_strcmp0(method, entry.method) == 0) {
      // The handler only queues a command, so the answer can wait for it.
      if (state->deliver(entry.event))
        g_dbus_method_invocation_return_value(invocation, nullptr);
      else
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                      "The TV can't do that now");
      return;
    }
  }
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                "No such method");
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                          GError** error, gpointer user_data) {
  auto* state = static_cast<MprisPlayer::State*>(user_data);
  GVariant* value = nullptr;
  if (g_strcmp0(interface, PLAYER_INTERFACE) == 0 && g_strcmp0(name, "Volume") == 0) {
    // Read as it is asked, without the mutex: the handler takes locks of its own.
    const MprisHandlers handlers = state->copy_handlers();
    // Without a handler, or when the handler has no volume to give, the client reads 0.0 instead
    // of an error.
    return g_variant_new_double(handlers.volume ? handlers.volume().value_or(0.0) : 0.0);
  }
  {
    std::lock_guard lock(state->mutex);
    value = state->property(interface, name);
  }
  // GIO expects an error to be set whenever a getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
  return value;
}

// Volume and Rate are writable as the interface says. A volume goes to the
// handler, whose failure is the client's error; the one rate is 1.
gboolean on_set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* value, GError** error, gpointer user_data) {
  auto* state = static_cast<MprisPlayer::State*>(user_data);
  // A double: GIO refuses a value of another type before it calls here.
  const double wanted = g_variant_get_double(value);
  if (g_strcmp0(name, "Volume") == 0) {
    const MprisHandlers handlers = state->copy_handlers();
    Result<void> set = handlers.set_volume ? handlers.set_volume(wanted) : Result<void>(fail("No volume to set"));
    if (set) return TRUE;
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, set.error().c_str());
    return FALSE;
  }
  // Writing 1.0 succeeds and changes nothing; 1.5, for example, is refused, in line with
  // MinimumRate and MaximumRate, which both read 1.0.
  if (g_strcmp0(name, "Rate") == 0 && wanted == 1.0) return TRUE;
  g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "The TV plays at its own rate");
  return FALSE;
}

const GDBusInterfaceVTable VTABLE = {on_method_call, on_get_property, on_set_property, {}};

}  // namespace

MprisPlayer::MprisPlayer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here rather than in the header because unique_ptr can only delete State where the type
// is complete.
MprisPlayer::~MprisPlayer() = default;

// Any early return destroys `state`, whose destructor undoes the steps taken so far. The name is
// not claimed here, so clients that look for players by name find this one only after attach.
Result<std::unique_ptr<MprisPlayer>> MprisPlayer::make(std::string identity, std::string id,
                                                       std::string desktop_entry) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.identity = std::move(identity);
  // MPRIS clients find players by this prefix; an id of "tv" gives "org.mpris.MediaPlayer2.tv".
  s.name = "org.mpris.MediaPlayer2." + id;
  s.desktop_entry = std::move(desktop_entry);
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  s.bus = *bus;

  auto node = parse_bus_interfaces(MPRIS_XML);
  if (!node) return fail(node.error());
  s.context = g_main_context_new();
  // Calls are dispatched in the context that is current at registration.
  g_main_context_push_thread_default(s.context);
  Result<guint> exported = export_bus_object(s.bus, MPRIS_PATH, (*node)->interfaces[0], &VTABLE, &s);
  if (exported) {
    // Stored before the second export is tried, so that if that one fails the destructor still
    // withdraws the root interface.
    s.root_registration = *exported;
    exported = export_bus_object(s.bus, MPRIS_PATH, (*node)->interfaces[1], &VTABLE, &s);
    if (exported) s.player_registration = *exported;
  }
  // Push and pop must pair up on the same thread, so the export result is checked only after this.
  g_main_context_pop_thread_default(s.context);
  // GIO holds its own reference to the description of each registered interface, so the parsed
  // tree can go now.
  g_dbus_node_info_unref(*node);
  if (!exported) return fail(exported.error());

  try {
    s.thread = start_context_thread(s.context, s.stop);
  } catch (const std::system_error& e) {
    return fail(std::string("The media player's thread could not start: ") + e.what());
  }
  // Moving the unique_ptr leaves State at the same address, so the pointer given to the callbacks
  // stays valid.
  return std::unique_ptr<MprisPlayer>(new MprisPlayer(std::move(state)));
}

// Handlers go in before the name is requested, because a client may call the moment the name
// appears. The request itself runs without the mutex, so such calls can be answered while it
// waits.
bool MprisPlayer::attach(MprisHandlers handlers) {
  {
    std::lock_guard lock(state_->mutex);
    state_->handlers = std::move(handlers);
    state_->attached = true;
  }
  const auto code = request_bus_name(state_->bus, state_->name, NAME_TIMEOUT_MS);
  // Already owning the name counts as success, so a repeated attach simply swaps the handlers.
  if (code && (*code == BUS_NAME_PRIMARY_OWNER || *code == BUS_NAME_ALREADY_OWNER)) return true;
  std::lock_guard lock(state_->mutex);
  // Without the name the handlers are dropped again, and later method calls get the not-supported
  // error.
  state_->handlers = {};
  state_->attached = false;
  return false;
}

void MprisPlayer::set_display(const std::optional<std::string>& title, const std::optional<std::string>& artist) {
  GVariant* changed = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    const auto valid = [](const std::optional<std::string>& text) -> std::optional<std::string> {
      if (!text) return std::nullopt;
      return bus_text(*text);
    };
    // Converted before comparing, because the stored texts went through bus_text too; comparing
    // the raw text could report a change on every call.
    std::optional<std::string> new_title = valid(title);
    std::optional<std::string> new_artist = valid(artist);
    if (state_->title == new_title && state_->artist == new_artist) return;
    state_->title = std::move(new_title);
    state_->artist = std::move(new_artist);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Metadata is a single property, so the whole dictionary is sent even when only the artist
    // changed.
    g_variant_builder_add(&builder, "{sv}", "Metadata", state_->metadata());
    changed = g_variant_builder_end(&builder);
  }
  state_->announce(changed);
}

void MprisPlayer::set_can_play(bool can) {
  {
    std::lock_guard lock(state_->mutex);
    // A repeated value sends no signal, so callers may report the state as often as they like.
    if (state_->can_play == can) return;
    state_->can_play = can;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The same four names that property() answers from can_play; a property added there must be
  // added here, or clients keep its old value.
  for (const char* prop : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
    g_variant_builder_add(&builder, "{sv}", prop, g_variant_new_boolean(can ? TRUE : FALSE));
  state_->announce(g_variant_builder_end(&builder));
}

void MprisPlayer::set_playback(PlaybackState playback) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->playback == playback) return;
    state_->playback = playback;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // Uses the parameter rather than the stored field, since the mutex is already released here.
  g_variant_builder_add(&builder, "{sv}", "PlaybackStatus", g_variant_new_string(status_text(playback)));
  state_->announce(g_variant_builder_end(&builder));
}

}  // namespace lorvey
