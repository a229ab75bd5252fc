/*
 * Shows a tray icon by exporting a StatusNotifierItem and its dbusmenu on a private connection,
 * and keeps it registered with whichever watcher owns the watcher's bus name. Calls, signals,
 * answers and timers all run on the main context of the thread that made the icon, so State needs
 * no locks, but nothing happens unless that thread runs its context. Each new watcher or host
 * starts a round: ask whether a host is there, register, and retry with growing waits. Answers
 * from an older round are dropped. Icon events and menu clicks collect in State until the owner
 * takes them.
 */
#include "platform/bus/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/bus/session_bus.h"

namespace lorvey {

namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// The main thread waits for the tray's answer before its first frame, so the
// bus must give the item its name soon; a watcher that hangs only delays the
// next try.
constexpr int WATCHER_TIMEOUT_MS = 1000;

// A watcher may own its name before it can take items (it answers
// UnknownObject): a refused registration is tried again a few times, each
// wait twice the one before.
constexpr int REGISTER_TRIES = 6;
// Six tries leave five waits between them: 250, 500, 1000, 2000 and 4000 ms, 7.75 s in all besides
// the calls' own time.
constexpr guint FIRST_RETRY_MS = 250;

// item_property must know each property named here and return it with the type given here;
// item_call does the same for the methods.
constexpr const char* ITEM_XML =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <method name='ContextMenu'>"
    "   <arg type='i' name='x' direction='in'/><arg type='i' name='y' direction='in'/>"
    "  </method>"
    "  <method name='Activate'>"
    "   <arg type='i' name='x' direction='in'/><arg type='i' name='y' direction='in'/>"
    "  </method>"
    "  <method name='SecondaryActivate'>"
    "   <arg type='i' name='x' direction='in'/><arg type='i' name='y' direction='in'/>"
    "  </method>"
    "  <method name='Scroll'>"
    "   <arg type='i' name='delta' direction='in'/><arg type='s' name='orientation' direction='in'/>"
    "  </method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewAttentionIcon'/>"
    "  <signal name='NewOverlayIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg type='s' name='status'/></signal>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionMovieName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <property name='IconThemePath' type='s' access='read'/>"
    " </interface>"
    "</node>";

// GDBus checks arguments against these types before menu_call runs, and menu_call unpacks them
// with fixed format strings. A changed signature therefore needs the matching format string
// changed too.
constexpr const char* MENU_XML =
    "<node>"
    " <interface name='com.canonical.dbusmenu'>"
    "  <method name='GetLayout'>"
    "   <arg type='i' name='parentId' direction='in'/>"
    "   <arg type='i' name='recursionDepth' direction='in'/>"
    "   <arg type='as' name='propertyNames' direction='in'/>"
    "   <arg type='u' name='revision' direction='out'/>"
    "   <arg type='(ia{sv}av)' name='layout' direction='out'/>"
    "  </method>"
    "  <method name='GetGroupProperties'>"
    "   <arg type='ai' name='ids' direction='in'/>"
    "   <arg type='as' name='propertyNames' direction='in'/>"
    "   <arg type='a(ia{sv})' name='properties' direction='out'/>"
    "  </method>"
    "  <method name='GetProperty'>"
    "   <arg type='i' name='id' direction='in'/>"
    "   <arg type='s' name='name' direction='in'/>"
    "   <arg type='v' name='value' direction='out'/>"
    "  </method>"
    "  <method name='Event'>"
    "   <arg type='i' name='id' direction='in'/>"
    "   <arg type='s' name='eventId' direction='in'/>"
    "   <arg type='v' name='data' direction='in'/>"
    "   <arg type='u' name='timestamp' direction='in'/>"
    "  </method>"
    "  <method name='EventGroup'>"
    "   <arg type='a(isvu)' name='events' direction='in'/>"
    "   <arg type='ai' name='idErrors' direction='out'/>"
    "  </method>"
    "  <method name='AboutToShow'>"
    "   <arg type='i' name='id' direction='in'/>"
    "   <arg type='b' name='needUpdate' direction='out'/>"
    "  </method>"
    "  <method name='AboutToShowGroup'>"
    "   <arg type='ai' name='ids' direction='in'/>"
    "   <arg type='ai' name='updatesNeeded' direction='out'/>"
    "   <arg type='ai' name='idErrors' direction='out'/>"
    "  </method>"
    "  <signal name='ItemsPropertiesUpdated'>"
    "   <arg type='a(ia{sv})' name='updatedProps'/><arg type='a(ias)' name='removedProps'/>"
    "  </signal>"
    "  <signal name='LayoutUpdated'>"
    "   <arg type='u' name='revision'/><arg type='i' name='parent'/>"
    "  </signal>"
    "  <signal name='ItemActivationRequested'>"
    "   <arg type='i' name='id'/><arg type='u' name='timestamp'/>"
    "  </signal>"
    "  <property name='Version' type='u' access='read'/>"
    "  <property name='TextDirection' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconThemePath' type='as' access='read'/>"
    " </interface>"
    "</node>";

// dbusmenu reads '_' as a mnemonic marker; "__" shows one underscore.
std::string menu_label(std::string_view text) {
  // "save_as" becomes "save__as". Going byte by byte is fine after bus_text, because in UTF-8 a
  // '_' byte is never part of a longer character.
  std::string out;
  for (char c : bus_text(text)) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Searches depth first, the node itself included, so id 0 finds the root and the first of two
// equal ids wins. The pointer lasts only until set_menu replaces the tree.
const TrayMenuNode* find_node(const TrayMenuNode& node, std::int32_t id) {
  if (node.id == id) return &node;
  for (const TrayMenuNode& child : node.children)
    if (const TrayMenuNode* found = find_node(child, id)) return found;
  return nullptr;
}

// Parents come before their children, in menu order.
void all_nodes(const TrayMenuNode& node, std::vector<const TrayMenuNode*>& out) {
  out.push_back(&node);
  for (const TrayMenuNode& child : node.children) all_nodes(child, out);
}

// True when `names` (an "as", or null) is empty or lists `key`.
bool wanted(GVariant* names, const char* key) {
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name))
    if (g_strcmp0(name, key) == 0) return true;
  return false;
}

// Returns one node's properties as a floating a{sv}, limited to `names` when that lists any. The
// caller must pass it on to something that takes it over, or sink it.
GVariant* node_properties(const TrayMenuNode& node, GVariant* names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  auto add = [&](const char* key, GVariant* value) {
    if (wanted(names, key)) {
      g_variant_builder_add(&builder, "{sv}", key, value);
    } else {
      // An unwanted value is still floating, with nobody to own it; sinking and releasing it frees
      // it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // The root is no visible row, so it has neither a label nor "enabled"; it only says that it has
  // children.
  if (node.id == 0) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  switch (node.kind) {
    case TrayMenuNode::Kind::separator:
      add("type", g_variant_new_string("separator"));
      break;
    case TrayMenuNode::Kind::submenu:
      add("label", g_variant_new_string(menu_label(node.label).c_str()));
      add("children-display", g_variant_new_string("submenu"));
      break;
    case TrayMenuNode::Kind::item:
      add("label", g_variant_new_string(menu_label(node.label).c_str()));
      break;
  }
  add("enabled", g_variant_new_boolean(node.enabled ? TRUE : FALSE));
  return g_variant_builder_end(&builder);
}

// (ia{sv}av); depth -1 is the whole tree below `node`.
GVariant* node_layout(const TrayMenuNode& node, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 leaves the child array empty, and depth 1 gives the direct children with empty arrays
  // of their own. A negative depth is passed down as -1 and so never runs out.
  if (depth != 0) {
    for (const TrayMenuNode& child : node.children)
      g_variant_builder_add(&children, "v", node_layout(child, depth < 0 ? -1 : depth - 1, names));
  }
  // The child array is present even when empty, since the reply's type demands it. The "@" values
  // are floating and are taken over by the new tuple.
  return g_variant_new("(i@a{sv}@av)", node.id, node_properties(node, names), g_variant_builder_end(&children));
}

// An empty array has no element to show its type, so the type is given.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void return_no_item(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                "No such menu item");
}

// Counts the icons of this process, so that a second one gets a bus name of its own.
std::atomic<unsigned> icons_made{0};

// Declared ahead because State passes them as callbacks, while their bodies need State complete.
void on_host_answer(GObject* source, GAsyncResult* result, gpointer data);
void on_register_answer(GObject* source, GAsyncResult* result, gpointer data);
gboolean on_retry(gpointer data);

}  // namespace

// All that one icon owns. Its address is the user data of the exports, subscriptions and timers,
// so it stays on the heap in one place and its destructor detaches them. Handles start as null or
// 0, which lets that destructor clear up after a make that stopped halfway.
struct StatusNotifierIcon::State {
  std::string id;
  std::string title;
  TrayPixmap icon;
  std::string tooltip_title;
  std::string tooltip;
  std::string name;

  TrayMenuNode root;  // id 0; its children are the top menu
  // Goes up with each set_menu and is sent with both the change signal and the layout, so that a
  // client can tell whether the layout it holds is the latest.
  std::uint32_t revision = 1;
  // Both queues keep the order of arrival and grow until the owner takes them.
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::int32_t> clicks;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* item_info = nullptr;
  GDBusNodeInfo* menu_info = nullptr;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watcher_watch = 0;
  guint host_subscription = 0;

  // Following the watcher; only the thread that made the icon touches these.
  GCancellable* cancellable = g_cancellable_new();  // the watcher calls under way
  // Set only while a wait for the next try is running; we hold one reference of our own.
  GSource* retry = nullptr;
  std::string watcher;  // its unique name; empty while nobody owns the name
  unsigned round = 0;   // answers of an older round are dropped
  // Registrations sent in this round, the first included; it also sets the length of the next
  // wait.
  int tries = 0;
  bool host = false;  // the watcher's IsStatusNotifierHostRegistered
  // The value last reported to shown_changed, kept so that only changes are reported.
  bool shown = false;
  std::function<void(bool)> shown_changed;

  ~State() {
    // Calls under way still get their callback later, when this State is gone. Cancelling makes
    // them end with G_IO_ERROR_CANCELLED, by which `current` knows not to touch it.
    g_cancellable_cancel(cancellable);
    stop_retry();
    // Everything that was made on the connection is undone before the connection is closed and
    // released.
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (host_subscription != 0) g_dbus_connection_signal_unsubscribe(bus, host_subscription);
    if (item_registration != 0) g_dbus_connection_unregister_object(bus, item_registration);
    if (menu_registration != 0) g_dbus_connection_unregister_object(bus, menu_registration);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (item_info) g_dbus_node_info_unref(item_info);
    if (menu_info) g_dbus_node_info_unref(menu_info);
    g_object_unref(cancellable);
  }

  // An array with the single size we have. The pixel bytes are copied into the variant, so it does
  // not depend on `icon` afterwards.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
    return g_variant_builder_end(&builder);
  }

  // Values are built anew at each read, so a changed tooltip is seen by the next Get. Null means
  // an unknown property, which on_item_get turns into an error.
  GVariant* item_property(std::string_view prop) const {
    if (prop == "Category") return g_variant_new_string("ApplicationStatus");
    if (prop == "Id") return g_variant_new_string(id.c_str());
    if (prop == "Title") return g_variant_new_string(title.c_str());
    if (prop == "Status") return g_variant_new_string("Active");
    if (prop == "WindowId") return g_variant_new_int32(0);
    if (prop == "IconPixmap") return pixmaps();
    if (prop == "OverlayIconPixmap" || prop == "AttentionIconPixmap") return no_pixmaps();
    if (prop == "IconName" || prop == "OverlayIconName" || prop == "AttentionIconName" || prop == "AttentionMovieName")
      return g_variant_new_string("");
    if (prop == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_title.c_str(), tooltip.c_str());
    if (prop == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (prop == "Menu") return g_variant_new_object_path(SNI_MENU_PATH);
    if (prop == "IconThemePath") return g_variant_new_string("");
    return nullptr;
  }

  static GVariant* menu_property(std::string_view prop) {
    if (prop == "Version") return g_variant_new_uint32(3);
    if (prop == "TextDirection") return g_variant_new_string("ltr");
    if (prop == "Status") return g_variant_new_string("normal");
    if (prop == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // A click on a row that the menu shown has, or the menu itself opened or
  // closed (id 0); false for any other id.
  bool menu_event(std::int32_t item, const char* event) {
    // Id 0 passes find_node too, so it is handled first; a "clicked" on the menu itself is refused
    // and never queued.
    if (item == 0) return g_strcmp0(event, "opened") == 0 || g_strcmp0(event, "closed") == 0;
    // The look-up uses the present menu, so a late click on a row that set_menu has removed is
    // refused.
    if (!find_node(root, item)) return false;
    // Other events on a known row are accepted without effect. For a click the id is queued
    // whatever the row's kind or enabled state.
    if (g_strcmp0(event, "clicked") == 0) clicks.push_back(item);
    return true;
  }

  // Every branch must answer the invocation exactly once: answering also releases it, and a caller
  // left without an answer waits for its time-out.
  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    const std::string_view m = method;
    if (m == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      GVariant* names = nullptr;
      // "@as" gives a reference of our own to the names, released at the end of the branch on both
      // paths.
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      const TrayMenuNode* node = find_node(root, parent);
      if (node) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", revision, node_layout(*node, depth, names)));
      } else {
        return_no_item(invocation);
      }
      g_variant_unref(names);
    } else if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      std::vector<const TrayMenuNode*> nodes;
      // An empty id list asks for every node, the root included. Unknown ids in a filled list are
      // left out of the reply rather than failing the whole call.
      if (g_variant_n_children(ids) == 0) {
        all_nodes(root, nodes);
      } else {
        GVariantIter iter;
        g_variant_iter_init(&iter, ids);
        gint32 item = 0;
        while (g_variant_iter_next(&iter, "i", &item))
          if (const TrayMenuNode* node = find_node(root, item)) nodes.push_back(node);
      }
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      for (const TrayMenuNode* node : nodes)
        g_variant_builder_add(&builder, "(i@a{sv})", node->id, node_properties(*node, names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
      g_variant_unref(ids);
      g_variant_unref(names);
    } else if (m == "GetProperty") {
      gint32 item = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &item, &name);
      const TrayMenuNode* node = find_node(root, item);
      // The new dictionary is floating; sinking it makes it ours, so that it can be searched and
      // then released. All properties are built and the one asked for is picked out.
      GVariant* props = node ? g_variant_ref_sink(node_properties(*node, nullptr)) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      if (value) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
      } else {
        // An unknown id and a property that the node lacks get the same error.
        return_no_item(invocation);
      }
      if (props) g_variant_unref(props);
    } else if (m == "Event") {
      gint32 item = 0;
      const gchar* event = nullptr;
      // The null pointers skip the event's data and timestamp. `event` is borrowed from `params`.
      g_variant_get(params, "(i&svu)", &item, &event, nullptr, nullptr);
      if (menu_event(item, event)) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      } else {
        return_no_item(invocation);
      }
    } else if (m == "EventGroup") {
      GVariant* events = g_variant_get_child_value(params, 0);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, events);
      gint32 item = 0;
      const gchar* event = nullptr;
      // One bad id does not stop the rest. With clicks on 3 and 99 where only 3 is in the menu, 3
      // is queued and the reply lists 99.
      while (g_variant_iter_next(&iter, "(i&svu)", &item, &event, nullptr, nullptr))
        if (!menu_event(item, event)) g_variant_builder_add(&errors, "i", item);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      g_variant_unref(events);
    } else if (m == "AboutToShow") {
      // Nothing is filled in on opening: set_menu gives the whole tree beforehand and announces it
      // with LayoutUpdated. The id is not checked here, unlike in the group call below.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant* ids = g_variant_get_child_value(params, 0);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, ids);
      gint32 item = 0;
      // Only unknown ids are reported; the list of needed updates is always empty, for the same
      // reason as in AboutToShow.
      while (g_variant_iter_next(&iter, "i", &item))
        if (!find_node(root, item)) g_variant_builder_add(&errors, "i", item);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_builder_end(&errors)));
      g_variant_unref(ids);
    } else {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                    "No such method");
    }
  }

  // Only the kind of event is queued. The pointer position and the scroll distance are dropped
  // before this is called.
  void item_call(const gchar* method, GDBusMethodInvocation* invocation) {
    const std::string_view m = method;
    if (m == "Activate") {
      icon_events.push_back(TrayIconEvent::activate);
    } else if (m == "SecondaryActivate") {
      icon_events.push_back(TrayIconEvent::secondary_activate);
    } else if (m == "ContextMenu") {
      icon_events.push_back(TrayIconEvent::context_menu);
    } else if (m == "Scroll") {
      icon_events.push_back(TrayIconEvent::scroll);
    } else {
      // This path has answered the call already, so it must return before the common reply below.
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                    "No such method");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void watcher_appeared(const gchar* owner) {
    // `owner` is the unique name, and the calls go to that rather than to the well-known name, so
    // they reach this watcher and no successor.
    watcher = owner;
    start_round();
  }
  void watcher_vanished() {
    watcher.clear();
    // The watcher's outstanding answers now belong to an older round and will be dropped.
    ++round;
    stop_retry();
    set_shown(false);
  }
  void set_shown(bool now) {
    if (now == shown) return;
    // Stored before the callback runs, so that shown() already gives the new value inside it.
    shown = now;
    if (shown_changed) shown_changed(now);
  }

  // A watcher came, or told of a new host: ask whether a host shows items,
  // then register with it.
  void start_round() {
    // A host signal can be dispatched before the watcher's owner is known; the round then starts
    // when watcher_appeared runs.
    if (watcher.empty()) return;
    // The new number voids answers still on their way, and a fresh count gives this round all its
    // tries.
    ++round;
    tries = 0;
    stop_retry();
    // Sent without blocking, so a hanging watcher does not hold up the thread. on_host_answer
    // continues the round even when the call fails or times out.
    g_dbus_connection_call(bus, watcher.c_str(), SNI_WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, WATCHER_TIMEOUT_MS, cancellable,
                           on_host_answer, pending());
  }
  // Without a reply the host counts as absent, but the item is registered all the same.
  void host_answer(GVariant* reply) {
    host = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // The variant may hold any type, and g_variant_get_boolean accepts only a boolean.
      host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    register_item();
  }
  // Without a host the watcher still keeps the item for the one to come.
  void register_item() {
    // Counted before the answer, so `tries` is 1 when the first one comes and the shift in
    // register_answer starts at 0.
    ++tries;
    g_dbus_connection_call(bus, watcher.c_str(), SNI_WATCHER_PATH, WATCHER_INTERFACE, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           WATCHER_TIMEOUT_MS, cancellable, on_register_answer, pending());
  }
  void register_answer(bool ok) {
    // Being registered is not enough: without a host nobody draws the item. A host that comes
    // later starts a new round, which reads the property again.
    set_shown(ok && host);
    // After the last refused try the item stays hidden until a watcher or host signal starts
    // another round.
    if (ok || tries >= REGISTER_TRIES) return;
    // The first failure waits 250 << 0 = 250 ms, the fifth 250 << 4 = 4000 ms.
    retry = g_timeout_source_new(FIRST_RETRY_MS << (tries - 1));
    g_source_set_callback(retry, on_retry, this, nullptr);
    // The timer has to fire on the same context as the bus callbacks, because retry_now works on
    // the unlocked State.
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(retry, context);
    g_main_context_unref(context);
  }
  void retry_now() {
    // The firing source is removed by on_retry's return value, so only our reference goes here.
    // The pointer is cleared so that stop_retry leaves the spent source alone and register_answer
    // can store the next one.
    g_source_unref(retry);
    retry = nullptr;
    register_item();
  }
  void stop_retry() {
    if (!retry) return;
    // Destroying detaches the timer, so on_retry can no longer run with this State; dropping the
    // reference alone would leave it attached.
    g_source_destroy(retry);
    g_source_unref(retry);
    retry = nullptr;
  }

  // One watcher call's answer-to-be. The state is touched only when the
  // call was not cancelled (the icon is gone then) and belongs to the
  // current round.
  struct Pending {
    // May point to a destroyed State once the call was cancelled, so it must not be followed
    // before that check.
    State* state;
    unsigned round;
  };
  // One is made for each watcher call and deleted by `current` when the answer arrives, whatever
  // that answer is.
  Pending* pending() { return new Pending{this, round}; }
};

namespace {

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer user_data) {
  static_cast<StatusNotifierIcon::State*>(user_data)->item_call(method, invocation);
}

GVariant* on_item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer user_data) {
  GVariant* value = static_cast<StatusNotifierIcon::State*>(user_data)->item_property(name);
  // GDBus expects the error to be set whenever a getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer user_data) {
  static_cast<StatusNotifierIcon::State*>(user_data)->menu_call(method, params, invocation);
}

GVariant* on_menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer) {
  GVariant* value = StatusNotifierIcon::State::menu_property(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

// There are no setters, as both interfaces declare their properties read-only.
const GDBusInterfaceVTable ITEM_VTABLE = {on_item_call, on_item_get, nullptr, {}};
const GDBusInterfaceVTable MENU_VTABLE = {on_menu_call, on_menu_get, nullptr, {}};

// A watcher that comes back (the panel restarted) has forgotten its items;
// one that changes owner is a new watcher.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer user_data) {
  static_cast<StatusNotifierIcon::State*>(user_data)->watcher_appeared(owner);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
  // GLib also reports the name as vanished when the connection itself closes, so a lost bus hides
  // the icon too.
  static_cast<StatusNotifierIcon::State*>(user_data)->watcher_vanished();
}

void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer user_data) {
  // The signal's arguments are not used; the round asks the watcher for the present state instead.
  static_cast<StatusNotifierIcon::State*>(user_data)->start_round();
}

// Frees `pending` and returns its State, or null when the answer no longer counts. The callers run
// it for every answer, as nothing else deletes `pending`.
StatusNotifierIcon::State* current(StatusNotifierIcon::State::Pending* pending, GError* error) {
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  StatusNotifierIcon::State* state = pending->state;
  const unsigned round = pending->round;
  delete pending;
  // The order matters: after a cancel the State may be gone, so its round is read only when the
  // call was not cancelled.
  if (cancelled || round != state->round) return nullptr;
  return state;
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // `reply` is null after an error, which host_answer takes as no host.
  if (StatusNotifierIcon::State* state = current(static_cast<StatusNotifierIcon::State::Pending*>(data), error))
    state->host_answer(reply);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
}

void on_register_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (StatusNotifierIcon::State* state = current(static_cast<StatusNotifierIcon::State::Pending*>(data), error))
    state->register_answer(reply != nullptr);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
}

gboolean on_retry(gpointer data) {
  static_cast<StatusNotifierIcon::State*>(data)->retry_now();
  return G_SOURCE_REMOVE;
}

}  // namespace

StatusNotifierIcon::StatusNotifierIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatusNotifierIcon::~StatusNotifierIcon() = default;

// Builds the State step by step; a failing step returns, and the State's destructor undoes the
// ones before it. Both objects are exported before the name is taken, and the watcher is followed
// last, so it is told of an item that can already answer.
Result<std::unique_ptr<StatusNotifierIcon>> StatusNotifierIcon::make(std::string id, std::string title, TrayPixmap icon,
                                                                     std::string tooltip) {
  // A 22 x 22 icon needs 22 * 22 * 4 = 1936 bytes. Sizes of zero or less are refused first, since
  // a negative one would turn into a huge size_t; the casts keep the product from overflowing an
  // int.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return fail(fmt::format("The tray icon's pixels do not fill {} x {}", icon.width, icon.height));
  auto state = std::make_unique<State>();
  state->id = bus_text(id);
  state->title = bus_text(title);
  state->icon = std::move(icon);
  // Until set_tooltip is called the tooltip is headed by the item's own title.
  state->tooltip_title = state->title;
  state->tooltip = bus_text(tooltip);
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  state->bus = *bus;

  // Process 4242 gets "org.kde.StatusNotifierItem-4242-1" for its first icon and "-2" for the
  // next.
  state->name = fmt::format("org.kde.StatusNotifierItem-{}-{}", static_cast<long>(getpid()), ++icons_made);
  auto item_info = parse_bus_interfaces(ITEM_XML);
  if (!item_info) return fail(item_info.error());
  state->item_info = *item_info;
  auto menu_info = parse_bus_interfaces(MENU_XML);
  if (!menu_info) return fail(menu_info.error());
  state->menu_info = *menu_info;
  // Calls are dispatched to this thread's default main context.
  auto item = export_bus_object(state->bus, SNI_ITEM_PATH, state->item_info->interfaces[0], &ITEM_VTABLE, state.get());
  if (!item) return fail(item.error());
  state->item_registration = *item;
  auto menu = export_bus_object(state->bus, SNI_MENU_PATH, state->menu_info->interfaces[0], &MENU_VTABLE, state.get());
  if (!menu) return fail(menu.error());
  state->menu_registration = *menu;
  // This blocks the caller, for WATCHER_TIMEOUT_MS at most.
  const auto code = request_bus_name(state->bus, state->name, WATCHER_TIMEOUT_MS);
  if (!code) return fail(code.error());
  // A fresh connection cannot own this name already, so only the primary-owner answer counts as
  // success.
  if (*code != BUS_NAME_PRIMARY_OWNER) return fail(fmt::format("The bus name {} is taken", state->name));
  // Both answer on this thread's default main context, the first at once
  // with whether a watcher is there.
  state->host_subscription = g_dbus_connection_signal_subscribe(
      state->bus, SNI_WATCHER_NAME, WATCHER_INTERFACE, "StatusNotifierHostRegistered", SNI_WATCHER_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, state.get(), nullptr);
  // The callbacks run once the context is iterated, not inside make. shown() is false until then,
  // and a callback set directly after make misses no change.
  state->watcher_watch = g_bus_watch_name_on_connection(state->bus, SNI_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                        on_watcher_appeared, on_watcher_vanished, state.get(), nullptr);
  return std::unique_ptr<StatusNotifierIcon>(new StatusNotifierIcon(std::move(state)));
}

// Replaces the whole menu. Clicks already queued keep their ids, so the owner may still take one
// for a row that is no longer there.
void StatusNotifierIcon::set_menu(std::vector<TrayMenuNode> items) {
  State& s = *state_;
  s.root.children = std::move(items);
  ++s.revision;
  // Sent after the tree and the revision have changed, so a client that asks at once gets the new
  // layout. Parent 0 tells it to read the menu from the root.
  g_dbus_connection_emit_signal(s.bus, nullptr, SNI_MENU_PATH, MENU_INTERFACE, "LayoutUpdated",
                                g_variant_new("(ui)", s.revision, 0), nullptr);
}

void StatusNotifierIcon::set_tooltip(std::string_view title, std::string_view text) {
  State& s = *state_;
  std::string tooltip_title = bus_text(title);
  std::string tooltip = bus_text(text);
  // Compared after bus_text, as the stored texts went through it too; an unchanged tooltip sends
  // no signal.
  if (tooltip_title == s.tooltip_title && tooltip == s.tooltip) return;
  s.tooltip_title = std::move(tooltip_title);
  s.tooltip = std::move(tooltip);
  g_dbus_connection_emit_signal(s.bus, nullptr, SNI_ITEM_PATH, ITEM_INTERFACE, "NewToolTip", nullptr, nullptr);
}

// Hands over the events in order of arrival and leaves an empty queue behind.
std::vector<TrayIconEvent> StatusNotifierIcon::take_icon_events() { return std::exchange(state_->icon_events, {}); }

std::vector<std::int32_t> StatusNotifierIcon::take_menu_clicks() { return std::exchange(state_->clicks, {}); }

bool StatusNotifierIcon::shown() const { return state_->shown; }

// The callback hears later changes only, not the present value, which shown() gives. An empty
// function turns the reports off.
void StatusNotifierIcon::on_shown_changed(std::function<void(bool)> changed) {
  state_->shown_changed = std::move(changed);
}

}  // namespace lorvey
