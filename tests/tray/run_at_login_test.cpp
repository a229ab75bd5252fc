/*
 * Tests the text of the autostart entry and the switching on and off that writes, reads and
 * removes it. The first cases turn a path into an Exec value and back, with desktop_entry as the
 * writer and registered_program as the reader. The RunAtLoginHome cases work on a real file below
 * a temporary home. Reading can also write there: an entry whose program is gone is rewritten for
 * the running one, so those cases check the file's text after the read as well as its result. A
 * LoginPlace passed in stands for the entry's file and the lookup of the own path, to bring about
 * failures.
 */
#include "tray/run_at_login.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lorvey::autostart {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened reads as "", so comparing with an expected entry fails instead of
// throwing.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two layers of escaping meet here. Quoting the argument turns a"b into a\"b, then the escaping of
// string values doubles that backslash: a\\"b. A single backslash so ends up as four. A line feed
// or tab gets only the second layer, one backslash and a letter, and a percent sign is doubled
// because Exec uses it for field codes.
TEST(RunAtLogin, ExecArgumentEscaping) {
  struct Case {
    const char* path;
    const char* exec;  // as written in the file
  } cases[] = {
      {"/usr/bin/lorvey-remote", R"("/usr/bin/lorvey-remote")"},
      {"/opt/Lorvey Remote/lorvey remote", R"("/opt/Lorvey Remote/lorvey remote")"},
      {"/home/a\"b/x", R"("/home/a\\"b/x")"},
      {"/home/a\\b/x", R"("/home/a\\\\b/x")"},
      {"/home/$HOME/x", R"("/home/\\$HOME/x")"},
      {"/home/`id`/x", R"("/home/\\`id\\`/x")"},
      {"/home/it's;&|<>*?#()~/x", R"("/home/it's;&|<>*?#()~/x")"},
      {"/home/100%/x", R"("/home/100%%/x")"},
      {"/home/a\nb\tc/x", R"("/home/a\nb\tc/x")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
    // What a desktop reads back is the path itself.
    EXPECT_EQ(registered_program(desktop_entry(c.path)), c.path) << c.path;
  }
}

// --hidden stands outside the quotes, which is how registered_program can tell it from the path.
TEST(RunAtLogin, EntryText) {
  EXPECT_EQ(desktop_entry("/opt/lorvey remote/bin"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Lorvey Remote\n"
            "Exec=\"/opt/lorvey remote/bin\" --hidden\n"
            "Icon=io.github.mervale.LorveyRemote\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// The result is empty both when no Exec is found in the [Desktop Entry] group and when a key there
// turns the entry off, so a disabled entry reads like a missing one.
TEST(RunAtLogin, RegisteredProgramOfAnEntry) {
  struct Case {
    const char* name;
    const char* entry;
    std::optional<std::string> program;
  } cases[] = {
      {"quoted, with its argument", "[Desktop Entry]\nExec=\"/a b/prog\" --hidden\n", "/a b/prog"},
      {"unquoted keeps the arguments", "[Desktop Entry]\nExec=/usr/bin/prog --hidden\n", "/usr/bin/prog --hidden"},
      {"no closing quote: the rest", "[Desktop Entry]\nExec=\"/a b/prog --hidden\n", "/a b/prog --hidden"},
      {"blanks around the equals sign, CR LF", "[Desktop Entry]\r\nExec = \"/p\" --hidden \r\n", "/p"},
      {"the first Exec counts", "[Desktop Entry]\nExec=\"/one\"\nExec=\"/two\"\n", "/one"},
      {"\\s for a space", "[Desktop Entry]\nExec=/a\\sb\n", "/a b"},
      {"no Exec", "[Desktop Entry]\nName=Lorvey Remote\n", std::nullopt},
      {"Exec of another group", "[Desktop Action x]\nExec=\"/p\"\n[Desktop Entry]\nName=x\n", std::nullopt},
      {"comments and blank lines", "# Exec=\"/c\"\n\n[Desktop Entry]\n#Exec=\"/d\"\nExec=\"/e\"\n", "/e"},
      {"hidden", "[Desktop Entry]\nExec=\"/p\" --hidden\nHidden=true\n", std::nullopt},
      {"turned off in GNOME", "[Desktop Entry]\nExec=\"/p\"\nX-GNOME-Autostart-enabled=false\n", std::nullopt},
      {"not hidden", "[Desktop Entry]\nExec=\"/p\"\nHidden=false\n", "/p"},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(registered_program(c.entry), c.program) << c.name;
}

TEST(RunAtLogin, OwnProgramPathIsThisTestProgram) {
  auto own = own_program_path();
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, fs::canonical("/proc/self/exe").string());
}

TEST(RunAtLogin, EntryFileFollowsTheConfigFolder) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  EXPECT_EQ(autostart_file(), home.config() / "autostart" / "io.github.mervale.LorveyRemote.desktop");
  {
    // A relative XDG_CONFIG_HOME is ignored in favour of .config below HOME; with HOME unset as
    // well there is no place left, and the result is empty.
    test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(autostart_file(),
              dir.path() / "home" / ".config" / "autostart" / "io.github.mervale.LorveyRemote.desktop");
    test::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(autostart_file());
  }
}

// Turning it on and off through the user's own autostart folder (a
// temporary one) and this test program's own file.
class RunAtLoginHome : public ::testing::Test {
 protected:
  // The order of these members matters: home is built from dir, and entry from home, and members
  // are initialised in the order they are declared.
  test::TempDir dir;
  test::ScopedHome home{dir};
  fs::path entry = home.config() / "autostart" / "io.github.mervale.LorveyRemote.desktop";
  std::string own = own_program_path().value();

  void write_entry(const std::string& text) {
    fs::create_directories(entry.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read.
    std::ofstream(entry) << text;
  }
};

TEST_F(RunAtLoginHome, OnWritesTheEntryAndOffRemovesIt) {
  EXPECT_FALSE(read_run_at_login());
  ASSERT_TRUE(set_run_at_login(true));
  EXPECT_EQ(slurp(entry), desktop_entry(own));
  EXPECT_TRUE(read_run_at_login());
  // Nothing but the entry is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(set_run_at_login(true));  // again: replaced, still one file
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(set_run_at_login(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(read_run_at_login());
  // Already removed (outside the program, say): still done.
  EXPECT_TRUE(set_run_at_login(false));
}

TEST_F(RunAtLoginHome, EntryOfAnotherCopyIsLeftAlone) {
  const fs::path other = dir / "other copy" / "lorvey-remote";
  fs::create_directories(other.parent_path());
  // The file has no execute permission; that it exists is enough for the entry to be kept.
  std::ofstream(other) << "#!/bin/sh\n";
  const std::string text = desktop_entry(other.string());
  write_entry(text);
  EXPECT_FALSE(read_run_at_login());
  EXPECT_EQ(slurp(entry), text);
}

TEST_F(RunAtLoginHome, EntryOfAVanishedProgramIsTakenOver) {
  write_entry(desktop_entry((dir / "gone" / "lorvey-remote").string()));
  EXPECT_TRUE(read_run_at_login());
  EXPECT_EQ(slurp(entry), desktop_entry(own));

  // Unquoted, the arguments stay part of the path, which names no file.
  write_entry("[Desktop Entry]\nType=Application\nExec=" + own + " --hidden\n");
  EXPECT_TRUE(read_run_at_login());
  EXPECT_EQ(slurp(entry), desktop_entry(own));
}

TEST_F(RunAtLoginHome, LetterCaseMattersOnLinux) {
  std::string other_case = own;
  // ASCII letters only: /tmp/x becomes /TMP/X. The check below makes sure the path had a letter to
  // change.
  for (char& c : other_case) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  ASSERT_NE(other_case, own);
  write_entry(desktop_entry(other_case));
  EXPECT_TRUE(read_run_at_login());  // names no file: taken over
  EXPECT_EQ(slurp(entry), desktop_entry(own));
}

TEST_F(RunAtLoginHome, FailuresOfTheOwnPathAndOfTheFolder) {
  // The lookup's own error is passed on unchanged, and it comes before anything is written.
  LoginPlace lost{entry, [] { return Result<std::string>(fail("No such file or directory")); }};
  auto on = set_run_at_login(true, lost);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(entry));
  write_entry(desktop_entry("/somewhere/else"));
  EXPECT_TRUE(read_run_at_login(lost));  // not knowing itself, the program counts as registered

  // The byte 0xFF occurs in no valid UTF-8 text, so this path is refused with the general message
  // although the lookup itself succeeded.
  LoginPlace not_utf8{entry, [] { return Result<std::string>(std::string("/opt/\xff/prog")); }};
  EXPECT_EQ(set_run_at_login(true, not_utf8).error(), FAILURE);

  // The autostart folder cannot be made: a file is in its place.
  fs::remove_all(entry.parent_path());
  std::ofstream(entry.parent_path()) << "not a folder";
  EXPECT_EQ(set_run_at_login(true).error(), FAILURE);
  EXPECT_FALSE(read_run_at_login());
  EXPECT_TRUE(set_run_at_login(false));  // nothing there to remove
  fs::remove(entry.parent_path());

  // Nowhere to keep an entry at all.
  LoginPlace nowhere{std::nullopt, own_program_path};
  EXPECT_EQ(set_run_at_login(true, nowhere).error(), FAILURE);
  EXPECT_FALSE(read_run_at_login(nowhere));
  EXPECT_TRUE(set_run_at_login(false, nowhere));
}

// Runs `fn` on a thread of its own without the capabilities by which root
// ignores file modes, so a folder without write permission holds for root as
// well. Capabilities belong to a thread: the rest of the test keeps its own.
template <class F>
void as_if_not_root(F&& fn) {
  // An ASSERT that fails in here returns from the lambda alone: fn is then not run, and the caller
  // carries on after join.
  std::thread([&] {
    // Pid 0 means the calling thread. Version 3 splits the capabilities over two 32-bit halves,
    // hence the array.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &head, caps), 0);
    // Only the effective bits are cleared, which needs no privilege, so this works for an ordinary
    // user too. CAP_DAC_OVERRIDE is 1, so it is mask 2 in element 0.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      caps[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    ASSERT_EQ(::syscall(SYS_capset, &head, caps), 0);
    fn();
  }).join();
}

TEST_F(RunAtLoginHome, AnEntryThatCannotBeRemovedStillReadsOn) {
  ASSERT_TRUE(set_run_at_login(true));
  // Removing a file needs write permission on its folder, not on the file; 0500 still lets the
  // folder be listed and entered.
  ASSERT_EQ(::chmod(entry.parent_path().c_str(), 0500), 0);
  std::optional<Result<void>> off;
  as_if_not_root([&] { off = set_run_at_login(false); });
  ::chmod(entry.parent_path().c_str(), 0700);
  // Empty if the thread gave up before calling set_run_at_login. The folder's mode is restored
  // before these checks, as a failing ASSERT would leave the test with it still read-only.
  ASSERT_TRUE(off);
  ASSERT_FALSE(*off);
  EXPECT_EQ(off->error(), FAILURE);
  EXPECT_TRUE(read_run_at_login());
}

}  // namespace
}  // namespace lorvey::autostart
