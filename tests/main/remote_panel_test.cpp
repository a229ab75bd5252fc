/*
 * Checks the remote panel as a whole: its row sizes, which rows and menu items a device gets, and
 * the volume slider with its level text. The layout and shown-volume tests call plain functions
 * with tables of inputs. The others choose a TV, draw the panel, work it with the pointer and read
 * three results: widgets counted by name, commands drained from the channel, and the sleep timer
 * in the core's shared state. The slider tests follow a level from drag to release, and then until
 * the TV reports it or its time runs out.
 */
#include "main/remote_panel.h"

#include <gtest/gtest.h>

#include <limits>

#include "look/slider.h"
#include "remote_fixture.h"

namespace lorvey::test::remote {
namespace {

// As a deadline it stands for a drag in progress: it never passes, and a matching report does not
// end it either.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(RemoteLayout, RowSizesFollowTheWidth) {
  struct Row {
    float w;
    bool is_tv, find_remote;
    float top, pad, media_key, volume_key, volume_row;
    int channel_buttons;
    float channel_key;
  };
  // The expected sizes follow from the width and a gap of 8. At 300 wide, five media keys share
  // 300 - 4*8, 53.6 each, and four channel keys share 300 - 3*8, 69 each. Media keys stop growing
  // at 56, volume keys at 76. The pad is the width less 60, kept within 170 to 214, so 273 gives
  // 213. The top row does not shrink with the width.
  const Row rows[] = {
      {300, true, false, 244, 214, 53.6f, 76, 244, 4, 69},
      {274, true, false, 244, 214, 48.4f, 76, 244, 4, 62.5f},  // the pad's largest from 274 on
      {273, true, false, 244, 213, 48.2f, 76, 244, 4, 62.25f},
      {230, true, false, 244, 170, 39.6f, 71.33333f, 230, 4, 51.5f},
      {200, true, false, 244, 170, 33.6f, 61.33333f, 200, 4, 44},  // the smallest up to 230
      {340, false, false, 150, 214, 56, 0, 0, 0, 0},               // a player: two top keys
      {340, false, true, 150, 214, 56, 0, 0, 1, 76},               // just "More"
      {60, false, true, 150, 170, 5.6f, 0, 0, 1, 60},              // min(W, 76)
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.w);
    const RemoteLayout l = remote_layout(r.w, 8, r.is_tv, r.find_remote);
    EXPECT_FLOAT_EQ(l.top_row, r.top);
    EXPECT_FLOAT_EQ(l.pad_side, r.pad);
    // The expected sizes are rounded decimals, such as 71.33333 for 214 / 3, so these fields get
    // an absolute tolerance.
    EXPECT_NEAR(l.media_key, r.media_key, 1e-4);
    EXPECT_NEAR(l.volume_key, r.volume_key, 1e-4);
    EXPECT_NEAR(l.volume_row, r.volume_row, 1e-3);
    EXPECT_EQ(l.channel_buttons, r.channel_buttons);
    EXPECT_NEAR(l.channel_key, r.channel_key, 1e-4);
  }
}

TEST(ShownVolume, APendingLevelHoldsUntilReportedOrExpired) {
  struct Row {
    const char* name;
    std::optional<PendingVolume> pending;
    std::uint32_t reported;
    double now;
    std::uint32_t shown;
    bool still_pending;
  };
  // A pending level is a level and a deadline. The deadline itself still counts as in time: at 25
  // the set level holds, at 25.001 the reported one shows.
  const Row rows[] = {
      {"nothing pending", std::nullopt, 30, 5, 30, false},
      {"set, TV not there yet", PendingVolume{70, 25}, 30, 5, 70, true},
      {"TV reports the level", PendingVolume{70, 25}, 70, 5, 70, false},
      {"deadline passed", PendingVolume{70, 25}, 30, 25.001, 30, false},
      {"exactly at the deadline", PendingVolume{70, 25}, 30, 25, 70, true},
      {"dragging past the TV's level", PendingVolume{50, INF}, 50, 1e9, 50, true},
  };
  for (const Row& r : rows) {
    // shown_volume clears the pending level it is given once that is done, so it works on a copy
    // and the copy is checked afterwards.
    std::optional<PendingVolume> pending = r.pending;
    EXPECT_EQ(shown_volume(pending, r.reported, r.now), r.shown) << r.name;
    EXPECT_EQ(pending.has_value(), r.still_pending) << r.name;
  }
}

class Panel : public RemoteUi {
 protected:
  void draw_with(const DeviceInfo& tv) {
    choose(tv);
    show([](AppState& a) { draw_remote(a); });
  }
  int count(std::string_view name) { return h.probe().count(name); }
  // Opens the menu and picks one item. The step between the clicks draws the open menu, without
  // which the item could not be found. A failed ASSERT leaves only this helper, and the calling
  // test goes on.
  void click_menu(std::string_view menu, std::string_view item) {
    ASSERT_TRUE(h.click(menu)) << menu;
    h.step();
    ASSERT_TRUE(h.click(item)) << item;
    h.step();
  }
};

TEST_F(Panel, APlayerWithoutFindRemoteHasNoVolumeOrChannelRow) {
  // The last two arguments are is_tv and find_remote; with both false the panel keeps only the
  // controls a player has.
  draw_with(make_tv("10.0.0.5", "Stick", false, false));
  EXPECT_EQ(count("Back"), 1);
  EXPECT_EQ(count("Home"), 1);
  EXPECT_EQ(count("Power"), 0);
  EXPECT_EQ(count("dpad"), 1);
  EXPECT_EQ(count("PlayPause"), 1);
  EXPECT_EQ(count("VolumeUp"), 0);
  EXPECT_EQ(count("More"), 0);
  EXPECT_EQ(count("CH +"), 0);
}

TEST_F(Panel, FindRemoteAloneGivesOnlyMoreWithOnlyThatItem) {
  draw_with(make_tv("10.0.0.5", "Stick", false, true));
  EXPECT_EQ(count("Input"), 0);
  ASSERT_EQ(count("More"), 1);
  // The panel is wide enough here, so a lone "More" gets its full 76 instead of filling the row.
  EXPECT_FLOAT_EQ(h.probe().find("More")->rect.width(), 76);
  ASSERT_TRUE(h.click("More"));
  h.step();
  EXPECT_EQ(count("Find my Roku remote"), 1);
  EXPECT_EQ(count("Turn TV on"), 0);
  EXPECT_EQ(count("Turn off in 30 minutes"), 0);
  ASSERT_TRUE(h.click("Find my Roku remote"));
  EXPECT_EQ(commands(), std::vector<std::string>{"Key FindRemote @10.0.0.5"});
}

TEST_F(Panel, MenuItemsSendTheirKeys) {
  draw_with(make_tv("10.0.0.7"));
  struct Row {
    std::string_view menu, item, key;
  };
  const Row rows[] = {
      {"Input", "HDMI 1", "InputHDMI1"},
      {"Input", "HDMI 2", "InputHDMI2"},
      {"Input", "HDMI 3", "InputHDMI3"},
      {"Input", "HDMI 4", "InputHDMI4"},
      {"Input", "AV", "InputAV1"},
      {"Input", "Antenna TV", "InputTuner"},
      {"More", "Turn TV on", "PowerOn"},
      {"More", "Turn TV off", "PowerOff"},
      {"More", "Find my Roku remote", "FindRemote"},
  };
  for (const Row& r : rows) {
    click_menu(r.menu, r.item);
    // Draining after each item ties the command to that item, and the menu is opened afresh for
    // every row.
    EXPECT_EQ(commands(), std::vector<std::string>{fmt::format("Key {} @10.0.0.7", r.key)}) << r.item;
  }
}

TEST_F(Panel, SleepTimerRowsSetClearAndReplaceTheTimer) {
  draw_with(make_tv());
  // Copies the minutes out and lets go of the lock on return, so the frames that follow can take
  // it.
  auto minutes = [&]() -> std::optional<std::uint32_t> {
    auto state = core.handle.shared->lock();
    if (!state->sleep_timer) return std::nullopt;
    return state->sleep_timer->minutes;
  };
  h.click("More");
  h.step();
  EXPECT_EQ(count("Cancel sleep timer"), 0);
  h.click("Turn off in 60 minutes");
  EXPECT_EQ(minutes(), 60u);
  click_menu("More", "Turn off in 60 minutes");  // the selected row cancels
  EXPECT_EQ(minutes(), std::nullopt);
  click_menu("More", "Turn off in 60 minutes");
  click_menu("More", "Turn off in 30 minutes");  // another row replaces
  EXPECT_EQ(minutes(), 30u);
  click_menu("More", "Cancel sleep timer");
  EXPECT_EQ(minutes(), std::nullopt);
  // Setting and cancelling only changed the shared state; no command went to the TV.
  EXPECT_TRUE(commands().empty());
}

// A limited TV refuses the power keys the More menu sends and the one a
// sleep timer ends in; a timer set before the TV became limited can still
// be cancelled there.
TEST_F(Panel, ALimitedTvsMoreMenuOffersOnlyTheCancelOfARunningTimer) {
  DeviceInfo limited = make_tv("10.0.0.8");
  // Set before draw_with, since choose() copies the flag into the link and the device into the
  // core's state.
  limited.limited = true;
  draw_with(limited);
  ASSERT_TRUE(h.click("More"));
  h.step();
  EXPECT_EQ(count("Turn TV off"), 0) << "no timer: the menu is off";

  // Set straight in the shared state, standing for a timer from before the TV became limited; the
  // menu would not offer to start one.
  set_sleep_timer(*core.handle.shared, 30);
  h.step();
  click_menu("More", "Turn TV off");
  // Clicked without opening "More" again: a refused row leaves the menu open, so the next rows can
  // still be found.
  ASSERT_TRUE(h.click("Turn off in 60 minutes"));
  h.step();
  ASSERT_TRUE(h.click("Find my Roku remote"));
  h.step();
  EXPECT_TRUE(commands().empty());
  // Still 30, so the click on the 60 minute row did not replace the running timer.
  EXPECT_EQ(sleep_minutes_left(*core.handle.shared), std::optional<std::uint64_t>(30));
  ASSERT_TRUE(h.click("Cancel sleep timer"));
  h.step();
  EXPECT_EQ(sleep_minutes_left(*core.handle.shared), std::nullopt);
}

TEST_F(Panel, VolumeLevelTextAndNoSliderWithoutAudio) {
  draw_with(make_tv());
  EXPECT_EQ(count("slider"), 0);
  app.remote.audio = AudioState{30, false};
  h.step();
  EXPECT_EQ(count("Volume 30"), 1);
  EXPECT_EQ(count("slider"), 1);
  app.remote.audio = AudioState{30, true};
  h.step();
  EXPECT_EQ(count("Muted  \xC2\xB7  volume 30"), 1);
}

TEST_F(Panel, TheSliderSendsOnceOnReleaseAndTheLevelHoldsUntilReported) {
  // Audio state has to be there before drawing, because without it there is no slider to find.
  app.remote.audio = AudioState{30, false};
  draw_with(make_tv("10.0.0.9"));
  const ui::Rect rail = h.probe().find("slider")->rect;
  // Turns a level from 0 to 100 into a point on the rail, at half its height.
  auto x_of = [&](int v) { return ImVec2(slider_x_for(rail, v, 0, 100), rail.center().y); };

  h.move_mouse(x_of(30));
  h.step();
  h.mouse_down();
  h.step();
  for (int v : {40, 55, 70}) {
    h.move_mouse(x_of(v));
    h.step(2);  // the level text stands above the slider: it follows a frame later
    EXPECT_EQ(count(fmt::format("Volume {}", v)), 1);
  }
  EXPECT_TRUE(commands().empty());  // nothing while dragging
  h.mouse_up();
  h.step();
  EXPECT_EQ(commands(), std::vector<std::string>{"SetVolume 70 @10.0.0.9"});
  h.step();
  EXPECT_TRUE(commands().empty());

  // The TV still says 30: the set level shows for 20 s, then the TV's.
  h.advance(19.9);
  h.step();
  EXPECT_EQ(count("Volume 70"), 1);
  h.advance(0.2);
  h.step();
  EXPECT_EQ(count("Volume 30"), 1);
  // Drawing the expired level also cleared it, so a later frame cannot bring 70 back.
  EXPECT_FALSE(app.remote.pending_volume);
}

TEST_F(Panel, AReportedLevelEndsThePendingOneButNotDuringADrag) {
  app.remote.audio = AudioState{30, false};
  draw_with(make_tv("10.0.0.9"));
  const ui::Rect rail = h.probe().find("slider")->rect;
  auto x_of = [&](int v) { return ImVec2(slider_x_for(rail, v, 0, 100), rail.center().y); };
  h.move_mouse(x_of(30));
  h.step();
  h.mouse_down();
  h.step();
  h.move_mouse(x_of(50));
  h.step();
  // The report equals the pending level here, which would end it after a release. During a drag it
  // must survive, or the text would fall back to the TV's level under the pointer.
  app.remote.audio = AudioState{50, false};  // the TV passes through the dragged level
  h.step();
  h.move_mouse(x_of(60));
  h.step(2);
  EXPECT_EQ(count("Volume 60"), 1);
  h.mouse_up();
  h.step();
  EXPECT_EQ(commands(), std::vector<std::string>{"SetVolume 60 @10.0.0.9"});

  // The clock has not moved since the release, so it is the matching report, not the 20 s limit,
  // that ends the pending level. The 45 reported next therefore shows at once.
  app.remote.audio = AudioState{60, false};  // caught up: the pending level is done
  h.step();
  EXPECT_FALSE(app.remote.pending_volume);
  app.remote.audio = AudioState{45, false};
  h.step();
  EXPECT_EQ(count("Volume 45"), 1);
}

TEST_F(Panel, AClickOnTheRailIsOneSetVolume) {
  app.remote.audio = AudioState{30, false};
  draw_with(make_tv("10.0.0.9"));
  const ui::Rect rail = h.probe().find("slider")->rect;
  h.move_mouse(ImVec2(slider_x_for(rail, 80, 0, 100), rail.center().y));
  h.step();
  h.mouse_down();
  h.step();
  // The press alone sends nothing, even though the pointer went down far from the current level of
  // 30; the command waits for the release.
  EXPECT_TRUE(commands().empty());
  h.mouse_up();
  h.step();
  EXPECT_EQ(commands(), std::vector<std::string>{"SetVolume 80 @10.0.0.9"});
}

}  // namespace
}  // namespace lorvey::test::remote
