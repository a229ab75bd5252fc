#include "settings/settings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/files.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "lorvey-remote";
constexpr const char* kOldFolder = "quarnel";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and tells whether the close went well (it can report a
  // failed write-back).
  bool reset() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The folder that holds the settings folder: $XDG_CONFIG_HOME, else
// $HOME/.config. Relative paths are not valid there and are ignored.
std::optional<fs::path> config_root() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config";
  return std::nullopt;
}

// Keys are file names of their own in the folder, never paths.
bool valid_key(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// The settings folder, after moving the older one into place when the new
// one does not exist yet. A symbolic link in the old place is not moved.
std::optional<fs::path> settings_folder() {
  const auto root = config_root();
  if (!root) return std::nullopt;
  fs::path folder = *root / kFolder;
  const fs::path old = *root / kOldFolder;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && ::lstat(old.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Another run may be moving it at the same moment; never replace what
    // it put there.
    if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno == EINVAL || errno == ENOSYS)) {
      (void)std::rename(old.c_str(), folder.c_str());
    }
  }
  return folder;
}

// The folder itself is not followed when it is a symbolic link.
Fd open_folder(const fs::path& folder) {
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(
               std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  bits += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  return fmt::format("{:016x}", bits);
}

// A new temporary file beside the key, opened exclusively so that two
// writers of one key never share it.
Fd create_temporary(int dir, std::string_view key, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = fmt::format(".{}.tmp-{}", key, random_suffix());
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

bool replace_through_temporary(int dir, const std::string& key, std::string_view value) {
  std::string name;
  Fd fd = create_temporary(dir, key, name);
  if (!fd) return false;
  const bool written = write_all(fd.get(), value) && ::fsync(fd.get()) == 0;
  const bool closed = fd.reset();
  if (written && closed && ::renameat(dir, name.c_str(), dir, key.c_str()) == 0) {
    (void)::fsync(dir);  // makes the rename itself durable
    return true;
  }
  (void)::unlinkat(dir, name.c_str(), 0);
  return false;
}

}  // namespace

std::optional<fs::path> data_path(std::string_view key) {
  if (!valid_key(key)) return std::nullopt;
  const auto folder = settings_folder();
  if (!folder) return std::nullopt;
  return *folder / key;
}

std::optional<std::string> read_setting(std::string_view key) {
  if (!valid_key(key)) return std::nullopt;
  const auto folder = settings_folder();
  if (!folder) return std::nullopt;
  const Fd dir = open_folder(*folder);
  if (!dir) return std::nullopt;
  const std::string name(key);
  // Non-blocking open so that a FIFO in the key's place cannot hang us.
  const Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::string_view value = trim(content);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

void write_setting(std::string_view key, std::string_view value) {
  if (!valid_key(key)) return;
  const auto folder = settings_folder();
  if (!folder) return;
  create_folders(*folder);
  const Fd dir = open_folder(*folder);
  if (!dir) return;
  const std::string name(key);
  if (replace_through_temporary(dir.get(), name, value)) return;
  // The plain write: not atomic, but better than losing the value.
  Fd fd(::openat(dir.get(), name.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd) (void)write_all(fd.get(), value);
}

}  // namespace lorvey
