/*
 * Reports each frame's size, the widgets that came and went, and the idle waits as text lines on a
 * descriptor named by the environment. The constructor decides once whether reporting is on;
 * otherwise fd_ stays -1 and both frame() and wait() return at once. frame() compares the probe's
 * names with those kept in shown_ and writes only the differences.
 */
#include "platform/ui/frame_report.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace lorvey::ui {

FrameReport::FrameReport() {
  const char* text = std::getenv("LORVEY_FRAME_REPORT_FD");
  if (!text) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  // The whole text must be a number from 3 to 1024: "7x", an empty value and "2" (a standard
  // stream) all leave the report off.
  if (end == text || *end != '\0' || fd < 3 || fd > 1024) return;
  const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return;
  // Not handed on to the programs this one starts; never a blocked frame.
  (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  (void)::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
  fd_ = static_cast<int>(fd);
  scoped_probe_ = std::make_unique<ScopedProbe>(probe_);
}

void FrameReport::write_line(const std::string& line) const { (void)!::write(fd_, line.data(), line.size()); }

void FrameReport::frame(std::uint64_t count, int width, int height) {
  if (fd_ < 0) return;
  write_line(fmt::format("frame {} {} {}\n", count, width, height));
  // A set, so two widgets of the same name make one line.
  std::set<std::string> drawn;
  for (const ProbedWidget& w : probe_.widgets()) {
    std::string name = w.name;
    std::replace(name.begin(), name.end(), '\n', ' ');  // a label from outside: one line here
    drawn.insert(std::move(name));
  }
  probe_.begin_frame();
  for (const std::string& name : drawn)
    if (!shown_.count(name)) write_line(fmt::format("shown {}\n", name));
  for (const std::string& name : shown_)
    if (!drawn.count(name)) write_line(fmt::format("hidden {}\n", name));
  shown_ = std::move(drawn);
}

void FrameReport::wait(std::uint64_t count, std::optional<std::chrono::steady_clock::time_point> timer) const {
  if (fd_ < 0) return;
  long long left = -1;
  if (timer) {
    // Rounded up: 0.4 ms left is reported as 1, and a timer already due as 0, never as the -1 that
    // means no timer.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timer - std::chrono::steady_clock::now());
    left = std::max<long long>(ms.count(), 0);
  }
  write_line(fmt::format("wait {} {}\n", count, left));
}

}  // namespace lorvey::ui
