#pragma once
// A stop that goes up once and stays up, for threads that must all end with
// it. What must not begin once it is up runs under its guard: when raise()
// returns, none of that is under way and none will start. What waits in
// the kernel (a receive, an accept) is woken by the wakers it calls.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lorvey {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool raised() const noexcept { return raised_.load(); }
  // For a loop that only looks.
  const std::atomic<bool>& flag() const noexcept { return raised_; }

  // Waits for what runs under the guard, raises the stop, then calls each
  // waker once, on this thread. Later calls do nothing.
  void raise();

  // Runs `act` unless the stop is up, a raise waiting for it meanwhile;
  // whether it ran. `act` must not raise this stop, nor wait long.
  template <class F>
  bool unless_raised(F&& act) const {
    const std::shared_lock lock(guard_);
    if (raised_.load()) return false;
    std::forward<F>(act)();
    return true;
  }

  // Calls its wake at the raise (at once, when the stop is up already)
  // until it goes. A waker must not hold a lock its wake takes while it
  // goes, since going waits for a wake under way.
  class Waker {
   public:
    Waker() = default;
    Waker(const StopSignal& stop, std::function<void()> wake);
    ~Waker() { reset(); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void reset();

   private:
    const StopSignal* stop_ = nullptr;
    std::uint64_t id_ = 0;
  };

 private:
  std::atomic<bool> raised_{false};
  mutable std::shared_mutex guard_;
  mutable std::mutex wakers_mutex_;  // held while the wakers are called
  mutable std::map<std::uint64_t, std::function<void()>> wakers_;
  mutable std::uint64_t next_id_ = 0;
};

}  // namespace lorvey
