#pragma once
// For tests that drive the real program from outside: with
// LORVEY_FRAME_REPORT_FD naming an open descriptor (a pipe the test reads),
// the window loop writes a line per frame ("frame <count> <width> <height>")
// and one each time nothing is owed or asked for, so that only an event or a
// timer draws next ("wait <count> <ms>": the timer's time left, -1 without
// one). A test waits for the frame it needs instead of sleeping.
// Writes never block and are dropped when the pipe is full. Without the
// variable it does nothing. UI thread.

#include <chrono>
#include <cstdint>
#include <optional>

namespace lorvey::ui {

class FrameReport {
 public:
  FrameReport();
  bool active() const { return fd_ >= 0; }
  void frame(std::uint64_t count, int width, int height) const;
  void wait(std::uint64_t count, std::optional<std::chrono::steady_clock::time_point> timer) const;

 private:
  int fd_ = -1;
};

}  // namespace lorvey::ui
