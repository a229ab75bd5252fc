/*
 * Supplies the process-wide clock: one object, built on the first call and shared by every caller,
 * that forwards to the standard library.
 */
#include "base/clock.h"

#include <thread>

namespace lorvey {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration wait) override { std::this_thread::sleep_for(wait); }
};
}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace lorvey
