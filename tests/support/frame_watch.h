#pragma once
// The frames of a real program's window, seen from the test: the program
// writes a line per frame and per wait on a pipe named by
// LORVEY_FRAME_REPORT_FD, which is set for every program started while the
// watch lives, and names the widgets each frame shows and hides. A test
// waits for the frame or the widget it needs instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/unique_fd.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace lorvey::test {

class FrameWatch {
 public:
  FrameWatch();
  ~FrameWatch();
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  bool ok() const { return write_.valid(); }
  // Frames drawn so far.
  std::uint64_t frames() const;
  // Waits for a frame beyond `after`.
  bool wait_frame(std::uint64_t after, std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));
  // Waits until a frame beyond `after` is drawn (the last one at `size`
  // when given), the window waits for events, and for 300 ms from the call
  // on no frame came straight after another: the settling frames after an
  // input, fades and resizes are over; only timers (an animated theme) draw.
  bool settle(std::uint64_t after = 0, std::optional<std::pair<int, int>> size = std::nullopt);
  // Waits until the window waits for events with no timer set, and has
  // drawn nothing for `quiet` since the call: nothing moves.
  bool idle(std::chrono::milliseconds quiet);
  // Waits until a frame beyond `after` has shown the widget the program's
  // probe names `name`, and no frame since has hidden it.
  bool wait_shown(std::string_view name, std::uint64_t after,
                  std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)));

 private:
  void read_loop();
  void take_line(const std::string& line);

  UniqueFd read_, write_;
  std::unique_ptr<ScopedEnv> env_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t frames_ = 0;
  std::pair<int, int> size_{0, 0};
  bool waiting_ = false;
  bool timer_ = false;  // the last wait had a timer set
  std::chrono::steady_clock::time_point frame_at_{};
  bool last_was_frame_ = false;
  std::chrono::steady_clock::time_point busy_at_{};
  std::map<std::string, std::uint64_t, std::less<>> shown_;  // widget name: the frame that showed it
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace lorvey::test
