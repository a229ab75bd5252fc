#pragma once
// Disks that fail for real: with_own_mounts runs a function on a thread of
// its own in a new mount namespace, so the tiny tmpfs it mounts (full,
// read-only, unmounted midway) is seen by that thread alone and goes when
// the thread ends. Needs root.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace lorvey::test {

// Runs `fn` inside; returns why it could not (empty when it ran).
inline std::string with_own_mounts(const std::function<void()>& fn) {
  std::string why;
  std::thread([&] {
    // Mounts made here must not reach the namespace the thread came from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = fmt::format("no mount namespace of our own: {}", std::strerror(errno));
      return;
    }
    fn();
  }).join();
  return why;
}

// A tmpfs of `bytes` (whole pages) at `path`, made if missing.
inline bool mount_tmpfs(const std::filesystem::path& path, std::size_t bytes, unsigned long flags = 0) {
  std::filesystem::create_directories(path);
  return ::mount("tmpfs", path.c_str(), "tmpfs", flags, fmt::format("size={},mode=0700", bytes).c_str()) == 0;
}

// Takes every block left on the filesystem of `folder` with a file there.
inline bool fill_up(const std::filesystem::path& folder) {
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char block[512] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

}  // namespace lorvey::test
