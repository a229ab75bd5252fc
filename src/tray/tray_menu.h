#pragma once
// The tray menu: what each row does, the table that maps the rows shown to
// their actions, building a fresh menu from the shared state, and running a
// chosen action. Only the tray loop uses these.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/bus/status_notifier.h"
#include "settings/routines.h"
#include "tv/core_handle.h"

namespace lorvey {

namespace tray {
struct Key {
  std::string_view key;  // a fixed ECP key name
};
struct SelectTv {
  std::string host;
};
struct SleepTimer {
  std::optional<std::uint32_t> minutes;  // none cancels
};
struct RunRoutine {
  std::vector<RoutineStep> steps;  // the row's own copy
};
struct Share {
  std::string folder;
};
struct StopShare {};
struct ToggleWindow {};
struct Quit {};
}  // namespace tray

using TrayAction = std::variant<tray::Key, tray::SelectTv, tray::SleepTimer, tray::RunRoutine, tray::Share,
                                tray::StopShare, tray::ToggleWindow, tray::Quit>;

// One clickable row of the menu shown.
struct TrayMenuEntry {
  std::int32_t id;
  TrayAction action;
};
using TrayMenuTable = std::vector<TrayMenuEntry>;

// Row ids for the menu facility. They never repeat within a run, so a click
// meant for a menu that has since been replaced matches nothing.
class TrayMenuIds {
 public:
  std::int32_t next();

 private:
  std::int32_t last_ = 0;
};

// What the tray needs of a media share.
struct TrayShareOps {
  // Shares `folder`, replacing any running share; a failure says why, and
  // the tray tells it (add_tray_notice).
  std::function<Result<void>(const CoreHandle&, const std::string& folder)> start;
  // The folder the running share serves. Called with SharedState locked.
  std::function<std::filesystem::path(const RunningShare&)> folder;
};
TrayShareOps default_tray_share();

// Appends a row with `text` to `target` and, when it is enabled, its
// action to `table`.
void add_tray_menu_item(TrayMenuTable& table, std::vector<TrayMenuNode>& target, TrayMenuIds& ids, std::string text,
                        TrayAction action, bool enabled = true);

struct TrayMenu {
  std::vector<TrayMenuNode> items;  // the top menu's rows
  TrayMenuTable table;
  std::string status;  // its status row, also the title of the icon's tooltip
};

// A new menu from the shared state now; reads the routines and the "share"
// setting from disk.
TrayMenu build_tray_menu(const CoreHandle& core, const TrayShareOps& share, TrayMenuIds& ids);

// The first row with `id`; null when the menu shown has none.
const TrayAction* find_tray_action(const TrayMenuTable& table, std::int32_t id);

void run_tray_action(const CoreHandle& core, const TrayShareOps& share, const TrayAction& action);

// How a share entry names its folder: the last component when it is a
// plain name, else the whole path ("/", a path ending in "..").
std::string share_folder_name(const std::filesystem::path& folder);

}  // namespace lorvey
