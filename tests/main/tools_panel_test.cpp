/*
 * Draws the tools panel in headless frames, clicks what it shows and checks what that leaves
 * behind in the app's state, the queued commands and the settings on disk. Changes a test makes to
 * the app reach the panel on the next frame, which click() draws before it presses. The last test
 * leaves the panel aside and takes a share snapshot straight from the core's shared state.
 */
#include "main/tools_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/panels.h"
#include "main/routines_section.h"
#include "tools_fixture.h"

namespace lorvey::test::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ToolsPanel : public ToolsUi {
 protected:
  // The first frame runs before any TV is chosen; the harness keeps the draw function and runs it
  // again on every step.
  void SetUp() override {
    show([](AppState& a) { draw_tools_panel(a); });
  }
};

TEST_F(ToolsPanel, LiveSwitchSavesItselfAndTakesTheBoxAsAlreadySent) {
  choose("192.168.1.20");
  app.remote.type_text = "hello";
  ASSERT_TRUE(click(LIVE_TYPING_LABEL));
  EXPECT_TRUE(app.remote.live_typing);
  EXPECT_EQ(setting_file("live"), "on");
  EXPECT_EQ(app.remote.live_sent_text, "hello");
  EXPECT_THAT(commands(), IsEmpty());  // nothing of hello goes out

  app.remote.type_text = "hello!";
  h.step();
  EXPECT_THAT(commands(), ElementsAre("Text [!] @192.168.1.20"));

  // Two different texts show that switching off also sets the sent text to the box's, here without
  // a TV.
  app.remote.live_sent_text = "stale";
  app.remote.type_text = "bye";
  app.connection.current_tv.reset();  // no TV: the box sends nothing and keeps its text
  h.step();
  ASSERT_TRUE(click(LIVE_TYPING_LABEL));
  EXPECT_FALSE(app.remote.live_typing);
  EXPECT_EQ(setting_file("live"), "off");
  EXPECT_EQ(app.remote.live_sent_text, "bye");
}

TEST_F(ToolsPanel, HoldsTheRoutinesSection) {
  choose("192.168.1.20");
  app.routines.list = {Routine{"Lights", {step::Key{"PowerOn"}}}};
  ASSERT_TRUE(click("Lights"));
  EXPECT_THAT(commands(), ElementsAre("RunRoutine 1 steps @192.168.1.20"));
  ASSERT_TRUE(click("Edit"));
  EXPECT_EQ(count(ADD_STEP_TEXT), 1);
}

TEST_F(ToolsPanel, ShareSnapshotCopiesWhatTheShareSectionShows) {
  auto advice = std::make_shared<const FirewallAdvice>(FirewallAdvice{"Allow the port", "Firewall", ""});
  {
    // The block ends the lock before choose(), which locks the same state again.
    auto state = core.handle.shared->lock();
    state->firewall_advice = advice;
    state->media_player_installed = MediaPlayer::no;
  }
  choose("192.168.1.20");
  const ShareSnapshot snapshot = take_share_snapshot(app);
  EXPECT_EQ(snapshot.share, nullptr);
  EXPECT_FALSE(snapshot.tv_last_request.has_value());  // nothing shared: nothing seen
  EXPECT_EQ(snapshot.firewall_advice, advice);
  EXPECT_EQ(snapshot.media_player_installed, MediaPlayer::no);
  EXPECT_EQ(advice.use_count(), 3);  // the state's, ours and the snapshot's
}

}  // namespace
}  // namespace lorvey::test::tools
