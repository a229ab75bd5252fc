#include "platform/bus/folder_picker.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_file_chooser.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/scripted_program.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::FakeChooserScript;
using test::FakeFileChooser;
using test::PrivateBus;
using test::ScopedEnv;
using test::ScriptedProgram;

using Kind = PickedFolder::Kind;
constexpr std::string_view TITLE = "Choose a folder to share with the TV";

PickedFolder chosen(std::string path) { return {Kind::chosen, std::move(path)}; }
PickedFolder cancelled() { return {Kind::cancelled, {}}; }

// The bus is declared before bus_env because members are initialised in order and the variable
// needs the bus's address. Destruction runs in reverse, so the variable is dealt with while the
// bus still exists.
class FolderPickerTest : public ::testing::Test {
 protected:
  PrivateBus bus;
  ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(FolderPickerTest, PortalAnswersBecomeFolderOrCancel) {
  // Only a local absolute path counts as chosen. The file URI is percent-decoded, so %C3%BC
  // becomes the two UTF-8 bytes of one letter and %231 becomes "#1". A remote URI, another ending
  // or a portal that leaves the bus while its dialog is open all count as cancelled, so no second
  // dialog follows.
  struct Case {
    const char* name;
    FakeChooserScript script;
    PickedFolder expected;
  };
  const Case cases[] = {
      {"folder", {"folder", "/home/ann/My Videos"}, chosen("/home/ann/My Videos")},
      {"escaped uri", {"uri", "file:///srv/M%C3%BCsik%231"}, chosen("/srv/M\xC3\xBCsik#1")},
      {"not a local folder", {"uri", "smb://nas/media"}, cancelled()},
      {"cancelled", {"cancel"}, cancelled()},
      {"ended otherwise", {"other"}, cancelled()},
      // Such a portal can only be followed once its reply names the path.
      {"request path of its own", {"folder", "/media/usb", true, 300ms}, chosen("/media/usb")},
      {"portal gone mid-dialog", {"vanish"}, cancelled()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileChooser portal(bus.address(), c.script);
    EXPECT_EQ(pick_folder_with_portal(TITLE), c.expected);
    const auto call = portal.next_call();
    ASSERT_TRUE(call);
    // A folder picker with our title, no owner window, not modal.
    EXPECT_TRUE(call->starts_with(
        "Choose a folder to share with the TV directory=true modal=false multiple=false token=lorvey_folder_"))
        << *call;
    EXPECT_TRUE(call->ends_with(" parent=[]")) << *call;
  }
}

// Both calls use the same title and options, so the token is what must make the recorded calls
// differ. A portal derives the request's object path from it, and a repeated token could mix up
// two answers.
TEST_F(FolderPickerTest, EachRequestHasItsOwnToken) {
  FakeFileChooser portal(bus.address(), {"cancel"});
  (void)pick_folder_with_portal(TITLE);
  (void)pick_folder_with_portal(TITLE);
  const auto first = portal.next_call();
  const auto second = portal.next_call();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(FolderPickerTest, ZenityStandsInWhenThePortalRefusesOrIsMissing) {
  ScriptedProgram zenity("zenity", "/home/ann/Music\n");
  // The scripted directory comes first, so its zenity is found before one installed in /usr/bin.
  ScopedEnv path("PATH", zenity.dir().string() + ":/usr/bin:/bin");
  {
    FakeFileChooser portal(bus.address(), {"refuse"});
    // Asked directly, the portal helper reports the refusal as no value and does not start zenity
    // itself.
    EXPECT_EQ(pick_folder_with_portal(TITLE), std::nullopt);
    EXPECT_EQ(pick_folder(TITLE), chosen("/home/ann/Music"));
  }
  EXPECT_EQ(pick_folder(TITLE), chosen("/home/ann/Music"));  // nobody owns the portal's name
  {
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_EQ(pick_folder(TITLE), chosen("/home/ann/Music"));
  }
  const std::vector<std::string> argv = {"--file-selection", "--directory",
                                         "--title=Choose a folder to share with the TV"};
  // Three runs are expected, one for each pick_folder call: portal refusing, portal absent and bus
  // unreachable. The direct portal call adds none.
  EXPECT_EQ(zenity.calls(), (std::vector<std::vector<std::string>>{argv, argv, argv}));
}

TEST(FolderPickerZenity, ExitAndOutputDecide) {
  // Exit code 0 and an absolute path are both required. Exactly one trailing line feed is removed,
  // so "/tmp/a\nb\n" gives "/tmp/a\nb" and a trailing blank survives, as both are legal in file
  // names. Output that comes with a failing exit code is ignored.
  struct Case {
    const char* name;
    std::string output;
    int exit_code;
    PickedFolder expected;
  };
  const Case cases[] = {
      {"chosen", "/home/ann/Videos\n", 0, chosen("/home/ann/Videos")},
      {"trailing blank kept", "/home/ann/Videos \n", 0, chosen("/home/ann/Videos ")},
      {"line feed inside the name", "/tmp/a\nb\n", 0, chosen("/tmp/a\nb")},
      {"cancel", "", 1, cancelled()},
      {"nothing printed", "", 0, cancelled()},
      {"relative path", "Videos\n", 0, cancelled()},
      {"error exit with output", "/home/ann\n", 255, cancelled()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProgram zenity("zenity", c.output, c.exit_code);
    ScopedEnv path("PATH", zenity.dir().string() + ":/usr/bin:/bin");
    EXPECT_EQ(pick_folder_with_zenity(TITLE), c.expected);
  }
}

TEST(FolderPickerNone, NeitherPortalNorZenityIsUnavailable) {
  test::TempDir empty;
  // PATH holds just an empty directory, so an installed zenity cannot be found and no dialog
  // appears on the machine running the test.
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_EQ(pick_folder_with_zenity(TITLE), std::nullopt);
  EXPECT_EQ(pick_folder(TITLE), (PickedFolder{Kind::unavailable, {}}));
}

}  // namespace
}  // namespace lorvey
