#pragma once
// Asking the window for frames. The real scheduler wakes the GLFW loop from
// any thread; tests record the requests.

#include <chrono>
#include <mutex>
#include <vector>

namespace lorvey::ui {

class RepaintScheduler {
 public:
  virtual ~RepaintScheduler() = default;
  // A new frame soon. Any thread.
  virtual void request_repaint() = 0;
  // A new frame once `delay` has passed. Any thread.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
};

// Remembers every request; for tests.
class RecordingRepaintScheduler : public RepaintScheduler {
 public:
  void request_repaint() override {
    std::lock_guard lock(mutex_);
    ++immediate_;
  }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    delayed_.push_back(delay);
  }
  int immediate() const {
    std::lock_guard lock(mutex_);
    return immediate_;
  }
  std::vector<std::chrono::milliseconds> delayed() const {
    std::lock_guard lock(mutex_);
    return delayed_;
  }
  int total() const {
    std::lock_guard lock(mutex_);
    return immediate_ + static_cast<int>(delayed_.size());
  }
  void clear() {
    std::lock_guard lock(mutex_);
    immediate_ = 0;
    delayed_.clear();
  }

 private:
  mutable std::mutex mutex_;
  int immediate_ = 0;
  std::vector<std::chrono::milliseconds> delayed_;
};

}  // namespace lorvey::ui
