#pragma once
// A window link that counts what the code under test asks of the window.

#include <atomic>
#include <chrono>
#include <thread>

#include "base/ui_link.h"

namespace lorvey::test {

class FakeUiLink final : public UiLink {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::milliseconds) override { ++delayed_repaints; }
  void close() override { ++closes; }

  // A worker asks for its repaint just after it sends its event, so a test
  // that has read the event waits a moment for the repaint.
  bool await_repaints(int at_least, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (repaints.load() < at_least) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::atomic<int> repaints{0};
  std::atomic<int> delayed_repaints{0};
  std::atomic<int> closes{0};
};

}  // namespace lorvey::test
