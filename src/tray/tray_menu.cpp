/*
 * Builds the tray menu as a tree of rows plus a table from row ids to actions, and carries out the
 * action of a chosen row. A build first copies what it needs from the shared state and then lays
 * out the rows from that copy. A click comes back as an id, which find_tray_action looks up and
 * run_tray_action dispatches on the action's type. SharedState is locked here only for short
 * copies or changes, and the lock is released before windows, channels or repaints are dealt with.
 * The menu and its table belong together and must be replaced together.
 */
#include "tray/tray_menu.h"

#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "settings/setting_keys.h"
#include "tv/tv_view.h"

namespace lorvey {

namespace {

// In minutes; each becomes a row of the sleep submenu, in this order.
constexpr std::uint32_t SLEEP_CHOICES[] = {30, 60, 90};

// What the menu shows of the shared state, copied in one short lock.
struct MenuSnapshot {
  std::string status;  // status_line
  std::optional<DeviceInfo> device;
  std::vector<DeviceInfo> tvs;
  TvView view;
  // Set only while a share runs and the share operations can name its folder; it decides between
  // the Stop Sharing and Share rows.
  std::optional<std::filesystem::path> shared_folder;
};

MenuSnapshot take_snapshot(const CoreHandle& core, const TrayShareOps& share) {
  MenuSnapshot snap;
  // Held until the return, so all the copied fields describe the same moment.
  auto state = core.shared->lock();
  snap.status = status_line(*state);
  if (state->device) snap.device = clone_device_info(*state->device);
  snap.tvs.reserve(state->tvs.size());
  for (const DeviceInfo& tv : state->tvs) snap.tvs.push_back(clone_device_info(tv));
  snap.view = tv_view(*state);
  if (state->share && share.folder) snap.shared_folder = share.folder(*state->share);
  return snap;
}

bool window_open(const CoreHandle& core) {
  auto state = core.shared->lock();
  return state->ui_context != nullptr;
}

// Separators, submenus and the status row use up an id too, but get no table entry, so a click on
// one finds no action.
TrayMenuNode plain_node(TrayMenuIds& ids, TrayMenuNode::Kind kind, std::string label = {}) {
  TrayMenuNode node;
  node.id = ids.next();
  node.kind = kind;
  node.label = std::move(label);
  return node;
}

// Quoted with U+201C and U+201D.
std::string quoted_folder(const std::filesystem::path& folder) {
  return "\u201c" + share_folder_name(folder) + "\u201d";
}

bool is_existing_folder(const std::string& path) {
  std::error_code error;
  // The form with an error code does not throw: a path that is missing or cannot be examined is
  // simply not a folder.
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

}  // namespace

std::int32_t TrayMenuIds::next() {
  // Incrementing past the maximum would be undefined, so the id after 2147483647 is 1.
  if (last_ == std::numeric_limits<std::int32_t>::max()) last_ = 0;  // 0 is the root's
  return ++last_;
}

void add_tray_menu_item(TrayMenuTable& table, std::vector<TrayMenuNode>& target, TrayMenuIds& ids, std::string text,
                        TrayAction action, bool enabled) {
  TrayMenuNode node = plain_node(ids, TrayMenuNode::Kind::item, std::move(text));
  node.enabled = enabled;
  // A row that cannot be clicked has no action: a stray click does nothing.
  if (enabled) table.push_back(TrayMenuEntry{node.id, std::move(action)});
  target.push_back(std::move(node));
}

TrayMenu build_tray_menu(const CoreHandle& core, const TrayShareOps& share, TrayMenuIds& ids) {
  using Kind = TrayMenuNode::Kind;
  const MenuSnapshot snap = take_snapshot(core, share);
  TrayMenu menu;
  auto& top = menu.items;
  auto& table = menu.table;

  menu.status = snap.status;
  TrayMenuNode status = plain_node(ids, Kind::item, snap.status);
  status.enabled = false;
  top.push_back(std::move(status));
  top.push_back(plain_node(ids, Kind::separator));

  // What the TV would refuse (Limited mode) is shown, but cannot be clicked.
  const TvView& view = snap.view;
  // Without a known playback state, or with one that is neither playing nor paused, there is no
  // such row. Both labels send the same key.
  if (view.playing && view.playing->state != PlayState::other)
    add_tray_menu_item(table, top, ids, view.plays() ? "Pause" : "Play", tray::Key{"Play"}, view.can_play_pause());

  if (snap.device && snap.device->is_tv) {
    add_tray_menu_item(table, top, ids, "Volume Up", tray::Key{"VolumeUp"}, view.takes_key("VolumeUp"));
    add_tray_menu_item(table, top, ids, "Volume Down", tray::Key{"VolumeDown"}, view.takes_key("VolumeDown"));
    add_tray_menu_item(table, top, ids, "Mute", tray::Key{"VolumeMute"}, view.takes_key("VolumeMute"));
    top.push_back(plain_node(ids, Kind::separator));
    add_tray_menu_item(table, top, ids, "Power", tray::Key{"PowerToggle"}, view.takes_key("PowerToggle"));

    // Read once, so that the label, the enabled state and the Cancel row agree with each other.
    const auto left = sleep_minutes_left(*core.shared);
    TrayMenuNode sleep =
        plain_node(ids, Kind::submenu, left ? fmt::format("Sleep Timer ({} min left)", *left) : "Sleep Timer");
    // The timer ends in a power key, which a limited TV refuses; one set
    // before the TV became limited can still be cancelled.
    const bool takes_power = view.takes_key("PowerOff");
    // With 12 minutes left on a limited TV, the submenu opens, its three choices are greyed out
    // and only Cancel can be clicked.
    sleep.enabled = takes_power || left;
    for (std::uint32_t minutes : SLEEP_CHOICES)
      add_tray_menu_item(table, sleep.children, ids, fmt::format("{} minutes", minutes), tray::SleepTimer{minutes},
                         takes_power);
    if (left) add_tray_menu_item(table, sleep.children, ids, "Cancel", tray::SleepTimer{std::nullopt});
    top.push_back(std::move(sleep));
  }

  if (snap.device) {
    std::vector<Routine> routines = load_routines();
    if (!routines.empty()) {
      TrayMenuNode node = plain_node(ids, Kind::submenu, "Routines");
      for (Routine& routine : routines) {
        // A routine that the TV would not take now stays listed, but without an action.
        const bool takes = takes_steps(view, routine.steps);
        add_tray_menu_item(table, node.children, ids, std::move(routine.name),
                           tray::RunRoutine{clone_routine_steps(routine.steps)}, takes);
      }
      top.push_back(std::move(node));
    }
  }

  if (!snap.tvs.empty()) {
    TrayMenuNode node = plain_node(ids, Kind::submenu, "TV");
    for (const DeviceInfo& tv : snap.tvs) {
      // Matched by host, as two TVs may have the same name; the host is also what the row's action
      // carries.
      const bool current = snap.device && snap.device->host == tv.host;
      add_tray_menu_item(table, node.children, ids, current ? "\u2022 " + tv.name : tv.name, tray::SelectTv{tv.host});
    }
    top.push_back(std::move(node));
  }

  // A running share hides the saved folder. Without one, the saved folder is offered only if it
  // exists now, and otherwise there is no share row at all.
  if (snap.shared_folder) {
    add_tray_menu_item(table, top, ids, "Stop Sharing " + quoted_folder(*snap.shared_folder), tray::StopShare{});
  } else if (std::string saved = read(setting::SHARE); is_existing_folder(saved)) {
    add_tray_menu_item(table, top, ids, "Share " + quoted_folder(saved), tray::Share{saved});
  }

  // With nothing between them (no TV), the two separators are one.
  if (top.back().kind != Kind::separator) top.push_back(plain_node(ids, Kind::separator));
  add_tray_menu_item(table, top, ids, window_open(core) ? "Hide Remote" : "Show Remote", tray::ToggleWindow{});
  add_tray_menu_item(table, top, ids, "Quit", tray::Quit{});
  return menu;
}

// The pointer leads into `table` and is good only until that table is changed or replaced.
const TrayAction* find_tray_action(const TrayMenuTable& table, std::int32_t id) {
  for (const TrayMenuEntry& entry : table)
    if (entry.id == id) return &entry.action;
  return nullptr;
}

void run_tray_action(const CoreHandle& core, const TrayShareOps& share, const TrayAction& action) {
  // std::visit needs an overload for each alternative, so a type added to TrayAction does not
  // compile until it is handled here.
  struct Runner {
    const CoreHandle& core;
    const TrayShareOps& share;
    // Failures of what the tray sends come back to the tray to tell.
    void operator()(const tray::Key& a) const { press_key(core, a.key, /*from_tray=*/true); }
    void operator()(const tray::SelectTv& a) const { core.command_tx.send(cmd::Connect{a.host, /*from_tray=*/true}); }
    void operator()(const tray::SleepTimer& a) const { set_sleep_timer(*core.shared, a.minutes); }
    void operator()(const tray::RunRoutine& a) const {
      // The action is const and stays in the menu's table, so the steps are copied rather than
      // moved out and the row can be chosen again.
      run_routine(core, clone_routine_steps(a.steps), /*from_tray=*/true);
    }
    void operator()(const tray::Share& a) const {
      // An empty std::function would throw when called; without one the click does nothing.
      if (!share.start) return;
      if (auto started = share.start(core, a.folder); !started)
        add_tray_notice(*core.shared, TrayNotice{"Couldn't share " + quoted_folder(a.folder), started.error()});
    }
    void operator()(const tray::StopShare&) const {
      {
        // The inner block ends the lock before the calls below, as request_repaint is handed the
        // shared cell itself. If the share has already ended, the pointer is null and resetting it
        // does nothing.
        auto state = core.shared->lock();
        // Released here, under the lock: the last reference stops the server.
        std::shared_ptr<RunningShare> running = std::move(state->share);
        running.reset();
      }
      raise_tray_menu_stale();
      request_repaint(*core.shared);
    }
    void operator()(const tray::ToggleWindow&) const { toggle_window(core); }
    void operator()(const tray::Quit&) const {
      // An owning copy, which keeps the window's link alive after the lock is released even if the
      // state drops its own.
      std::shared_ptr<UiLink> window;
      {
        auto state = core.shared->lock();
        // Set under the same lock that reads the window, so whoever takes the lock next already
        // sees the request to quit.
        state->quit = true;
        window = state->ui_context;
      }
      // Unlocked first: the window's side may take the lock while closing.
      if (window) {
        window->close();
      } else {
        // With no window to close, the request goes to the window channel instead.
        core.window_tx.send(WindowRequest::quit);
      }
    }
  };
  std::visit(Runner{core, share}, action);
}

std::string share_folder_name(const std::filesystem::path& folder) {
  std::string last;
  // /home/me/Videos/ yields an empty last part, which is skipped, so the name is Videos; /media/.
  // gives media in the same way.
  for (const auto& part : folder) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    last = name;
  }
  // These parts do not name a folder by themselves, so the whole path is shown: /media/.. stays
  // /media/.. as written.
  if (last.empty() || last == ".." || last == "/") return utf8_lossy(folder.native());
  return utf8_lossy(last);
}

}  // namespace lorvey
