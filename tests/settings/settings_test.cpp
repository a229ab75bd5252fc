/*
 * Drives the settings store through its read, write and path functions against real files, then
 * looks at the disk to see what each call left there. Cases on the Settings fixture arrange one
 * home and check single files; the table cases build a Scene per row, take a picture of its tree,
 * make the call and compare the picture again. The environment and the files must be in place
 * before the call, because the store works out its folder from them anew on every call. Cases that
 * need mounts run in a mount namespace of their own, so that nothing stays mounted.
 */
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
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "settings/setting_keys.h"

#include "settings/settings_fixture.h"
#include "support/file_permissions.h"
#include "support/own_mounts.h"
#include "support/skip.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::put;
using test::Scene;
using test::ScopedHome;
using test::slurp;
using test::TempDir;

class Settings : public ::testing::Test {
 protected:
  // Declared before home, which is built from it: members are initialized in this order and
  // destroyed in the reverse one, so the directory outlasts the home that refers to it.
  TempDir dir;
  ScopedHome home{dir};
  // Both paths hang off the XDG folder. Cases that unset XDG_CONFIG_HOME spell out dir / "home" /
  // ".config" instead, because the store then looks there.
  fs::path folder() const { return home.config() / "lorvey-remote"; }
  fs::path old_folder() const { return home.config() / "quarnel"; }
};

// A value of XDG_CONFIG_HOME counts only when it is an absolute path: empty, "relative/config" and
// "-" all fall through to HOME. HOME is held to the same rule, and when neither passes there is no
// path at all.
TEST_F(Settings, FolderComesFromXdgConfigHomeElseHome) {
  const fs::path home_folder = dir / "home" / ".config" / "lorvey-remote";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<fs::path> expected;
  } cases[] = {
      {nullptr, nullptr, folder() / "host"},  // both left as ScopedHome set them
      {"", nullptr, home_folder / "host"},   {"relative/config", nullptr, home_folder / "host"},
      {"-", nullptr, home_folder / "host"},  {"", "", std::nullopt},
      {"", "relative-home", std::nullopt},
  };
  // Copied into strings because setenv below may invalidate the pointers getenv returns. Both
  // variables must be set at this point, since a string cannot be built from null.
  const std::string xdg = std::getenv("XDG_CONFIG_HOME"), home_dir = std::getenv("HOME");
  for (const auto& c : cases) {
    // A null entry puts the saved value back, so no row inherits what the row before it set. The
    // truly unset variables are tried after the loop.
    setenv("XDG_CONFIG_HOME", c.xdg ? c.xdg : xdg.c_str(), 1);
    setenv("HOME", c.home ? c.home : home_dir.c_str(), 1);
    EXPECT_EQ(data_path("host"), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
  // The last row left HOME at "relative-home"; without this the fallback below would find no
  // folder.
  setenv("HOME", home_dir.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(data_path("host"), home_folder / "host");
  unsetenv("HOME");
  EXPECT_EQ(data_path("host"), std::nullopt);
}

TEST_F(Settings, WithoutAStoreReadsNothingAndWritesNothing) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // The third argument is the phrase the sentence uses for the value. Without it the sentence
  // quotes the key, as FailedReplaceLeavesNoTemporaryBehind shows.
  EXPECT_EQ(write_setting("host", "192.168.1.50", "the TV you connected to").error(),
            "Couldn't save the TV you connected to: neither XDG_CONFIG_HOME nor HOME names a folder.");
  EXPECT_EQ(read_setting("host"), std::nullopt);
  // A refused write must not have created a folder in either place first.
  EXPECT_TRUE(fs::is_empty(dir / "config"));
  EXPECT_TRUE(fs::is_empty(dir / "home"));
}

TEST_F(Settings, WriteCreatesAPrivateFolderAndStoresTheValueAsIs) {
  unsetenv("XDG_CONFIG_HOME");  // $HOME/.config does not exist yet either
  EXPECT_TRUE(write_setting("wide", "on\n").ok());
  const fs::path file = dir / "home" / ".config" / "lorvey-remote" / "wide";
  EXPECT_EQ(slurp(file), "on\n");  // no line ending added, none removed
  EXPECT_EQ(read_setting("wide"), "on");
  struct stat st {};
  // The folder is made by the write itself and must be open to its owner alone, with no bits for
  // group or others.
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"wide"});

  EXPECT_TRUE(write_setting("wide", "off").ok());
  EXPECT_EQ(slurp(file), "off");
  // Storing nothing succeeds and leaves an empty file, which reads the same as no file. A caller
  // can thus clear a setting without deleting it.
  EXPECT_TRUE(write_setting("wide", "").ok());
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(read_setting("wide"), std::nullopt);
}

// One bad byte refuses the whole value, not just its tail: in "valid then \xC3\x28" the byte C3
// opens a two-byte sequence that 28 cannot continue, so the good text before it is dropped too.
// White space goes only from the ends, so "a\nb\n" keeps its inner line break, and a NUL inside is
// ordinary text.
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

// A key's file in every odd place: what is read, why it is not, and that
// reading leaves every byte and link as it was.
TEST(SettingsRead, OddPlacesReadWithTheirReason) {
  // Which path the failure must name: none for no failure at all, folder for the settings folder
  // itself, file for the key's file in it. An absent or blank file is none with no value, so
  // "nothing stored" stays distinct from "could not be read".
  enum At { none, folder, file };
  struct Case {
    const char* what;
    std::function<void(const Scene&)> make;  // puts "host" in place
    std::optional<std::string> value;
    At failed_at;
    std::string reason;
  };
  auto host = [](const Scene& s) { return s.folder() / "host"; };
  const Case cases[] = {
      {"plain file", [&](const Scene& s) { put(host(s), " 10.0.0.7\n"); }, "10.0.0.7", none, ""},
      {"only white space", [&](const Scene& s) { put(host(s), " \r\n"); }, std::nullopt, none, ""},
      {"no file", [](const Scene&) {}, std::nullopt, none, ""},
      {"no folder either", [](const Scene& s) { fs::remove_all(s.home.config()); }, std::nullopt, none, ""},
      {"link to a file elsewhere", [](const Scene& s) { test::link_to_elsewhere(s, "host", "10.0.0.8"); }, "10.0.0.8",
       none, ""},
      {"relative links, one to the next", [](const Scene& s) { test::relative_links(s, "host", "10.0.0.9"); },
       "10.0.0.9", none, ""},
      {"the folder a link to another",
       [](const Scene& s) {
         test::folder_link(s);
         put(s.elsewhere() / "host", "10.0.0.10");
       },
       "10.0.0.10", none, ""},
      {"link to nothing",
       [&](const Scene& s) {
         fs::create_directories(s.folder());
         fs::create_symlink(s.elsewhere() / "gone", host(s));
       },
       std::nullopt, none, ""},
      {"loop of links", [](const Scene& s) { test::link_loop(s, "host"); }, std::nullopt, file,
       "Too many levels of symbolic links"},
      {"a folder in its place", [&](const Scene& s) { fs::create_directories(host(s)); }, std::nullopt, file,
       "Is a directory"},
      {"FIFO",
       [&](const Scene& s) {
         // Nobody ever opens the writing end, so a read that opened the FIFO in blocking mode
         // would hang here rather than report a reason.
         fs::create_directories(s.folder());
         ASSERT_EQ(::mkfifo(host(s).c_str(), 0600), 0);
       },
       std::nullopt, file, "not a regular file"},
      {"exactly 64 KiB", [&](const Scene& s) { put(host(s), std::string(64 * 1024, 'a')); },
       std::string(64 * 1024, 'a'), none, ""},
      {"64 KiB and one byte", [&](const Scene& s) { put(host(s), std::string(64 * 1024 + 1, 'a')); }, std::nullopt,
       file, "larger than 64 KiB"},
      {"100 MB", [&](const Scene& s) { test::put_sparse(host(s), 100'000'000); }, std::nullopt, file,
       "larger than 64 KiB"},
      {"not UTF-8",
       [&](const Scene& s) {
         // The literal is split because a hex escape takes every hex digit after it: written in
         // one piece, the final e would become part of the escape.
         put(host(s),
             "Soir\xE9"
             "e");
       },
       std::nullopt, file, "not UTF-8 text"},
      {"a file the user may not read", [&](const Scene& s) { test::make_unreadable(host(s), "10.0.0.7"); },
       std::nullopt, file, "Permission denied"},
      {"a folder the user may not open",
       [&](const Scene& s) { test::make_folder_unreadable(s.folder(), host(s), "10.0.0.7"); }, std::nullopt, folder,
       "Permission denied"},
      {"a folder that may be searched, not listed",
       [&](const Scene& s) {
         // The file goes in first, while the folder can still be written. With search permission
         // alone a file can be opened by its name, so the row fails if a read ever starts by
         // listing the folder.
         put(host(s), "10.0.0.7");
         fs::permissions(s.folder(), fs::perms::owner_exec);
       },
       "10.0.0.7", none, ""},
      {"a file where the folder should be", [](const Scene& s) { put(s.folder(), "10.0.0.7"); }, std::nullopt, folder,
       "Not a directory"},
      {"an I/O error", [&](const Scene& s) { test::make_io_error(host(s)); }, std::nullopt, file, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    c.make(scene);
    const auto before = scene.tree();
    SettingRead read;
    std::optional<std::string> plain;
    {
      // Only the two reads run while bind is alive. Both pictures of the tree are taken outside
      // its scope, so they are made under the same conditions and can be compared.
      test::FilePermissionsBind bind;
      ASSERT_TRUE(bind.ok());
      read = read_setting_checked("host");
      plain = read_setting("host");
    }
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(plain, c.value);
    if (c.failed_at == none) {
      // The streamed reason is evaluated only when the comparison fails, which is when failure
      // holds a value, so the dereference is sound.
      EXPECT_EQ(read.failure, std::nullopt) << read.failure->reason;
    } else {
      // The first field is the settings folder in either case; the second is the path that gave
      // the trouble. A link is reported under the key's own path in the folder, not under what it
      // points to.
      const fs::path at = c.failed_at == folder ? scene.folder() : host(scene);
      EXPECT_EQ(read.failure, (ReadFailure{scene.folder(), at, c.reason}));
    }
    EXPECT_EQ(scene.tree(), before);
  }
}

// When the failing path is the folder itself, the sentence goes straight to the cause; when it is
// a file inside, the file's name comes between, as in "host: larger than 64 KiB".
TEST(SettingsRead, FailureSentenceNamesTheFolderAndTheCause) {
  const fs::path folder = "/home/ann/.config/lorvey-remote";
  EXPECT_EQ(read_failure_text({folder, folder, "Permission denied"}),
            "Couldn't read the settings in /home/ann/.config/lorvey-remote: Permission denied");
  EXPECT_EQ(read_failure_text({folder, folder / "host", "larger than 64 KiB"}),
            "Couldn't read the settings in /home/ann/.config/lorvey-remote: host: larger than 64 KiB");
}

TEST_F(Settings, KeysThatAreNoFileNamesHaveNoPlace) {
  // The last key needs its length given, or the view would end at the NUL. Such a key is refused
  // because a system call would read the path only up to the NUL and reach a file named "a".
  const std::string_view keys[] = {"", ".", "..", "../host", "a/b", std::string_view("a\0b", 3)};
  for (std::string_view key : keys) {
    EXPECT_EQ(data_path(key), std::nullopt) << key;
    EXPECT_FALSE(write_setting(key, "x").ok());
    EXPECT_EQ(read_setting(key), std::nullopt) << key;
  }
  EXPECT_FALSE(fs::exists(folder()));
  // "../host" would land directly in the config folder, beside the settings folder, so checking
  // the settings folder alone would not catch it.
  EXPECT_TRUE(fs::is_empty(dir / "config"));
}

TEST_F(Settings, OldFolderIsMovedIntoPlaceOnFirstUse) {
  // A read is enough to set off the move, and the whole folder moves before the key is looked up,
  // so the first read already finds the old value.
  put(old_folder() / "host", "10.0.0.7");
  EXPECT_EQ(read_setting("host"), "10.0.0.7");
  EXPECT_FALSE(fs::exists(old_folder()));
  EXPECT_EQ(slurp(folder() / "host"), "10.0.0.7");

  // The test runs on every call: an old folder that turns up later moves too,
  // as long as the new one does not exist.
  fs::remove_all(folder());
  // Asking for a path must not create the folder. If it did, the old folder put in place next
  // would no longer be moved and "wide" would not turn up below.
  EXPECT_EQ(data_path("wide"), folder() / "wide");
  put(old_folder() / "wide", "on");
  EXPECT_TRUE(write_setting("theme", "Dark").ok());
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"theme", "wide"}));
  EXPECT_FALSE(fs::exists(old_folder()));
}

TEST_F(Settings, OldFolderBesideTheHomeFallbackMovesToo) {
  unsetenv("XDG_CONFIG_HOME");
  put(dir / "home" / ".config" / "quarnel" / "live", "on");
  EXPECT_EQ(read_setting("live"), "on");
  EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "lorvey-remote" / "live"));
}

// The folders are never merged: the new one wins even for a key both hold, and a later write
// leaves the old one alone.
TEST_F(Settings, NothingIsMovedWhenBothFoldersExist) {
  put(old_folder() / "host", "old");
  put(folder() / "host", "new");
  EXPECT_EQ(read_setting("host"), "new");
  EXPECT_TRUE(write_setting("wide", "on").ok());
  EXPECT_EQ(slurp(old_folder() / "host"), "old");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"host", "wide"}));
}

TEST_F(Settings, OldFolderThatIsNoRealFolderIsNotMoved) {
  put(dir / "target" / "host", "linked");
  // Moving this would put a link in the place of the settings folder and send later writes into
  // the target, so only a real folder is moved.
  fs::create_directory_symlink(dir / "target", old_folder());
  EXPECT_EQ(read_setting("host"), std::nullopt);
  EXPECT_TRUE(write_setting("wide", "on").ok());
  EXPECT_TRUE(fs::is_symlink(old_folder()));
  EXPECT_EQ(names_in(dir / "target"), std::vector<std::string>{"host"});
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"wide"});

  // The new folder has to go first. Its mere presence prevents a move, so the plain file in the
  // old folder's place would otherwise prove nothing.
  fs::remove_all(folder());
  fs::remove(old_folder());
  put(old_folder(), "a plain file");
  EXPECT_TRUE(write_setting("wide", "on").ok());
  EXPECT_EQ(slurp(old_folder()), "a plain file");
  EXPECT_EQ(read_setting("wide"), "on");
}

// A write goes through links to their target: the links stay, the target
// gets the value and keeps its mode, and no temporary file is left on
// either side.
TEST(SettingsWrite, GoesThroughLinksToTheirTarget) {
  struct Case {
    const char* what;
    std::function<void(const Scene&)> make;
    std::function<fs::path(const Scene&)> target;  // where the value must land; nothing: nowhere
  };
  auto host = [](const Scene& s) { return s.folder() / "host"; };
  const Case cases[] = {
      {"plain file of its own mode",
       [&](const Scene& s) {
         put(host(s), "10.0.0.7");
         // Mode 0640, unlike the 0600 a new file gets, so a write that swaps in a fresh file
         // without carrying the mode over shows up in the tree.
         fs::permissions(host(s), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       host},
      {"link to a file elsewhere", [](const Scene& s) { test::link_to_elsewhere(s, "host", "10.0.0.8"); },
       [](const Scene& s) { return s.elsewhere() / "host"; }},
      {"relative links, one to the next", [](const Scene& s) { test::relative_links(s, "host", "10.0.0.9"); },
       [](const Scene& s) { return s.elsewhere() / "real"; }},
      {"the folder a link to another", test::folder_link, [](const Scene& s) { return s.elsewhere() / "host"; }},
      {"link to nothing yet",
       [&](const Scene& s) {
         fs::create_directories(s.elsewhere());
         fs::create_directories(s.folder());
         fs::create_symlink(s.elsewhere() / "new", host(s));
       },
       [](const Scene& s) { return s.elsewhere() / "new"; }},
      {"loop of links", [](const Scene& s) { test::link_loop(s, "host"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    c.make(scene);
    auto expected = scene.tree();
    // The loop of links has a null target: there is no place for the value to land, so the write
    // must fail and the tree must stay as it was.
    EXPECT_EQ(write_setting("host", "192.168.1.99").ok(), c.target != nullptr);
    if (c.target) {
      const fs::path target = c.target(scene);
      expected[scene.name_of(target)] = test::written_entry(expected, scene.name_of(target), "192.168.1.99");
      EXPECT_EQ(read_setting("host"), "192.168.1.99");
    }
    EXPECT_EQ(scene.tree(), expected);  // the links as they were, no temporary file
  }
}

TEST_F(Settings, FailedReplaceLeavesNoTemporaryBehind) {
  // A non-empty folder in the key's place: neither the rename nor the
  // plain write can succeed.
  put(folder() / "host" / "inside", "x");
  EXPECT_EQ(write_setting("host", "10.0.0.9").error(),
            "Couldn't save the setting \u201chost\u201d in " + (folder() / "host").string() + ": Is a directory.");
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
  // The child reports through its exit status, since a failed expectation in it would not reach
  // the parent. It leaves by _exit so that the fixture's destructors do not run there and remove
  // the directory the parent still uses.
  if (child == 0) {
    // Making the mounts private comes before the bind mount, which could otherwise spread back to
    // the parent's namespace. Status 77 means the setup was not possible, and the parent turns it
    // into a skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir / "mounted").c_str(), (folder() / "host").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    const bool ok = write_setting("host", "10.0.0.9").ok() && read_setting("host") == "10.0.0.9" &&
                    names_in(folder()) == std::vector<std::string>{"host"};
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) LORVEY_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The mount point and this file are one and the same, so a write in place reaches it; a file
  // swapped in by rename would have left "old" here.
  EXPECT_EQ(slurp(dir / "mounted"), "10.0.0.9");  // written through the mount
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"host"});
}

// Saves that cannot be made, on disks that fail for real: the old bytes
// stay, no temporary file is left, and the sentence names the file and the
// system's reason. Where no temporary file can be made beside a writable
// file, the file is written in place once its new length is reserved.
TEST(SettingsWrite, FailuresLeaveTheOldBytesAndSayWhy) {
  // One block's worth of routines, and the edit that needs a second block.
  std::string old_routines;
  while (old_routines.size() < 4090 - 8) old_routines += "[PPPPPP]\n";
  old_routines += std::string(4090 - old_routines.size() - 1, 'P') + "\n";
  const std::string edited = old_routines + "[New routine]\n";
  ASSERT_EQ(old_routines.size(), 4090u);

  auto file = [](const Scene& s) { return s.folder() / "routines"; };
  auto full_folder = [&](const Scene& s) {
    // The routines are stored before the disk is filled, because they need a block of their own.
    ASSERT_TRUE(test::mount_tmpfs(s.folder(), 64 * 1024));
    put(file(s), old_routines);
    ASSERT_TRUE(test::fill_up(s.folder()));
  };
  // The folder can still be entered and listed, but no file can be created or renamed in it, which
  // rules out a temporary file beside the old one.
  auto read_only = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); };
  struct Case {
    const char* what;
    std::function<void(const Scene&)> make;
    std::function<fs::path(const Scene&)> at;  // the file the sentence names
    std::string reason;                        // empty: the edit lands
  };
  const Case cases[] = {
      {"a full disk", full_folder, file, "No space left on device"},
      {"a full disk and no file yet",
       [&](const Scene& s) {
         ASSERT_TRUE(test::mount_tmpfs(s.folder(), 64 * 1024));
         ASSERT_TRUE(test::fill_up(s.folder()));
       },
       file, "No space left on device"},
      {"a read-only file",
       [&](const Scene& s) {
         // The folder is writable, so a rename over the file would succeed. The save must fail all
         // the same: a file its owner made read-only is not replaced behind their back.
         put(file(s), old_routines);
         fs::permissions(file(s), fs::perms::owner_read);
       },
       file, "Permission denied"},
      {"a read-only file in a read-only folder",
       [&](const Scene& s) {
         put(file(s), old_routines);
         fs::permissions(file(s), fs::perms::owner_read);
         read_only(s.folder());
       },
       file, "Permission denied"},
      {"a read-only disk",
       [&](const Scene& s) {
         ASSERT_TRUE(test::mount_tmpfs(s.folder(), 64 * 1024));
         put(file(s), old_routines);
         ASSERT_EQ(::mount(nullptr, s.folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
       },
       file, "Read-only file system"},
      {"a read-only folder with a writable file",
       [&](const Scene& s) {
         // The one row where the edit lands: with no temporary file possible, the value is written
         // into the existing file, which keeps its mode.
         put(file(s), old_routines);
         read_only(s.folder());
       },
       file, ""},
      {"a read-only folder with a writable file on a full disk",
       [&](const Scene& s) {
         // Here the write in place needs a second block that is not there. Reserving the length
         // first makes it fail before the old bytes are touched.
         full_folder(s);
         read_only(s.folder());
       },
       file, "No space left on device"},
      {"a folder on a drive that went away",
       [&](const Scene& s) {
         const fs::path drive = s.elsewhere() / "drive", stick = s.elsewhere() / "stick";
         put(drive / "lorvey-remote" / "routines", old_routines);
         fs::create_directories(stick);
         ASSERT_EQ(::mount(drive.c_str(), stick.c_str(), nullptr, MS_BIND, nullptr), 0);
         fs::create_directories(s.folder().parent_path());
         fs::create_directory_symlink(stick / "lorvey-remote", s.folder());
         // Shows that the settings are reachable through the mount before it is taken away;
         // otherwise the row could pass for a setup that never worked.
         ASSERT_TRUE(read_setting("routines"));
         // From here on the settings folder is a link to nothing. The save must fail, and the tree
         // comparison shows that it did not build a fresh folder in the empty mount point.
         ASSERT_EQ(::umount2(stick.c_str(), MNT_DETACH), 0);
       },
       file, "No such file or directory"},
      {"a link to a file on a full disk",
       [&](const Scene& s) {
         // The sentence must name the link's target, the file on the disk that is full, not the
         // link in the settings folder.
         const fs::path disk = s.elsewhere() / "disk";
         ASSERT_TRUE(test::mount_tmpfs(disk, 64 * 1024));
         put(disk / "routines", old_routines);
         ASSERT_TRUE(test::fill_up(disk));
         fs::create_directories(s.folder());
         fs::create_symlink(disk / "routines", file(s));
       },
       [](const Scene& s) { return s.elsewhere() / "disk" / "routines"; }, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = test::with_own_mounts([&] {
      Scene scene;
      c.make(scene);
      // A failed ASSERT inside make returns only from that function, so the row has to be stopped
      // here or it would go on with half a setup.
      if (::testing::Test::HasFatalFailure()) return;
      auto expected = scene.tree();
      Result<void> saved;
      {
        test::FilePermissionsBind bind;
        ASSERT_TRUE(bind.ok());
        saved = write(setting::ROUTINES, edited);
      }
      if (c.reason.empty()) {
        EXPECT_TRUE(saved.ok()) << saved.error();
        const std::string name = scene.name_of(c.at(scene));
        expected[name] = test::written_entry(expected, name, edited);
      } else {
        EXPECT_EQ(saved.error(), fmt::format("Couldn't save your routines in {}: {}.", c.at(scene).string(), c.reason));
      }
      EXPECT_EQ(scene.tree(), expected);  // no temporary file either
    });
    if (!why.empty()) LORVEY_SKIP() << why;
  }
}

// The window and a command-line run may write one key at the same moment;
// a reader must only ever see one whole value.
TEST_F(Settings, ConcurrentWritersNeverLeaveATornValue) {
  // The values differ in both letter and length, so a mixture or a cut-off value equals neither.
  // The long one is exactly the largest size a read accepts.
  const std::string a(64 * 1024, 'a');
  const std::string b(1024, 'b');
  // Stored before the threads start, so that the reader finds a whole value from its first look.
  EXPECT_TRUE(write_setting("routines", a).ok());
  std::atomic<bool> torn{false};
  std::atomic<int> writers{2};
  auto writer = [&](const std::string& value) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(write_setting("routines", value).ok());
    }
    --writers;
  };
  std::thread wa(writer, std::cref(a));
  std::thread wb(writer, std::cref(b));
  while (writers > 0) {
    const auto value = read_setting("routines");
    // A read that returns nothing differs from both values and counts as torn too, so a moment in
    // which the file is absent, empty or half written is also caught.
    if (value != a && value != b) torn = true;
  }
  wa.join();
  wb.join();
  EXPECT_FALSE(torn);
  const auto last = read_setting("routines");
  EXPECT_TRUE(last == a || last == b);
  // After 401 writes not one temporary file may remain, whichever writer finished last.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"routines"});
}

}  // namespace
}  // namespace lorvey
