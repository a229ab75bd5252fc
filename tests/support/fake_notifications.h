#pragma once
// A fake org.freedesktop.Notifications (support/fake_notifications.py, run
// by /usr/bin/python3) on a test's private bus: it answers every Notify and
// prints what it was asked to show.

#include <chrono>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/test_time.h"

namespace lorvey::test {

class FakeNotifications {
 public:
  // Starts it on the bus at `bus_address` and waits until it owns its name.
  explicit FakeNotifications(const std::string& bus_address);

  // The next notification as "REPLACES_ID|SUMMARY|BODY|ICON|DESKTOP-ENTRY",
  // line feeds in the texts as "\n"; nothing when none came in time.
  std::optional<std::string> next(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

 private:
  ChildProcess process_;
};

}  // namespace lorvey::test
