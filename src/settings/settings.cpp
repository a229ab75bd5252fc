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
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/result.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "lorvey-remote";
constexpr const char* kOldFolder = "quarnel";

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

std::string system_reason(int err) { return std::generic_category().message(err); }

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

SettingRead failed(const fs::path& folder, const fs::path& path, std::string reason) {
  return SettingRead{std::nullopt, ReadFailure{folder, path, std::move(reason)}};
}

// The file a write of `path` must replace: the end of the chain of links
// that starts there, so the links stay. Nothing for a loop of links.
std::optional<fs::path> write_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    path = fs::path(target).is_absolute() ? fs::path(target) : path.parent_path() / target;
  }
  return std::nullopt;
}

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  bits += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  return fmt::format("{:016x}", bits);
}

// A new temporary file beside the key, opened exclusively so that two
// writers of one key never share it.
UniqueFd create_temporary(int dir, std::string_view key, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = fmt::format(".{}.tmp-{}", key, random_suffix());
    UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// How a write through a temporary file ended: 0, or the system's error and
// whether the plain write may still be tried (no temporary file could be
// made, or it could not be put in place).
struct Replaced {
  int error = 0;
  bool try_in_place = false;
};

Replaced replace_through_temporary(int dir, const std::string& key, std::string_view value) {
  std::string name;
  UniqueFd fd = create_temporary(dir, key, name);
  if (!fd) return {errno, true};
  // A file the user gave a mode of their own (a dotfiles checkout, say)
  // keeps it; we only make sure we can read back what we wrote.
  struct stat old {};
  if (::fstatat(dir, key.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd.get(), (old.st_mode & 07777) | S_IRUSR | S_IWUSR);
  Replaced replaced;
  if (!write_all(fd.get(), value) || ::fsync(fd.get()) != 0) replaced.error = errno;
  if (!fd.close() && replaced.error == 0) replaced.error = errno;
  if (replaced.error == 0 && ::renameat(dir, name.c_str(), dir, key.c_str()) != 0) replaced = {errno, true};
  if (replaced.error == 0) {
    (void)::fsync(dir);  // makes the rename itself durable
    return replaced;
  }
  (void)::unlinkat(dir, name.c_str(), 0);
  return replaced;
}

// The plain write into the file that is there: not atomic, so the new
// length is reserved first; without the room the file stays as it was.
// 0, or the system's error.
int write_in_place(int dir, const std::string& key, std::string_view value) {
  UniqueFd fd(::openat(dir, key.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno;
  if (!value.empty()) {
    if (const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(value.size())); err != 0) return err;
  }
  if (!write_all(fd.get(), value) || ::ftruncate(fd.get(), static_cast<off_t>(value.size())) != 0 ||
      ::fsync(fd.get()) != 0)
    return errno;
  return fd.close() ? 0 : errno;
}

SettingRead read_bytes(const fs::path& folder, std::string_view key, std::size_t max_bytes) {
  // A folder that may be searched but not listed still gives up its files.
  const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    return failed(folder, folder, system_reason(errno));
  }
  const std::string name(key);
  const fs::path file = folder / name;
  // Non-blocking open so that a FIFO in the key's place cannot hang us.
  const UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return {};
    if (err == EACCES && ::faccessat(dir.get(), ".", X_OK, AT_EACCESS) != 0)
      return failed(folder, folder, system_reason(err));
    return failed(folder, file, system_reason(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(folder, file, system_reason(errno));
  if (S_ISDIR(st.st_mode)) return failed(folder, file, system_reason(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed(folder, file, "not a regular file");
  const std::string too_large = "larger than " + size_text(max_bytes);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(folder, file, too_large);
  // The size may have changed since, or be unknown (files of /proc): the
  // cap holds for what is read.
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(folder, file, system_reason(errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return failed(folder, file, too_large);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return SettingRead{std::move(content), std::nullopt};
}

}  // namespace

std::optional<fs::path> data_path(std::string_view key) {
  if (!valid_key(key)) return std::nullopt;
  const auto folder = settings_folder();
  if (!folder) return std::nullopt;
  return *folder / key;
}

SettingRead read_setting_bytes(std::string_view key, std::size_t max_bytes) {
  if (!valid_key(key)) return {};
  const auto folder = settings_folder();
  if (!folder) return {};
  return read_bytes(*folder, key, max_bytes);
}

SettingRead read_setting_checked(std::string_view key) {
  if (!valid_key(key)) return {};
  const auto folder = settings_folder();
  if (!folder) return {};
  SettingRead read = read_bytes(*folder, key, SETTING_MAX_BYTES);
  if (!read.value) return read;
  if (!is_valid_utf8(*read.value)) return failed(*folder, *folder / std::string(key), "not UTF-8 text");
  const std::string_view value = trim(*read.value);
  if (value.empty()) return {};
  return SettingRead{std::string(value), std::nullopt};
}

std::optional<std::string> read_setting(std::string_view key) { return read_setting_checked(key).value; }

Result<void> write_setting(std::string_view key, std::string_view value, std::string_view what) {
  const std::string noun =
      what.empty() ? fmt::format("the setting \u201c{}\u201d", utf8_lossy(key)) : std::string(what);
  auto failed_at = [&](const fs::path& path, int err) {
    return fail(fmt::format("Couldn't save {} in {}: {}.", noun, utf8_lossy(path.string()), system_reason(err)));
  };
  if (!valid_key(key)) return fail(fmt::format("Couldn't save {}: that is no file name.", noun));
  const auto folder = settings_folder();
  if (!folder) return fail(fmt::format("Couldn't save {}: neither XDG_CONFIG_HOME nor HOME names a folder.", noun));
  const int not_made = create_folders(*folder);
  const fs::path file = *folder / std::string(key);
  const auto target = write_target(file);
  if (!target) return failed_at(file, ELOOP);
  const fs::path parent = target->parent_path();
  // Read access only serves the fsync after the rename.
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) dir = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed_at(*target, parent == *folder && not_made != 0 ? not_made : errno);
  const std::string name = target->filename();
  // A file made read-only keeps its bytes, though the folder would let a
  // rename replace it.
  if (::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
    return failed_at(*target, errno);
  const Replaced replaced = replace_through_temporary(dir.get(), name, value);
  if (replaced.error == 0) return {};
  if (!replaced.try_in_place) return failed_at(*target, replaced.error);
  const int err = write_in_place(dir.get(), name, value);
  if (err == 0) return {};
  // No file to write into: the temporary file's reason is the one.
  return failed_at(*target, err == ENOENT ? replaced.error : err);
}

std::string read_failure_text(const ReadFailure& failure) {
  const std::string folder = utf8_lossy(failure.folder.string());
  if (failure.path == failure.folder)
    return fmt::format("Couldn't read the settings in {}: {}", folder, failure.reason);
  return fmt::format("Couldn't read the settings in {}: {}: {}", folder, utf8_lossy(failure.path.filename().string()),
                     failure.reason);
}

}  // namespace lorvey
