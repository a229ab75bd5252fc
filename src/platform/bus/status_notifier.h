#pragma once
// A notification-area icon of our own: a StatusNotifierItem
// (org.kde.StatusNotifierItem at /StatusNotifierItem) with its menu as
// com.canonical.dbusmenu at /MenuBar, registered with the desktop's
// org.kde.StatusNotifierWatcher. No toolkit: plain GDBus on a private
// session-bus connection.
//
// At login the desktop's tray often comes up after the programs of the
// session, and a panel may restart: the item is exported at once and
// registers with every watcher that appears, changes owner or says that a
// host registered, for as long as the icon lives.
//
// Threading: everything, the bus callbacks included, runs on the thread that
// made the icon, through that thread's default main context, which the
// caller iterates. Clicks are only queued there; the caller takes them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lorvey {

inline constexpr const char* SNI_WATCHER_NAME = "org.kde.StatusNotifierWatcher";
inline constexpr const char* SNI_WATCHER_PATH = "/StatusNotifierWatcher";
inline constexpr const char* SNI_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* SNI_MENU_PATH = "/MenuBar";

// Pixels for the desktop: ARGB32 in network byte order, so each pixel is
// the four bytes A, R, G, B, rows top to bottom.
struct TrayPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string argb;
};

// One row of the menu. Labels are shown as written (no mnemonics).
struct TrayMenuNode {
  enum class Kind { item, separator, submenu };
  std::int32_t id = 0;  // above 0, unique in the menu shown; 0 is the root
  Kind kind = Kind::item;
  std::string label;
  bool enabled = true;
  std::vector<TrayMenuNode> children;  // submenus only
};

// What the desktop reported about the icon itself.
enum class TrayIconEvent {
  activate,            // primary (left) click
  secondary_activate,  // middle click
  context_menu,        // asked us to show a menu (we publish ours instead)
  scroll,
};

class StatusNotifierIcon {
 public:
  // Exports the icon with an empty menu and starts following the watcher;
  // it need not be there yet. Fails, saying why, without a session bus, or
  // when the bus refuses the name or the objects (waits a second at most
  // for the name). `title` also titles the tooltip at first, whose text is
  // `tooltip`.
  static Result<std::unique_ptr<StatusNotifierIcon>> make(std::string id, std::string title, TrayPixmap icon,
                                                          std::string tooltip);
  ~StatusNotifierIcon();
  StatusNotifierIcon(const StatusNotifierIcon&) = delete;
  StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

  // Replaces the whole menu (the top menu's rows) and tells the host.
  void set_menu(std::vector<TrayMenuNode> items);
  // Some panels draw only the title (lxqt-panel): it carries what matters.
  void set_tooltip(std::string_view title, std::string_view text);

  // What came in since the last call, in arrival order.
  std::vector<TrayIconEvent> take_icon_events();
  std::vector<std::int32_t> take_menu_clicks();  // ids of "clicked" items

  // True while a watcher has taken the item and says that a host shows it.
  // Changes only as the thread's main context dispatches the bus's answers;
  // `changed` is then called at once, with the new value.
  bool shown() const;
  void on_shown_changed(std::function<void(bool)> changed);

  struct State;  // shared with the bus callbacks

 private:
  explicit StatusNotifierIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lorvey
