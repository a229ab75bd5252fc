/*
 * Starts the fake, waits for its "ready" line and then picks the notifications out of what it
 * prints.
 */
#include "support/fake_notifications.h"

#include <stdexcept>

namespace lorvey::test {

FakeNotifications::FakeNotifications(const std::string& bus_address)
    : process_({"/usr/bin/python3", LORVEY_SOURCE_DIR "/tests/support/fake_notifications.py"},
               {"DBUS_SESSION_BUS_ADDRESS=" + bus_address}) {
  auto line = process_.read_line();
  if (!line || *line != "ready") throw std::runtime_error("the fake notification service did not start");
}

std::optional<std::string> FakeNotifications::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines of other kinds are dropped and the wait goes on, but with the time left until the one
    // deadline, so they cannot stretch the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = process_.read_line(left);
    if (!line) return std::nullopt;
    constexpr std::string_view prefix = "notify ";
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
}

}  // namespace lorvey::test
