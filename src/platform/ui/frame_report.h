#pragma once
// For tests that drive the real program from outside: with
// LORVEY_FRAME_REPORT_FD naming an open descriptor (a pipe the test reads),
// the window loop writes a line per frame ("frame <count> <width> <height>")
// and one each time nothing is owed or asked for, so that only an event or a
// timer draws next ("wait <count> <ms>": the timer's time left, -1 without
// one). After a frame's line come the widgets that the frame drew and the
// one before did not ("shown <name>"), and those it no longer drew ("hidden
// <name>"), by the names they give the test probe. A test waits for the
// frame or the widget it needs instead of sleeping, or of reading pixels.
// Writes never block and are dropped when the pipe is full. Without the
// variable it does nothing. UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ui/probe.h"

namespace lorvey::ui {

class FrameReport {
 public:
  // While active, the report's probe records what each frame draws.
  FrameReport();
  FrameReport(const FrameReport&) = delete;
  FrameReport& operator=(const FrameReport&) = delete;
  bool active() const { return fd_ >= 0; }
  // After each frame: its line, then the widgets it showed and hid.
  void frame(std::uint64_t count, int width, int height);
  void wait(std::uint64_t count, std::optional<std::chrono::steady_clock::time_point> timer) const;

 private:
  void write_line(const std::string& line) const;

  int fd_ = -1;
  WidgetProbe probe_;
  std::unique_ptr<ScopedProbe> scoped_probe_;
  std::set<std::string> shown_;  // drawn by the last frame
};

}  // namespace lorvey::ui
