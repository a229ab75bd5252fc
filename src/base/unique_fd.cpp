/*
 * Both closing paths skip a negative descriptor; close() counts that as success.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace lorvey {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace lorvey
