#pragma once
// Time for the waits and deadlines of the worker threads. Production code
// uses the steady clock and real sleeps; tests give a clock of their own
// (tests/support/manual_clock.h) whose sleeps return at once.

#include <chrono>
#include <memory>

namespace lorvey {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration wait) = 0;
};

// The steady clock with real sleeps; one object for the whole process.
std::shared_ptr<Clock> system_clock();

}  // namespace lorvey
