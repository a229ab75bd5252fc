#pragma once
// A fresh folder under the test root, removed when the object goes.

#include <filesystem>
#include <string>

namespace lorvey::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points HOME and XDG_CONFIG_HOME at folders inside `dir` for the life of
// the object, so settings never reach the real home folder.
class ScopedHome {
 public:
  explicit ScopedHome(const TempDir& dir);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  std::filesystem::path config() const;  // $XDG_CONFIG_HOME

 private:
  std::string old_home_, old_config_;
  bool had_home_, had_config_;
  std::filesystem::path root_;
};

}  // namespace lorvey::test
