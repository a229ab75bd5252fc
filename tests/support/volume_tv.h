#pragma once
// A fake TV whose volume follows the volume keys it is sent, one step a
// press between 0 and 100, and reads back from /query/audio-device. Every
// press first calls `before_press` with its number (from 1), on the
// request's own thread, so a test can hold the TV at a chosen press
// (hold_at does).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_tv.h"

namespace lorvey::test {

class VolumeTv {
 public:
  // `key_time`: how long each key's answer takes, as a real TV's tens of
  // milliseconds do.
  explicit VolumeTv(std::uint32_t volume, std::chrono::milliseconds key_time = std::chrono::milliseconds(0))
      : volume_(volume) {
    for (const bool up : {true, false}) {
      tv.on("POST", up ? "/keypress/VolumeUp" : "/keypress/VolumeDown", [this, up, key_time](const Request&) {
        std::function<void(std::size_t)> hook;
        std::size_t number = 0;
        {
          std::lock_guard lock(mutex_);
          number = ++presses_;
          hook = before_press_;
        }
        if (hook) hook(number);
        if (key_time.count() > 0) std::this_thread::sleep_for(key_time);
        std::lock_guard lock(mutex_);
        if (up && volume_ < 100) ++volume_;
        if (!up && volume_ > 0) --volume_;
        return Reply::ok();
      });
    }
    tv.on("GET", "/query/audio-device", [this](const Request&) {
      std::lock_guard lock(mutex_);
      return Reply::ok("<audio-device><global><muted>false</muted><volume>" + std::to_string(volume_) +
                       "</volume></global></audio-device>");
    });
  }

  std::uint32_t volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  void set_volume(std::uint32_t volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
  }
  std::size_t presses() const {
    std::lock_guard lock(mutex_);
    return presses_;
  }
  void before_press(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    before_press_ = std::move(hook);
  }
  // Holds the press numbered `n` until release(); wait_held() returns once
  // that press is held.
  void hold_at(std::size_t n) {
    held_ = std::promise<void>();
    go_ = std::promise<void>();
    before_press([this, n, released = go_.get_future().share()](std::size_t number) {
      if (number != n) return;
      held_.set_value();
      released.wait();
    });
  }
  void wait_held() { held_.get_future().wait(); }
  void release() { go_.set_value(); }
  std::string address() const { return tv.address(); }

 private:
  std::promise<void> held_;
  std::promise<void> go_;
  mutable std::mutex mutex_;
  std::uint32_t volume_;
  std::size_t presses_ = 0;
  std::function<void(std::size_t)> before_press_;

 public:
  FakeTv tv;  // last: its threads, which use the members above, end first
};

}  // namespace lorvey::test
