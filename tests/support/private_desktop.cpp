/*
 * Sets up the parts in order of need: the home goes into the environment before write_setting
 * runs, so that the setting lands in it.
 */
#include "support/private_desktop.h"

#include <filesystem>

#include "settings/settings.h"

namespace lorvey::test {

PrivateDesktop::PrivateDesktop(const TempDir& home, std::vector<std::string> x_args) {
  // On this early return bus_ stays null as well, so x() and bus_address() must not be called
  // then.
  x_ = XvfbServer::start(1280, 800, std::move(x_args));
  if (!x_) {
    why_ = "Xvfb is missing or did not start";
    return;
  }
  bus_ = std::make_unique<PrivateBus>();
  bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  runtime_ = std::make_unique<TempDir>();
  std::filesystem::permissions(runtime_->path(), std::filesystem::perms::owner_all);
  runtime_env_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_->path().string());
  home_ = std::make_unique<ScopedHome>(home);
  if (!write_setting("updates", "off").ok()) why_ = "the settings could not be written";
}

}  // namespace lorvey::test
