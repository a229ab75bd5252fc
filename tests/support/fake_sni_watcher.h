#pragma once
// A fake org.kde.StatusNotifierWatcher (support/fake_sni_watcher.py, run by
// /usr/bin/python3) on a test's private bus: it records each item that
// registers and every signal that item's connection sends afterwards.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"

namespace lorvey::test {

struct FakeSniWatcherOptions {
  bool host = true;     // IsStatusNotifierHostRegistered
  bool reject = false;  // RegisterStatusNotifierItem fails
};

class FakeSniWatcher {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name.
  explicit FakeSniWatcher(const std::string& bus_address, FakeSniWatcherOptions options = {});

  // The service text of the next registration.
  std::optional<std::string> next_registered(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The arguments (GVariant text) of the next signal `member`, e.g.
  // "com.canonical.dbusmenu.LayoutUpdated". Lines of other kinds are kept.
  std::optional<std::string> next_signal(std::string_view member,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Forgets the signals seen so far but not read.
  void drop_signals();

  void stop() { process_.stop(); }

 private:
  std::optional<std::string> next_line(std::string_view prefix, std::chrono::milliseconds timeout);

  ChildProcess process_;
  std::deque<std::string> unread_;
};

}  // namespace lorvey::test
