// The tray's way into media sharing: the real share start, and the folder
// a running share serves.
#include "tray/tray_menu.h"
#include "tv/share_start.h"

namespace lorvey {

TrayShareOps default_tray_share() {
  TrayShareOps ops;
  // The tray shows no message; a failed start leaves the menu as it was.
  ops.start = [](const CoreHandle& core, const std::string& folder) { (void)start_share(core, folder); };
  ops.folder = [](const RunningShare& share) { return share.server->root; };
  return ops;
}

}  // namespace lorvey
