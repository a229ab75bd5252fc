#include "settings/settings.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "support/skip.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using test::ScopedHome;
using test::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Settings : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedHome home{dir};
  fs::path folder() const { return home.config() / "lorvey-remote"; }
  fs::path old_folder() const { return home.config() / "quarnel"; }
};

TEST_F(Settings, FolderComesFromXdgConfigHomeElseHome) {
  const fs::path home_folder = dir / "home" / ".config" / "lorvey-remote";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<fs::path> expected;
  } cases[] = {
      {nullptr, nullptr, folder() / "host"},  // both left as ScopedHome set them
      {"", nullptr, home_folder / "host"},
      {"relative/config", nullptr, home_folder / "host"},
      {"-", nullptr, home_folder / "host"},
      {"", "", std::nullopt},
      {"", "relative-home", std::nullopt},
  };
  const std::string xdg = std::getenv("XDG_CONFIG_HOME"), home_dir = std::getenv("HOME");
  for (const auto& c : cases) {
    setenv("XDG_CONFIG_HOME", c.xdg ? c.xdg : xdg.c_str(), 1);
    setenv("HOME", c.home ? c.home : home_dir.c_str(), 1);
    EXPECT_EQ(data_path("host"), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
  setenv("HOME", home_dir.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(data_path("host"), home_folder / "host");
  unsetenv("HOME");
  EXPECT_EQ(data_path("host"), std::nullopt);
}

TEST_F(Settings, WithoutAStoreReadsNothingAndWritesNothing) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  write_setting("host", "192.168.1.50");
  EXPECT_EQ(read_setting("host"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir / "config"));
  EXPECT_TRUE(fs::is_empty(dir / "home"));
}

TEST_F(Settings, WriteCreatesAPrivateFolderAndStoresTheValueAsIs) {
  unsetenv("XDG_CONFIG_HOME");  // $HOME/.config does not exist yet either
  write_setting("wide", "on\n");
  const fs::path file = dir / "home" / ".config" / "lorvey-remote" / "wide";
  EXPECT_EQ(slurp(file), "on\n");  // no line ending added, none removed
  EXPECT_EQ(read_setting("wide"), "on");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"wide"});

  write_setting("wide", "off");
  EXPECT_EQ(slurp(file), "off");
  write_setting("wide", "");
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(read_setting("wide"), std::nullopt);
}

TEST_F(Settings, ReadingTrimsAndRefusesWhatIsNoText) {
  struct Case {
    std::string content;
    std::optional<std::string> value;
  } cases[] = {
      {"on\n", "on"},
      {"ON", "ON"},
      {"  192.168.1.50:8060 \r\n", "192.168.1.50:8060"},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"},  // Unicode white space at the ends
      {"a\nb\n", "a\nb"},
      {"", std::nullopt},
      {" \t\r\n ", std::nullopt},
      {"\xFF", std::nullopt},
      {"valid then \xC3\x28", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    put(folder() / "k", c.content);
    EXPECT_EQ(read_setting("k"), c.value) << c.content;
  }
  EXPECT_EQ(read_setting("missing"), std::nullopt);
}

TEST_F(Settings, ReadingOddFilesGivesNoValue) {
  fs::create_directories(folder() / "dir");
  put(dir / "elsewhere", "on");
  fs::create_symlink(dir / "elsewhere", folder() / "link");
  ASSERT_EQ(::mkfifo((folder() / "fifo").c_str(), 0600), 0);
  for (const char* key : {"dir", "link", "fifo"}) EXPECT_EQ(read_setting(key), std::nullopt) << key;
}

TEST_F(Settings, KeysThatAreNoFileNamesHaveNoPlace) {
  const std::string_view keys[] = {"", ".", "..", "../host", "a/b", std::string_view("a\0b", 3)};
  for (std::string_view key : keys) {
    EXPECT_EQ(data_path(key), std::nullopt) << key;
    write_setting(key, "x");
    EXPECT_EQ(read_setting(key), std::nullopt) << key;
  }
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(fs::is_empty(dir / "config"));
}

TEST_F(Settings, OldFolderIsMovedIntoPlaceOnFirstUse) {
  put(old_folder() / "host", "10.0.0.7");
  EXPECT_EQ(read_setting("host"), "10.0.0.7");
  EXPECT_FALSE(fs::exists(old_folder()));
  EXPECT_EQ(slurp(folder() / "host"), "10.0.0.7");

  // The test runs on every call: an old folder that turns up later moves too,
  // as long as the new one does not exist.
  fs::remove_all(folder());
  EXPECT_EQ(data_path("wide"), folder() / "wide");
  put(old_folder() / "wide", "on");
  write_setting("theme", "Dark");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"theme", "wide"}));
  EXPECT_FALSE(fs::exists(old_folder()));
}

TEST_F(Settings, OldFolderBesideTheHomeFallbackMovesToo) {
  unsetenv("XDG_CONFIG_HOME");
  put(dir / "home" / ".config" / "quarnel" / "live", "on");
  EXPECT_EQ(read_setting("live"), "on");
  EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "lorvey-remote" / "live"));
}

TEST_F(Settings, NothingIsMovedWhenBothFoldersExist) {
  put(old_folder() / "host", "old");
  put(folder() / "host", "new");
  EXPECT_EQ(read_setting("host"), "new");
  write_setting("wide", "on");
  EXPECT_EQ(slurp(old_folder() / "host"), "old");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"host", "wide"}));
}

TEST_F(Settings, OldFolderThatIsNoRealFolderIsNotMoved) {
  put(dir / "target" / "host", "linked");
  fs::create_directory_symlink(dir / "target", old_folder());
  EXPECT_EQ(read_setting("host"), std::nullopt);
  write_setting("wide", "on");
  EXPECT_TRUE(fs::is_symlink(old_folder()));
  EXPECT_EQ(names_in(dir / "target"), std::vector<std::string>{"host"});
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"wide"});

  fs::remove_all(folder());
  fs::remove(old_folder());
  put(old_folder(), "a plain file");
  write_setting("wide", "on");
  EXPECT_EQ(slurp(old_folder()), "a plain file");
  EXPECT_EQ(read_setting("wide"), "on");
}

TEST_F(Settings, SymbolicLinksAreNotFollowed) {
  // A link in the folder's place: no store is used through it.
  put(dir / "target" / "host", "linked");
  fs::create_directories(home.config());
  fs::create_directory_symlink(dir / "target", folder());
  EXPECT_EQ(read_setting("host"), std::nullopt);
  write_setting("wide", "on");
  EXPECT_EQ(names_in(dir / "target"), std::vector<std::string>{"host"});

  // A link in a key's place is replaced, its target left alone.
  fs::remove(folder());
  put(dir / "victim", "keep");
  fs::create_directories(folder());
  fs::create_symlink(dir / "victim", folder() / "host");
  write_setting("host", "10.0.0.9");
  EXPECT_EQ(slurp(dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder() / "host"));
  EXPECT_EQ(read_setting("host"), "10.0.0.9");
}

TEST_F(Settings, FailedReplaceLeavesNoTemporaryBehind) {
  // A non-empty folder in the key's place: neither the rename nor the
  // plain write can succeed.
  put(folder() / "host" / "inside", "x");
  write_setting("host", "10.0.0.9");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"host"});
  EXPECT_EQ(names_in(folder() / "host"), std::vector<std::string>{"inside"});
}

// The key's file is a mount point, so the rename fails with EBUSY while the
// plain write into the file still works. Runs in a child with its own mount
// namespace so that the mount never outlives it.
TEST_F(Settings, FailedRenameFallsBackToThePlainWrite) {
  put(folder() / "host", "old");
  put(dir / "mounted", "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir / "mounted").c_str(), (folder() / "host").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    write_setting("host", "10.0.0.9");
    const bool ok = read_setting("host") == "10.0.0.9" &&
                    names_in(folder()) == std::vector<std::string>{"host"};
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) LORVEY_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir / "mounted"), "10.0.0.9");  // written through the mount
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"host"});
}

// The window and a command-line run may write one key at the same moment;
// a reader must only ever see one whole value.
TEST_F(Settings, ConcurrentWritersNeverLeaveATornValue) {
  const std::string a(64 * 1024, 'a');
  const std::string b(1024, 'b');
  write_setting("routines", a);
  std::atomic<bool> torn{false};
  std::atomic<int> writers{2};
  auto writer = [&](const std::string& value) {
    for (int i = 0; i < 200; ++i) write_setting("routines", value);
    --writers;
  };
  std::thread wa(writer, std::cref(a));
  std::thread wb(writer, std::cref(b));
  while (writers > 0) {
    const auto value = read_setting("routines");
    if (value != a && value != b) torn = true;
  }
  wa.join();
  wb.join();
  EXPECT_FALSE(torn);
  const auto last = read_setting("routines");
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"routines"});
}

}  // namespace
}  // namespace lorvey
