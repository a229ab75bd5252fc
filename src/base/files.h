#pragma once
// Small POSIX file helpers shared by the settings store, the autostart entry
// and the firewall check.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// The whole of `data`, retrying short writes and EINTR.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// mkdir -p, each new folder private to the user (chmod because of the umask).
// The error of the last folder that could not be made, or 0.
inline int create_folders(const std::filesystem::path& path) {
  std::filesystem::path built;
  int failed = 0;
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0)
      (void)::chmod(built.c_str(), 0700);
    else if (errno != EEXIST)
      failed = errno;
  }
  return failed;
}

// The whole of `file` when it is at most `cap` bytes; nothing when it cannot
// be read or is larger.
std::optional<std::string> read_capped(const std::filesystem::path& file, std::size_t cap);

}  // namespace lorvey
