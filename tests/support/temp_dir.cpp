/*
 * Makes and removes temporary folders, and redirects the home variables for the life of an object.
 * ScopedHome keeps only the path of its folder, so the TempDir has to outlive its use.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace lorvey::test {

namespace {
std::filesystem::path test_root() {
  if (const char* root = std::getenv("LORVEY_TEST_ROOT"); root && *root) return root;
  return std::filesystem::temp_directory_path();
}

// A variable that was unset is removed again, since an empty value is not the same as none.
void restore(const char* name, bool had, const std::string& old) {
  if (had) {
    setenv(name, old.c_str(), 1);
  } else {
    unsetenv(name);
  }
}
}  // namespace

TempDir::TempDir() {
  std::string pattern = (test_root() / "lorvey-XXXXXX").string();
  // mkdtemp replaces the six X in the string itself, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing filesystem_error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome(const TempDir& dir) : root_(dir.path()) {
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  had_home_ = home != nullptr;
  had_config_ = config != nullptr;
  if (home) old_home_ = home;
  if (config) old_config_ = config;
  std::filesystem::create_directories(root_ / "home");
  std::filesystem::create_directories(root_ / "config");
  setenv("HOME", (root_ / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
}

ScopedHome::~ScopedHome() {
  restore("HOME", had_home_, old_home_);
  restore("XDG_CONFIG_HOME", had_config_, old_config_);
}

std::filesystem::path ScopedHome::config() const { return root_ / "config"; }

}  // namespace lorvey::test
