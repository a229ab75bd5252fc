#pragma once
// The real program in a network namespace of the bench, hidden in the tray
// of a stand-in panel (support/fake_sni_watcher.py) on a private session bus
// and X server, with a home of its own whose saved shared folder the tray
// menu offers; the share is started and stopped from that menu through
// gdbus, as a user's clicks would.

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bus/status_notifier.h"
#include "settings/settings.h"
#include "support/fake_sni_watcher.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/private_desktop.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace lorvey::bench {

class TrayShare {
 public:
  // Starts `program` inside `ns`, connecting to the TV at `tv_host` when
  // given (as the saved TV); throws std::runtime_error when any part does
  // not come up.
  TrayShare(const test::NetNs& ns, const std::string& program, const std::string& tv_host = {}) {
    auto inside = ns.enter();  // what is started here lives in the namespace
    desktop_ = std::make_unique<test::PrivateDesktop>(dir_);
    if (!desktop_->ok()) throw std::runtime_error(desktop_->why());
    std::filesystem::create_directories(dir_ / "share");
    if (!write_setting("share", (dir_ / "share").string()).ok() ||
        (!tv_host.empty() && !write_setting("host", tv_host).ok()))
      throw std::runtime_error("cannot write the settings");
    watcher_ = std::make_unique<test::FakeSniWatcher>(desktop_->bus_address());
    program_ = std::make_unique<test::ProgramRun>(std::vector<std::string>{program, "--hidden"}, dir_ / "out.txt",
                                                  dir_ / "err.txt");
    auto item = watcher_->next_registered(std::chrono::seconds(30));
    if (!program_->started() || !item) throw std::runtime_error("the program's tray item did not come: " + err());
    item_ = *item;
  }

  // Clicks the tray row whose label starts with "Share " (or "Stop Sharing ").
  void start() { click("Share "); }
  void stop() { click("Stop Sharing "); }
  std::string err() const { return program_ ? program_->err() : std::string(); }

 private:
  std::optional<std::string> call(const std::string& method, const std::vector<std::string>& args) const {
    auto reply = test::gdbus_call(desktop_->bus_address(), item_, SNI_MENU_PATH, method, args);
    if (!reply) {
      last_error_ = reply.error();
      return std::nullopt;
    }
    return std::move(reply).value();
  }

  void click(const std::string& label_start) const {
    const auto layout = call("com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    if (!layout) throw std::runtime_error("no tray menu: " + last_error_);
    // A row prints as "(id, {... 'label': <'text'> ...}, [...])".
    const std::regex row("\\((\\d+), \\{[^{}]*'label': <'" + label_start);
    std::smatch found;
    if (!std::regex_search(*layout, found, row)) throw std::runtime_error("no row " + label_start + " in " + *layout);
    if (!call("com.canonical.dbusmenu.Event", {found[1].str(), "clicked", "<0>", "0"}))
      throw std::runtime_error("the click on " + label_start + " failed: " + last_error_);
  }

  test::TempDir dir_;
  std::unique_ptr<test::PrivateDesktop> desktop_;
  std::unique_ptr<test::FakeSniWatcher> watcher_;
  std::unique_ptr<test::ProgramRun> program_;
  std::string item_;
  mutable std::string last_error_;
};

}  // namespace lorvey::bench
