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
  if (end == text || *end != '\0' || fd < 3 || fd > 1024) return;
  const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return;
  // Not handed on to the programs this one starts; never a blocked frame.
  (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  (void)::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
  fd_ = static_cast<int>(fd);
}

void FrameReport::frame(std::uint64_t count, int width, int height) const {
  if (fd_ < 0) return;
  const std::string line = fmt::format("frame {} {} {}\n", count, width, height);
  (void)!::write(fd_, line.data(), line.size());
}

void FrameReport::wait(std::uint64_t count, std::optional<std::chrono::steady_clock::time_point> timer) const {
  if (fd_ < 0) return;
  long long left = -1;
  if (timer) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timer - std::chrono::steady_clock::now());
    left = std::max<long long>(ms.count(), 0);
  }
  const std::string line = fmt::format("wait {} {}\n", count, left);
  (void)!::write(fd_, line.data(), line.size());
}

}  // namespace lorvey::ui
