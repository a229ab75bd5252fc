#include "base/stop_signal.h"

namespace lorvey {

void StopSignal::raise() {
  {
    const std::unique_lock lock(guard_);
    if (raised_.exchange(true)) return;
  }
  const std::lock_guard lock(wakers_mutex_);
  for (const auto& [id, wake] : wakers_) wake();
}

StopSignal::Waker::Waker(const StopSignal& stop, std::function<void()> wake) : stop_(&stop) {
  const std::lock_guard lock(stop.wakers_mutex_);
  // Raised already, the wakers may have been called: this one is called
  // now, under the same lock, so that it never runs twice nor never.
  if (stop.raised_.load()) {
    wake();
    stop_ = nullptr;
    return;
  }
  id_ = ++stop.next_id_;
  stop.wakers_.emplace(id_, std::move(wake));
}

void StopSignal::Waker::reset() {
  if (stop_ == nullptr) return;
  const std::lock_guard lock(stop_->wakers_mutex_);
  stop_->wakers_.erase(id_);
  stop_ = nullptr;
}

}  // namespace lorvey
