#pragma once
// A clock for tests: its sleeps return at once and only move its time forward.

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace lorvey {

// Starts at the steady clock's present time; sleeps add to its time and are
// recorded. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock() : now_(std::chrono::steady_clock::now()) {}

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(duration wait) override {
    std::lock_guard lock(mutex_);
    if (wait > duration::zero()) now_ += wait;
    sleeps_.push_back(wait);
  }
  void advance(duration step) {
    std::lock_guard lock(mutex_);
    now_ += step;
  }
  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void clear_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

 private:
  mutable std::mutex mutex_;
  time_point now_;
  std::vector<duration> sleeps_;
};

}  // namespace lorvey
