#pragma once
// Hostile settings folders for the store's and the routines file's tests:
// each case gets a home of its own with the settings folder and a folder
// elsewhere (where links point), and a picture of every byte and link under
// it, so a case can show that nothing on disk changed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace lorvey::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file of `size` bytes that takes no room on disk.
inline void put_sparse(const fs::path& path, std::uintmax_t size) {
  put(path, "");
  fs::resize_file(path, size);
}

// Gives every folder under `root` back to its owner, so that it can be
// looked at and removed.
inline void restore_access(const fs::path& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)::chmod(root.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) restore_access(entry.path());
}

// Every entry under `root` by its path: a file's bytes (its size alone
// when large), a link's target, a folder, or a mark for anything else.
// Links are not followed.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.lexically_relative(root).string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    const std::string mode = fmt::format("{:o}", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      tree[name] = "link to " + fs::read_symlink(p).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[name] = "folder " + mode;
    } else if (S_ISREG(st.st_mode)) {
      tree[name] = st.st_size > 1024 * 1024 ? fmt::format("file {} of {} bytes", mode, st.st_size)
                                            : "file " + mode + ": " + slurp(p);
    } else {
      tree[name] = "other " + mode;
    }
  }
  return tree;
}

// One case's own home.
struct Scene {
  TempDir dir;
  ScopedHome home{dir};
  ~Scene() { restore_access(dir.path()); }
  fs::path folder() const { return home.config() / "lorvey-remote"; }
  fs::path elsewhere() const { return dir / "elsewhere"; }
  std::map<std::string, std::string> tree() const { return tree_of(dir.path()); }
  // A path's name in tree(); links in it are not resolved.
  std::string name_of(const fs::path& path) const { return path.lexically_relative(dir.path()).string(); }
};

// What tree() shows at `name` once a write of `value` replaced it: a file
// that was there keeps its mode, a new one is private.
inline std::string written_entry(const std::map<std::string, std::string>& before, const std::string& name,
                                 std::string_view value) {
  const auto old = before.find(name);
  const std::string mode =
      old != before.end() && old->second.starts_with("file ") ? old->second.substr(0, 8) : "file 600";
  return fmt::format("{}: {}", mode, value);
}

// A user's three routines with a channel name typed elsewhere in Latin-1,
// and what an edit that adds "New routine" leaves of them in the file.
inline constexpr std::string_view LATIN1_ROUTINES =
    "[Evening]\nkey PowerOn\nlaunch 12 Soir\xE9"
    "e\n[Morning]\nkey PowerOff\n[Night]\nsleep 30\n";
inline constexpr std::string_view LATIN1_ROUTINES_AND_A_NEW_ONE =
    "[Evening]\nkey PowerOn\nlaunch 12 Soir\xEF\xBF\xBD"
    "e\n[Morning]\nkey PowerOff\n[Night]\nsleep 30\n"
    "[New routine]\n";

// The hostile places a key's file can be in, shared by the tables.
inline void make_unreadable(const fs::path& file, std::string_view content) {
  put(file, content);
  fs::permissions(file, fs::perms::none);
}
inline void make_folder_unreadable(const fs::path& folder, const fs::path& file, std::string_view content) {
  put(file, content);
  fs::permissions(folder, fs::perms::none);
}
// The key's file a link to `content` in the folder elsewhere (as a dotfile
// manager makes it); returns the target.
inline fs::path link_to_elsewhere(const Scene& s, const std::string& key, std::string_view content) {
  const fs::path target = s.elsewhere() / key;
  put(target, content);
  fs::create_directories(s.folder());
  fs::create_symlink(target, s.folder() / key);
  return target;
}
// The key's file a relative link to a relative link to `content`; returns
// the final target.
inline fs::path relative_links(const Scene& s, const std::string& key, std::string_view content) {
  const fs::path target = s.elsewhere() / "real";
  put(target, content);
  fs::create_directories(s.folder());
  fs::create_symlink("mid", s.folder() / key);
  fs::create_symlink("../../elsewhere/real", s.folder() / "mid");
  return target;
}
// The settings folder itself a link to the folder elsewhere.
inline void folder_link(const Scene& s) {
  fs::create_directories(s.elsewhere());
  fs::create_directories(s.folder().parent_path());
  fs::create_directory_symlink(s.elsewhere(), s.folder());
}
// The key's file a link to a link back to it.
inline void link_loop(const Scene& s, const std::string& key) {
  fs::create_directories(s.folder());
  fs::create_symlink("other", s.folder() / key);
  fs::create_symlink(key, s.folder() / "other");
}

// Reading /proc/self/mem at offset 0 fails with EIO: unmapped memory.
inline void make_io_error(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::create_symlink("/proc/self/mem", file);
}

}  // namespace lorvey::test
