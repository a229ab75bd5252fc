/*
 * Reads a file piece by piece into memory, giving up as soon as it proves too large.
 */
#include "base/files.h"

#include <fcntl.h>

#include "base/unique_fd.h"

namespace lorvey {

std::optional<std::string> read_capped(const std::filesystem::path& file, std::size_t cap) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    // Checked before the append, so `data` never outgrows `cap`; a file of exactly `cap` bytes
    // passes.
    if (data.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace lorvey
