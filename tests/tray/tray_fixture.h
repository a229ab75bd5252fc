#pragma once
// A core for the tray's tests (manual clock, a window stand-in), a stand-in
// media share, and a readable form of a menu: one line per row, submenu
// rows indented by two spaces, "---" for a separator, " (off)" after a
// disabled row, and " = action" where the table gives the row one.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/ui_link.h"
#include "support/manual_clock.h"
#include "tray/tray_menu.h"
#include "tv/core_handle.h"

namespace lorvey::test {

class FakeLink final : public UiLink {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::milliseconds) override {}
  void close() override {
    ++closes;
    if (on_close) on_close();
  }
  std::atomic<int> repaints{0};
  std::atomic<int> closes{0};
  std::function<void()> on_close;
};

inline DeviceInfo tv(std::string host, std::string name, bool is_tv = true) {
  DeviceInfo d;
  d.host = std::move(host);
  d.name = std::move(name);
  d.is_tv = is_tv;
  return d;
}

struct TrayCore {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  CoreParts parts = make_core(clock);

  const CoreHandle& handle() const { return parts.handle; }
  SharedCell& shared() { return *parts.handle.shared; }

  void connect(DeviceInfo device) {
    auto state = shared().lock();
    state->tvs.push_back(device);
    state->device = std::move(device);
  }
  void playing(PlayState play_state, std::string app = "Netflix") {
    auto state = shared().lock();
    NowPlaying now;
    now.app_id = "12";
    now.app_name = std::move(app);
    now.state = play_state;
    state->now_playing = now;
  }
  std::shared_ptr<FakeLink> open_window() {
    auto link = std::make_shared<FakeLink>();
    auto state = shared().lock();
    state->ui_context = link;
    return link;
  }
  // A share whose release sets `*released`.
  void share(std::shared_ptr<std::atomic<bool>> released) {
    std::shared_ptr<int> owner(new int(0), [released](int* p) {
      released->store(true);
      delete p;
    });
    auto state = shared().lock();
    state->share = std::shared_ptr<RunningShare>(owner, reinterpret_cast<RunningShare*>(owner.get()));
  }
};

// Share operations that record the folders asked for and name every running
// share's folder `shared_folder`. The tray thread records while a test reads.
struct RecordingShare {
  struct Asked {
    std::mutex mutex;
    std::vector<std::string> folders;
  };
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();
  std::filesystem::path shared_folder = "/srv/media/Films";
  std::string failure;  // what every start says when not empty

  // The folders asked for so far, in order.
  std::vector<std::string> started() const {
    std::lock_guard lock(asked->mutex);
    return asked->folders;
  }

  TrayShareOps ops() const {
    TrayShareOps o;
    o.start = [asked = asked, failure = failure](const CoreHandle&, const std::string& folder) -> Result<void> {
      std::lock_guard lock(asked->mutex);
      asked->folders.push_back(folder);
      if (!failure.empty()) return fail(failure);
      return {};
    };
    o.folder = [folder = shared_folder](const RunningShare&) { return folder; };
    return o;
  }
};

inline std::string describe(const TrayAction& action) {
  struct Describe {
    std::string operator()(const tray::Key& a) const { return fmt::format("Key {}", a.key); }
    std::string operator()(const tray::SelectTv& a) const { return "SelectTv " + a.host; }
    std::string operator()(const tray::SleepTimer& a) const {
      return a.minutes ? fmt::format("SleepTimer {}", *a.minutes) : "SleepTimer none";
    }
    std::string operator()(const tray::RunRoutine& a) const {
      return fmt::format("RunRoutine {} steps", a.steps.size());
    }
    std::string operator()(const tray::Share&) const { return "Share"; }
    std::string operator()(const tray::StopShare&) const { return "StopShare"; }
    std::string operator()(const tray::ToggleWindow&) const { return "ToggleWindow"; }
    std::string operator()(const tray::Quit&) const { return "Quit"; }
  };
  return std::visit(Describe{}, action);
}

inline void render_rows(const std::vector<TrayMenuNode>& rows, const TrayMenuTable* table, int indent,
                        std::string& out) {
  for (const TrayMenuNode& row : rows) {
    out.append(static_cast<std::size_t>(indent), ' ');
    if (row.kind == TrayMenuNode::Kind::separator) {
      out += "---";
    } else {
      out += row.label;
      if (!row.enabled) out += " (off)";
      if (table) {
        if (const TrayAction* action = find_tray_action(*table, row.id)) out += " = " + describe(*action);
      }
    }
    out += '\n';
    if (row.kind == TrayMenuNode::Kind::submenu) render_rows(row.children, table, indent + 2, out);
  }
}

inline std::string render(const TrayMenu& menu) {
  std::string out;
  render_rows(menu.items, &menu.table, 0, out);
  return out;
}

}  // namespace lorvey::test
