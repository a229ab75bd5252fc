#pragma once
// A fake TV whose volume follows the volume keys it is sent, one step a
// press between 0 and 100, and reads back from /query/audio-device. Mute
// toggles, and a step unmutes, as a Roku TV's keys do. Every VolumeUp and
// VolumeDown first calls `before_press` with its number (from 1), on the
// request's own thread, so a test can hold the TV at a chosen press
// (hold_at does).

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_tv.h"
#include "support/hold.h"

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
        muted_ = false;
        return Reply::ok();
      });
    }
    tv.on("POST", "/keypress/VolumeMute", [this](const Request&) {
      std::lock_guard lock(mutex_);
      muted_ = !muted_;
      return Reply::ok();
    });
    tv.on("GET", "/query/audio-device", [this](const Request&) {
      std::lock_guard lock(mutex_);
      return Reply::ok(std::string("<audio-device><global><muted>") + (muted_ ? "true" : "false") + "</muted><volume>" +
                       std::to_string(volume_) + "</volume></global></audio-device>");
    });
  }
  // A press still held is let go first, so the fake's threads can end.
  ~VolumeTv() { release(); }
  VolumeTv(const VolumeTv&) = delete;
  VolumeTv& operator=(const VolumeTv&) = delete;

  std::uint32_t volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  void set_volume(std::uint32_t volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
  }
  bool muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
  }
  // VolumeUp and VolumeDown presses taken so far.
  std::size_t presses() const {
    std::lock_guard lock(mutex_);
    return presses_;
  }
  void before_press(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    before_press_ = std::move(hook);
  }
  // Holds the `n`th press from now until release(); wait_held() says once
  // that press is held, or after a stretched limit that it never came.
  void hold_at(std::size_t n) {
    const std::size_t at = presses() + n;
    hold_ = std::make_unique<Hold>("press " + std::to_string(at) + " of the volume TV");
    before_press([at, point = hold_->point()](std::size_t number) {
      if (number == at) point();
    });
  }
  [[nodiscard]] testing::AssertionResult wait_held() const {
    if (!hold_) return testing::AssertionFailure() << "no press is to be held";
    return hold_->wait_held() << ": the TV took " << presses() << " presses";
  }
  void release() {
    if (hold_) hold_->release();
  }
  std::string address() const { return tv.address(); }

 private:
  std::unique_ptr<Hold> hold_;
  mutable std::mutex mutex_;
  std::uint32_t volume_;
  bool muted_ = false;
  std::size_t presses_ = 0;
  std::function<void(std::size_t)> before_press_;

 public:
  FakeTv tv;  // last: its threads, which use the members above, end first
};

}  // namespace lorvey::test
