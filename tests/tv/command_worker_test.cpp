#include "tv/command_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_tv.h"
#include "support/hold.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/volume_tv.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::event_name;
using test::FakeTv;
using test::paths;
using test::repeated;
using test::operator+;
using test::Reply;
using test::status_text;
using test::TestCore;

// A command for the TV at the address it is given.
using MakeCommand = std::function<Command(const std::string& tv)>;
MakeCommand level_for(std::uint32_t level, bool from_tray = false) {
  return [=](const std::string& tv) -> Command { return cmd::SetVolume{level, tv, from_tray}; };
}
MakeCommand key_for(const char* key, bool from_tray = false) {
  return [=](const std::string& tv) -> Command { return cmd::Key{key, tv, from_tray}; };
}

// ---- the threads and the drop rule ----

TEST(CommandWorker, FailedKeyDropsTheKeysQueuedForTheSameTvOnly) {
  FakeTv a, b;
  a.on("POST", "/keypress/*", Reply::http(500));
  TestCore core;
  auto& tx = core.handle().command_tx;
  tx.send(cmd::Key{"Home", a.address()});
  for (const char* key : {"Up", "Down", "Left", "Right", "Select"}) tx.send(cmd::Key{key, a.address()});
  tx.send(cmd::Key{"Home", b.address()});
  tx.send(cmd::Launch{a.address(), "12"});
  core.start_worker();

  EXPECT_EQ(status_text(core.next_event()), a.address() + ": HTTP 500");
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_TRUE(core.no_event_within(200ms));
  EXPECT_EQ(paths(a), (std::vector<std::string>{"POST /keypress/Home", "POST /launch/12"}));
  EXPECT_EQ(paths(b), (std::vector<std::string>{"POST /keypress/Home"}));
}

TEST(CommandWorker, OnlyAFailedKeyDropsAndVolumeThreadCommandsSurviveTheDrop) {
  FakeTv a;
  a.on("POST", "/launch/*", Reply::http(500));
  TestCore core;
  auto& tx = core.handle().command_tx;
  tx.send(cmd::Launch{a.address(), "12"});  // fails, but is no key
  tx.send(cmd::Key{"Up", a.address()});
  tx.send(cmd::Key{"Lit_%61", "127.0.0.1:1"});  // nobody listens there
  tx.send(cmd::Key{"Lit_%62", "127.0.0.1:1"});  // dropped
  tx.send(cmd::RunRoutine{a.address(), {}});    // pulled by the drop, then passed on
  tx.send(cmd::Key{"Down", a.address()});
  core.start_worker();

  EXPECT_EQ(status_text(core.next_event()), a.address() + ": HTTP 500");
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_EQ(status_text(core.next_event()).rfind("127.0.0.1:1: ", 0), 0u);
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_TRUE(core.no_event_within(200ms));
  EXPECT_EQ(paths(a), (std::vector<std::string>{"POST /launch/12", "POST /keypress/Up", "POST /keypress/Down"}));
}

TEST(CommandWorker, SlowCommandsRunOnTheVolumeThreadWithoutHoldingUpKeys) {
  FakeTv tv;
  tv.on("POST", "/launch/slow", Reply::http(500).after(1500ms));
  TestCore core;
  core.handle().command_tx.send(cmd::RunRoutine{tv.address(), {step::Launch{"slow", "Slow"}}});
  core.handle().command_tx.send(cmd::Key{"Home", tv.address()});
  core.start_worker();

  EXPECT_STREQ(event_name(core.next_event()), "Done");                     // the key
  EXPECT_EQ(status_text(core.next_event()), tv.address() + ": HTTP 500");  // the routine
}

TEST(CommandWorker, RoutesByTag) {
  using enum CommandThread;
  const std::vector<std::pair<Command, CommandThread>> cases = {
      {cmd::Discover{}, searches},
      {cmd::Connect{}, keys},
      {cmd::Key{}, keys},
      {cmd::Text{}, keys},
      {cmd::Launch{}, keys},
      {cmd::LaunchContent{}, keys},
      {cmd::SearchOnTv{}, keys},
      {cmd::Wake{}, keys},
      {cmd::SetVolume{}, volume_and_routines},
      {cmd::RunRoutine{}, volume_and_routines},
  };
  for (const auto& [command, thread] : cases) EXPECT_EQ(thread_for(command), thread) << command.index();
}

TEST(CommandWorker, EndsWhenTheWindowIsGoneAndRepaintsAfterEachCommand) {
  FakeTv tv;
  TestCore core;
  auto window = core.open_window();
  core.start_worker();
  core.handle().command_tx.send(cmd::Key{"Home", tv.address()});
  core.next_event();
  EXPECT_TRUE(tv.wait_for("POST", "/keypress/Home", 1));
  // The repaint follows the event send.
  for (int i = 0; i < 500 && window->repaints == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(window->repaints, 1);

  core.parts.event_rx.reset();
  core.handle().command_tx.send(cmd::Key{"Up", tv.address()});
  EXPECT_TRUE(tv.wait_for("POST", "/keypress/Up", 1));
  // The worker gives up its receiver once its event finds nobody.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    std::this_thread::sleep_for(2ms);
    refused = !core.handle().command_tx.send(cmd::Key{"Down", tv.address()});
  }
  EXPECT_TRUE(refused);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tv.count("POST", "/keypress/Down"), 0u);
}

// What a failed command's answer shows: a refusal by the connected TV, from
// any kind of command, makes it limited on every surface; the failure of an
// action taken from the tray goes to the tray to tell, not the window.
TEST(CommandWorker, AFailureIsMarkedWithWhatItSaysOfTheTv) {
  const struct {
    const char* name;
    int reply;  // 0: nobody listens
    bool from_tray, to_connected;
    bool limited;
  } cases[] = {
      {"a key refused", 403, false, true, true},
      {"a key refused from the tray", 403, true, true, true},
      {"a key answered 500", 500, false, true, false},
      {"a key nobody answers, from the tray", 0, true, true, false},
      {"another TV refusing", 403, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTv tv;
    if (c.reply) tv.on("POST", "/keypress/*", Reply::http(c.reply));
    const std::string host = c.reply ? tv.address() : "127.0.0.1:1";
    TestCore core;
    auto window = core.open_window();
    core.set_device(test::tv_at(c.to_connected ? host : "10.0.0.9"));
    core.shared().lock()->device->name = "Den";
    tray_menu_stale = false;
    core.handle().command_tx.send(cmd::Key{"Home", host, c.from_tray});
    core.start_worker();

    std::vector<std::string> kinds;
    std::optional<ev::Status> status;
    for (int i = 0; i < 3 && !status; ++i) {
      Event event = core.next_event();
      kinds.push_back(event_name(event));
      if (auto* s = std::get_if<ev::Status>(&event)) status = *s;
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(status->host, host);
    EXPECT_EQ(status->http_status, c.reply);
    EXPECT_EQ(status->from_tray, c.from_tray);
    // The window hears of a TV that turned limited first.
    const std::vector<std::string> expected =
        c.limited ? std::vector<std::string>{"Answering", "Status"} : std::vector<std::string>{"Status"};
    EXPECT_EQ(kinds, expected);
    auto state = core.shared().lock();
    EXPECT_EQ(state->link.limited, c.limited);
    if (c.from_tray) {
      ASSERT_EQ(state->tray_notices.size(), 1u);
      EXPECT_EQ(state->tray_notices[0], (TrayNotice{"Den", status->text}));
    } else {
      EXPECT_TRUE(state->tray_notices.empty());
    }
    EXPECT_EQ(tray_menu_stale.load(), c.limited || c.from_tray);
  }
}

// ---- a failed wake ----

TEST(CommandWorker, APowerKeyToAConnectedTvThatDoesNotAnswerWakesItAndAFailedWakeDrops) {
  test::NetNs lan;  // Wake-on-LAN broadcasts stay in here
  if (!lan.ok()) LORVEY_SKIP() << lan.error();
  auto inside = lan.enter();
  ASSERT_TRUE(inside.ok());

  FakeTv tv;
  tv.on("POST", "/keypress/*", Reply::http(503));
  tv.on("GET", "/query/device-info", Reply::reset());  // no answer at all
  TestCore core;
  DeviceInfo device = test::tv_at(tv.address());
  device.mac = MacAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  core.set_device(device);
  core.handle().command_tx.send(cmd::Key{"PowerOn", tv.address()});
  core.handle().command_tx.send(cmd::Key{"Home", tv.address()});
  core.handle().command_tx.send(cmd::Launch{tv.address(), "12"});
  core.start_worker();

  Event event = core.next_event();
  if (std::holds_alternative<ev::Waking>(event)) event = core.next_event();
  ASSERT_TRUE(std::holds_alternative<ev::Status>(event)) << event_name(event);
  EXPECT_NE(status_text(event), tv.address() + ": HTTP 503") << "the wake's answer, not the key's";
  EXPECT_STREQ(event_name(core.next_event()), "Done");
  EXPECT_GE(tv.count("GET", "/query/device-info"), 1u);
  EXPECT_EQ(tv.count("POST", "/keypress/Home"), 0u);
  EXPECT_EQ(tv.count("POST", "/launch/12"), 1u);
}

// ---- volume levels and keys ----

// A level takes the place of every level, VolumeUp and VolumeDown of its
// TV asked for before it, waiting or walking: queued while nothing runs,
// or while a walk from 20 to 90 is held at its third press. A key
// after the last level comes after it; a mute keeps its place, and the
// walk that follows it unmutes, as its presses do. Every surface hears one
// answer for what merged.
TEST(CommandWorker, VolumeLevelsForATvWaitAsOneAndKeysStaySteps) {
  const MakeCommand up = key_for("VolumeUp"), down = key_for("VolumeDown"), mute = key_for("VolumeMute");
  const struct {
    const char* what;
    bool during_walk;
    std::vector<MakeCommand> asked;
    std::uint32_t volume;
    std::size_t presses;
    std::size_t answers;
    std::vector<std::string> keys = {};  // the TV's key presses after the held one, where the order counts
    bool muted = false;
  } cases[] = {
      {"levels while nothing runs", false, {level_for(40), level_for(70), level_for(30)}, 30, 10, 1},
      {"volume keys while nothing runs: a press each", false, {up, up, up}, 23, 3, 3},
      {"a key between two levels while nothing runs", false, {level_for(40), up, level_for(30), down}, 29, 11, 2},
      {"a newer level", true, {level_for(40)}, 40, 20, 1},
      {"a key between two levels", true, {up, level_for(40)}, 40, 20, 1},
      {"steps between levels", true, {up, down, level_for(70), up, down, up, level_for(40)}, 40, 20, 1},
      {"a key after the last level", true, {level_for(40), up}, 41, 21, 2},
      {"a mute between two levels", true, {mute, level_for(40)}, 40, 20, 2,
       std::vector<std::string>{"VolumeMute"} + repeated("VolumeUp", 17)},
      {"a mute after the last level", true, {level_for(40), mute}, 40, 20, 2,
       repeated("VolumeUp", 17) + std::vector<std::string>{"VolumeMute"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::VolumeTv tv(20);
    TestCore core;
    auto& tx = core.handle().command_tx;
    if (c.during_walk) {
      core.start_worker();
      tv.hold_at(3);
      tx.send(cmd::SetVolume{90, tv.address()});
      ASSERT_TRUE(tv.wait_held());
    }
    for (const MakeCommand& make : c.asked) tx.send(make(tv.address()));
    if (c.during_walk) {
      // Once Home is pressed, the keys thread has passed on all before it.
      tx.send(cmd::Key{"Home", tv.address()});
      EXPECT_TRUE(tv.tv.wait_for("POST", "/keypress/Home", 1));
      EXPECT_STREQ(event_name(core.next_event("Home's answer")), "Done");
      tv.release();
    } else {
      core.start_worker();
    }
    for (std::size_t i = 0; i < c.answers; ++i) EXPECT_STREQ(event_name(core.next_event("an answer")), "Done") << i;
    EXPECT_TRUE(core.no_event_within(200ms)) << "only one answer for what merged";
    EXPECT_EQ(tv.volume(), c.volume);
    EXPECT_EQ(tv.presses(), c.presses);
    EXPECT_EQ(tv.muted(), c.muted);
    if (!c.keys.empty()) {
      std::vector<std::string> keys;
      for (const std::string& request : paths(tv.tv))
        if (request.starts_with("POST /keypress/Volume")) keys.push_back(request.substr(15));
      ASSERT_GE(keys.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(keys.begin() + 3, keys.end()), c.keys);
    }
  }
}

// Whoever asked for a request that a level took the place of hears what
// became of it: the tray tells the failure of a walk that replaced the
// tray's key or level, and the window shows it when it asked for either.
TEST(CommandWorker, ASupersededRequestsSurfaceHearsTheOutcome) {
  const struct {
    const char* what;
    MakeCommand first, second;
  } cases[] = {
      {"the tray's Volume Up, then the window's level", key_for("VolumeUp", true), level_for(40)},
      {"the window's level, then the tray's", level_for(30), level_for(40, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTv tv;
    tv.on("GET", "/query/audio-device", Reply::http(503));
    TestCore core;
    core.set_device(test::tv_at(tv.address()));
    core.handle().command_tx.send(c.first(tv.address()));
    core.handle().command_tx.send(c.second(tv.address()));
    core.start_worker();
    const Event answer = core.next_event("the walk's answer");
    EXPECT_TRUE(core.no_event_within(200ms));
    ASSERT_TRUE(std::holds_alternative<ev::Status>(answer)) << event_name(answer);
    EXPECT_EQ(status_text(answer), tv.address() + ": HTTP 503");
    EXPECT_FALSE(std::get<ev::Status>(answer).from_tray) << "the window shows it";
    EXPECT_EQ(core.shared().lock()->tray_notices.size(), 1u) << "the tray tells it";
    EXPECT_EQ(tv.count("POST", "/keypress/VolumeUp"), 0u);
  }
}

// A volume key asked for while a walk for its TV is on its way is pressed
// after the walk, so the walk's correction does not undo it.
TEST(CommandWorker, AVolumeKeyAskedForDuringAWalkComesAfterIt) {
  const struct {
    const char* key;
    std::uint32_t end;
  } cases[] = {{"VolumeUp", 41}, {"VolumeDown", 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    test::VolumeTv tv(20);
    TestCore core;
    auto& tx = core.handle().command_tx;
    tv.hold_at(5);
    core.start_worker();
    tx.send(cmd::SetVolume{40, tv.address()});
    ASSERT_TRUE(tv.wait_held());
    tx.send(cmd::Key{c.key, tv.address()});
    // Pressed at once, and after the volume key has gone its way.
    tx.send(cmd::Key{"Home", tv.address()});
    EXPECT_TRUE(tv.tv.wait_for("POST", "/keypress/Home", 1));
    const Event home = core.next_event("Home's answer");
    tv.release();
    EXPECT_STREQ(event_name(home), "Done");
    EXPECT_STREQ(event_name(core.next_event("the walk's answer")), "Done");
    EXPECT_STREQ(event_name(core.next_event("the volume key's answer")), "Done");
    EXPECT_TRUE(core.no_event_within(200ms));
    EXPECT_EQ(tv.volume(), c.end);
    EXPECT_EQ(tv.presses(), 21u);
  }
}

// With nothing changing its TV's volume, a volume key goes out at once: a
// routine without a volume step running on the volume thread, and a walk
// for another TV queued behind it, do not hold it up.
TEST(CommandWorker, AVolumeKeyWithNoWalkForItsTvGoesAtOnce) {
  FakeTv tv;
  test::VolumeTv other(20);
  const test::Hold launch("the routine's launch");
  tv.on("POST", "/launch/12", [point = launch.point()](const test::Request&) {
    point();
    return Reply::ok();
  });
  TestCore core;
  auto& tx = core.handle().command_tx;
  core.start_worker();
  tx.send(cmd::RunRoutine{tv.address(), {step::Launch{"12", "Twelve"}}});
  tx.send(cmd::SetVolume{30, other.address()});
  ASSERT_TRUE(launch.wait_held());
  tx.send(cmd::Key{"VolumeUp", tv.address()});
  EXPECT_TRUE(tv.wait_for("POST", "/keypress/VolumeUp", 1));
  const Event key = core.next_event("the volume key's answer");
  launch.release();
  EXPECT_STREQ(event_name(key), "Done");
  EXPECT_STREQ(event_name(core.next_event("the routine's answer")), "Done");
  EXPECT_STREQ(event_name(core.next_event("the walk's answer")), "Done");
  EXPECT_EQ(other.volume(), 30u);
}

// A key or a routine asked for between two launches comes after the first
// and before the second, and each of them runs; a level takes the place of
// the one before it across them, the routine keeping its place.
TEST(CommandWorker, ACommandBetweenTwoLaunchesKeepsBothAndItsPlaceALevelReplacesAcrossIt) {
  test::VolumeTv tv(20);
  TestCore core;
  auto& tx = core.handle().command_tx;
  tx.send(cmd::SetVolume{30, tv.address()});
  tx.send(cmd::RunRoutine{tv.address(), {step::Key{"Home"}}});
  tx.send(cmd::SetVolume{40, tv.address()});
  tx.send(cmd::Launch{tv.address(), "12"});
  tx.send(cmd::Key{"Select", tv.address()});
  tx.send(cmd::Launch{tv.address(), "13"});
  tx.send(cmd::Launch{tv.address(), "14"});
  core.start_worker();
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(event_name(core.next_event("an answer")), "Done") << i;
  EXPECT_TRUE(core.no_event_within(200ms));
  std::vector<std::string> volume_thread, keys_thread;
  for (const auto& request : tv.tv.requests()) {
    const std::string path = request.path;
    if (path.rfind("/launch/", 0) == 0 || path == "/keypress/Select")
      keys_thread.push_back(path);
    else if (path != "/query/audio-device")
      volume_thread.push_back(path);
  }
  EXPECT_EQ(keys_thread, (std::vector<std::string>{"/launch/12", "/keypress/Select", "/launch/14"}));
  EXPECT_EQ(volume_thread, std::vector<std::string>{"/keypress/Home"} + repeated("/keypress/VolumeUp", 20));
  EXPECT_EQ(tv.volume(), 40u);
}

}  // namespace
}  // namespace lorvey
