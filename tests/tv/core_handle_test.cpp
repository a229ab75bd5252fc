/*
 * Covers the operations that act on the running core: queueing commands for the connected TV,
 * opening or closing the window, the sleep timer, the status line and repaints. They read or
 * change the shared state, then put a request on a queue or notify the open window. No command is
 * carried out here; the tests take it from the queue and look at it. Time comes from the core's
 * own clock, which the tests move by hand, so no timer test has to wait.
 */
#include "tv/core_handle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::TestCore;

// Takes the oldest waiting command without blocking; the result is empty when nothing is queued.
std::optional<Command> queued(TestCore& core) {
  auto got = core.parts.commands.try_recv();
  return got.value;
}

// Every command names a host, so with no device set the operations return quietly and queue
// nothing, even for a routine that has steps.
TEST(CoreHandle, OperationsSendNothingWithoutATv) {
  TestCore core;
  press_key(core.handle(), "Home");
  run_routine(core.handle(), {step::Key{"PowerOn"}, step::Wait{5}});
  open_media_player(core.handle());
  EXPECT_EQ(core.parts.commands.try_recv().status, RecvStatus::empty);
}

TEST(CoreHandle, OperationsAddressTheConnectedTv) {
  TestCore core;
  core.set_device(test::tv_at("192.168.1.50"));

  press_key(core.handle(), "Home");
  auto key = queued(core);
  ASSERT_TRUE(key && std::holds_alternative<cmd::Key>(*key));
  EXPECT_EQ(std::get<cmd::Key>(*key).key, "Home");
  EXPECT_EQ(std::get<cmd::Key>(*key).host, "192.168.1.50");

  const std::vector<RoutineStep> steps{step::Key{"PowerOn"}, step::Launch{"12", "Netflix"}, step::Wait{5}};
  // A clone is handed over so that steps remains here to compare with what was queued.
  run_routine(core.handle(), clone_routine_steps(steps));
  auto routine = queued(core);
  ASSERT_TRUE(routine && std::holds_alternative<cmd::RunRoutine>(*routine));
  EXPECT_EQ(std::get<cmd::RunRoutine>(*routine).host, "192.168.1.50");
  EXPECT_EQ(std::get<cmd::RunRoutine>(*routine).steps, steps);
  EXPECT_TRUE(clone_routine_steps({}).empty());
}

// Only a definite no holds the launch back. Unknown still sends, because a channel list that could
// not be read does not prove that the player is missing.
TEST(CoreHandle, OpenMediaPlayerUnlessTheTvLacksIt) {
  const struct {
    MediaPlayer installed;
    bool sends;
  } cases[] = {{MediaPlayer::unknown, true}, {MediaPlayer::yes, true}, {MediaPlayer::no, false}};
  for (const auto& c : cases) {
    TestCore core;
    core.set_device(test::tv_at("10.0.0.7"));
    core.shared().lock()->media_player_installed = c.installed;
    open_media_player(core.handle());
    auto sent = queued(core);
    ASSERT_EQ(sent.has_value(), c.sends) << static_cast<int>(c.installed);
    if (!sent) continue;
    const auto* launch = std::get_if<cmd::Launch>(&*sent);
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->host, "10.0.0.7");
    EXPECT_EQ(launch->app_id, "2213");
  }
}

// Which way it goes depends on whether a window is registered in the shared state. With one open
// it is told to close and no request is queued, so a toggle never does both.
TEST(CoreHandle, ToggleWindowClosesTheOpenOneOrAsksForANewOne) {
  TestCore core;
  toggle_window(core.handle());
  EXPECT_EQ(core.parts.window_rx.try_recv().value, WindowRequest::open);

  auto window = core.open_window();
  toggle_window(core.handle());
  EXPECT_EQ(window->closes, 1);
  EXPECT_EQ(core.parts.window_rx.try_recv().status, RecvStatus::empty);
}

// The time left is first cut to whole seconds and then rounded up to minutes: 60900 ms becomes 60
// s and gives 1, 61 s gives 2, and 999 ms becomes 0 s and gives 0. A deadline already passed also
// gives 0, which differs from the empty result when no timer is set.
TEST(CoreHandle, SleepMinutesLeftRoundsUp) {
  const struct {
    std::chrono::milliseconds left;
    std::uint64_t minutes;
  } cases[] = {
      {59s, 1}, {60s, 1}, {61s, 2}, {60900ms, 1}, {999ms, 0}, {0s, 0}, {-5s, 0}, {90min, 90}, {5399s, 90},
  };
  for (const auto& c : cases) {
    TestCore core;
    core.shared().lock()->sleep_timer = SleepTimer{core.clock->now() + c.left, 1};
    EXPECT_EQ(sleep_minutes_left(core.shared()), c.minutes) << c.left.count() << " ms";
  }
  TestCore none;
  EXPECT_EQ(sleep_minutes_left(none.shared()), std::nullopt);
}

TEST(CoreHandle, SetSleepTimerStoresOrCancelsAndTellsTrayAndWindow) {
  TestCore core;
  auto window = core.open_window();

  // Lowered first because the flag is global. The exchanges below read it and lower it again, so
  // setting and cancelling are each shown to raise it.
  tray_menu_stale = false;
  set_sleep_timer(core.shared(), 30);
  {
    auto state = core.shared().lock();
    ASSERT_TRUE(state->sleep_timer);
    EXPECT_EQ(state->sleep_timer->minutes, 30u);
    EXPECT_EQ(state->sleep_timer->deadline, core.clock->now() + 30min);
  }
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_EQ(window->repaints, 1);
  // 30 minutes were set and 10 have gone by, which leaves 20.
  core.clock->advance(10min);
  EXPECT_EQ(sleep_minutes_left(core.shared()), 20u);

  set_sleep_timer(core.shared(), std::nullopt);
  EXPECT_FALSE(core.shared().lock()->sleep_timer);
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_EQ(window->repaints, 2);
}

// The order of precedence matters: no device comes first, then trouble with the link, and only
// then what is playing. A volume-only TV is reported as such even when it answers. A play state
// outside the named values reads as Paused.
TEST(CoreHandle, StatusLine) {
  const struct {
    bool connected;
    std::optional<PlayState> state;
    const char* line;
    // Rows that leave this out get a default link, under which the line depends on the device and
    // the play state alone.
    TvLink link = {};
  } cases[] = {
      {false, std::nullopt, "Not connected"},
      {true, std::nullopt, "Connected"},
      {true, PlayState::other, "Netflix"},
      {true, PlayState::playing, "Netflix \u00b7 Playing"},
      {true, PlayState::paused, "Netflix \u00b7 Paused"},
      {true, static_cast<PlayState>(7), "Netflix \u00b7 Paused"},
      {true, PlayState::playing, "10.0.0.7 \u00b7 not answering", {TvReach::silent}},
      {true, std::nullopt, "10.0.0.7 \u00b7 not answering", {TvReach::silent}},
      {false, std::nullopt, "Not connected", {TvReach::silent}},
      // What is known to play says nothing of a TV that errs.
      {true, PlayState::paused, "10.0.0.7 \u00b7 TV error (HTTP 500)", {TvReach::errs, 500}},
      // A TV that takes only volume says so, whatever it plays.
      {true, PlayState::playing, "10.0.0.7 \u00b7 volume only", {TvReach::refuses, 0, true}},
      {true, PlayState::playing, "10.0.0.7 \u00b7 volume only", {TvReach::answers, 0, true}},
  };
  for (const auto& c : cases) {
    TestCore core;
    if (c.connected) core.set_device(test::tv_at("10.0.0.7"));
    if (c.state) core.shared().lock()->now_playing = NowPlaying{"12", "Netflix", 5, 10, *c.state};
    core.shared().lock()->link = c.link;
    EXPECT_EQ(status_line(core.shared()), c.line);
  }
}

TEST(CoreHandle, RequestRepaintReachesOnlyAnOpenWindow) {
  TestCore core;
  request_repaint(core.shared());  // no window: nothing to do
  auto window = core.open_window();
  request_repaint(core.shared());
  EXPECT_EQ(window->repaints, 1);
  // Takes the window out of the shared state while the test keeps hold of it, so its count can
  // still be read and must not rise.
  core.shared().lock()->ui_context.reset();
  request_repaint(core.shared());
  EXPECT_EQ(window->repaints, 1);
}

TEST(CoreHandle, CloneDeviceInfoIsADeepCopy) {
  DeviceInfo device = test::tv_at("10.0.0.7");
  device.details = {{"Model", "Roku Ultra"}, {"Software", "11.5"}};
  device.mac = MacAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  DeviceInfo copy = clone_device_info(device);
  EXPECT_EQ(copy, device);
  // Changed in the original after copying: a copy that shared the details would show the new value
  // too.
  device.details[0].value = "changed";
  EXPECT_EQ(copy.details[0].value, "Roku Ultra");
}

}  // namespace
}  // namespace lorvey
