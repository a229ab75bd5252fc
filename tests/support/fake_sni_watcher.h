#pragma once
// A fake org.kde.StatusNotifierWatcher (support/fake_sni_watcher.py, run by
// /usr/bin/python3) on a test's private bus: it records each item that
// registers and every signal that item's connection sends afterwards. It
// stands in for the desktop's panels: one that comes up late, one whose
// host registers after its watcher, one that answers UnknownObject while it
// gets ready.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/test_time.h"

namespace lorvey::test {

struct FakeSniWatcherOptions {
  bool host = true;                           // IsStatusNotifierHostRegistered (until add_host)
  unsigned refusals = 0;                      // the first registrations answer UnknownObject
  std::chrono::milliseconds appear_after{0};  // takes the watcher's name this much later
};

class FakeSniWatcher {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name,
  // or with appear_after until it is about to wait (see wait_ready).
  explicit FakeSniWatcher(const std::string& bus_address, FakeSniWatcherOptions options = {});

  // Until a late watcher owns its name.
  bool wait_ready(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

  // The service text of the next registration, printed once its answer is
  // on the way to the item.
  std::optional<std::string> next_registered(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));
  // The service text of the next registration refused.
  std::optional<std::string> next_refused(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

  // A host registers: IsStatusNotifierHostRegistered turns true and
  // StatusNotifierHostRegistered goes out.
  void add_host();

  // The arguments (GVariant text) of the next signal `member`, e.g.
  // "com.canonical.dbusmenu.LayoutUpdated". Lines of other kinds are kept.
  std::optional<std::string> next_signal(std::string_view member,
                                         std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

  // Forgets the signals seen so far but not read.
  void drop_signals();

  void stop() { process_.stop(); }

 private:
  std::optional<std::string> next_line(std::string_view prefix, std::chrono::milliseconds timeout);

  std::string bus_address_;
  ChildProcess process_;
  std::deque<std::string> unread_;
};

}  // namespace lorvey::test
