// The tray's way into media sharing: the real share start, and the folder
// a running share serves.
#include "tray/tray_menu.h"
#include "tv/share_start.h"

namespace lorvey {

TrayShareOps default_tray_share() {
  TrayShareOps ops;
  // A failed start leaves the menu as it was; the tray tells why.
  ops.start = [](const CoreHandle& core, const std::string& folder) -> Result<void> {
    auto started = start_share(core, folder);
    if (!started) return started.failure();
    return {};
  };
  ops.folder = [](const RunningShare& share) { return share.server->root; };
  return ops;
}

}  // namespace lorvey
