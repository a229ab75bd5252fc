#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_program.h"
#include "support/scoped_env.h"

namespace lorvey {
namespace {

using test::FakeProgram;
using test::ScopedEnv;

// What `report` wrote to a memory stream.
std::string report_to_string(std::string_view details) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&buf, &size);
  report_window_failure(details, err);
  // open_memstream brings buf and size up to date only on a flush or close, so the close has to
  // come before the copy. The buffer then belongs to the caller, hence the free.
  std::fclose(err);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

TEST(MessageBox, WindowFailureShowsTheDialogThenTheErrorLine) {
  FakeProgram zenity("zenity");
  ScopedEnv path("PATH", zenity.dir().string());
  const std::string details = "GLX: Failed to create context: GLXBadFBConfig";

  EXPECT_EQ(report_to_string(details), "Error: GLX: Failed to create context: GLXBadFBConfig\n");

  auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{
                          "--error",
                          "--no-markup",
                          "--title=Lorvey Remote couldn't open its window",
                          "--text=Lorvey Remote needs OpenGL 2.0 graphics to draw its window, and it "
                          "couldn't start them.\n\n"
                          "Updating your graphics driver (Mesa, or your graphics card maker's driver) "
                          "usually fixes this. Remote sessions and some virtual machines don't provide "
                          "OpenGL.\n\n"
                          "Details: GLX: Failed to create context: GLXBadFBConfig",
                      }));
}

TEST(MessageBox, DetailsAreDataNeverShellOrMarkup) {
  FakeProgram zenity("zenity");
  test::TempDir scratch;
  ScopedEnv path("PATH", zenity.dir().string());
  // A shell would run the touch and leave a file behind, and a markup parser would eat the tags
  // and turn &amp; into &. The text must arrive byte for byte and the file must not exist.
  const std::string details = "$(touch " + (scratch / "owned").string() + ") <b>&amp;</b> \"q\" `x`";

  ASSERT_TRUE(show_error_box("T", details));
  auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].at(3), "--text=" + details);
  EXPECT_FALSE(std::filesystem::exists(scratch / "owned"));
}

TEST(MessageBox, WithoutZenityTheErrorLineStillGoesOut) {
  test::TempDir empty;
  // With only an empty directory to search, zenity can't be found: the dialog reports false, yet
  // the line is still written.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(show_error_box("T", "x"));
  EXPECT_EQ(report_to_string("no GL"), "Error: no GL\n");
}

}  // namespace
}  // namespace lorvey
