#include "tv/command_worker.h"

#include <gtest/gtest.h>

#include <chrono>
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
using test::Reply;
using test::status_text;
using test::TestCore;

std::vector<std::string> paths(const FakeTv& tv) {
  std::vector<std::string> out;
  for (const auto& request : tv.requests()) out.push_back(request.method + " " + request.path);
  return out;
}

std::vector<std::string> repeated(const std::string& path, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), path);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Event run(TestCore& core, Command command) {
  return execute_command(core.handle(), std::move(command), core.parts.events);
}

// ---- the two threads and the drop rule ----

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

TEST(CommandWorker, OnlyAFailedKeyDropsAndSecondThreadCommandsSurviveTheDrop) {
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

TEST(CommandWorker, SlowCommandsRunOnTheSecondThreadWithoutHoldingUpKeys) {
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
      {cmd::Discover{}, search},  {cmd::Connect{}, first},       {cmd::Key{}, first},        {cmd::Text{}, first},
      {cmd::Launch{}, first},     {cmd::LaunchContent{}, first}, {cmd::SearchOnTv{}, first}, {cmd::Wake{}, first},
      {cmd::SetVolume{}, second}, {cmd::RunRoutine{}, second},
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

// ---- the wake path of a failed key ----

TEST(CommandWorker, FailedKeyTriesTheWakePathOnlyForAPowerKeyToTheConnectedTv) {
  const MacAddress mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const struct {
    const char* key;
    bool connected_here;
    bool with_mac;
    std::size_t device_queries;
    int device_status = 200;  // of the device query
  } cases[] = {
      {"Home", true, true, 0},     {"PowerOn", false, true, 0},
      {"PowerOn", true, false, 0}, {"PowerToggle", true, true, 1},  // the TV answers its device query: no wake
      {"PowerOn", true, true, 1},
      // Any status is an answer from an awake TV.
      {"PowerOn", true, true, 1, 403}, {"PowerToggle", true, true, 1, 500},
  };
  for (const auto& c : cases) {
    FakeTv tv;
    tv.on("POST", "/keypress/*", Reply::http(503));
    if (c.device_status == 200)
      tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
    else
      tv.on("GET", "/query/device-info", Reply::http(c.device_status));
    TestCore core;
    DeviceInfo device = test::tv_at(c.connected_here ? tv.address() : "127.0.0.1:1");
    if (c.with_mac) device.mac = mac;
    core.set_device(device);
    Event event = run(core, cmd::Key{c.key, tv.address()});
    EXPECT_EQ(status_text(event), tv.address() + ": HTTP 503") << c.key;
    EXPECT_EQ(tv.count("GET", "/query/device-info"), c.device_queries) << c.key;
  }
}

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

// ---- typed text and searches ----

TEST(CommandWorker, TextKeyNamesEscapeEveryByte) {
  const struct {
    const char* text;
    std::vector<std::string> keys;
  } cases[] = {
      {"a b", {"Lit_%61", "Lit_%20", "Lit_%62"}},
      {"Z9", {"Lit_%5A", "Lit_%39"}},
      {"\u00e9", {"Lit_%C3%A9"}},
      {"\u20ac\U0001F600", {"Lit_%E2%82%AC", "Lit_%F0%9F%98%80"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_key_names(c.text), c.keys) << c.text;
  // Stray bytes are typed one each rather than lost.
  EXPECT_EQ(text_key_names("\x80\xC3"), (std::vector<std::string>{"Lit_%80", "Lit_%C3"}));
}

TEST(CommandWorker, SearchPathEscapesEveryByte) {
  EXPECT_EQ(search_path("ab"), "/search/browse?keyword=%61%62");
  EXPECT_EQ(search_path("\u00e9 t"), "/search/browse?keyword=%C3%A9%20%74");
  EXPECT_EQ(search_path(""), "/search/browse?keyword=");
}

TEST(CommandWorker, TextSearchAndLaunchesReachTheTv) {
  FakeTv tv;
  TestCore core;
  const auto addr = tv.address();
  EXPECT_STREQ(event_name(run(core, cmd::Text{addr, "a \u00e9"})), "Done");
  EXPECT_STREQ(event_name(run(core, cmd::Text{addr, ""})), "Done");
  EXPECT_STREQ(event_name(run(core, cmd::SearchOnTv{addr, "\u00e9 b"})), "Done");
  EXPECT_STREQ(event_name(run(core, cmd::SearchOnTv{addr, ""})), "Done");
  EXPECT_STREQ(event_name(run(core, cmd::LaunchContent{addr, "dQw4w9WgXcQ"})), "Done");
  EXPECT_STREQ(event_name(run(core, cmd::Launch{addr, "12"})), "Done");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{
                           "POST /keypress/Lit_%61",
                           "POST /keypress/Lit_%20",
                           "POST /keypress/Lit_%C3%A9",
                           "POST /search/browse?keyword=%C3%A9%20%62",
                           "POST /search/browse?keyword=",
                           "POST /launch/837?contentId=dQw4w9WgXcQ&mediaType=movie",
                           "POST /launch/12",
                       }));
}

TEST(CommandWorker, TextStopsAtTheFirstFailedPress) {
  FakeTv tv;
  tv.on("POST", "/keypress/Lit_%62", Reply::http(404));
  tv.on("POST", "/search/*", Reply::http(403));
  TestCore core;
  EXPECT_EQ(status_text(run(core, cmd::Text{tv.address(), "abc"})), tv.address() + ": HTTP 404");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /keypress/Lit_%61", "POST /keypress/Lit_%62"}));
  EXPECT_EQ(status_text(run(core, cmd::SearchOnTv{tv.address(), "x"})),
            "TV refused the command. On the TV, set Settings > System > Advanced system settings > Control by "
            "mobile apps to Enabled.");
}

// ---- the volume walk ----

TEST(CommandWorker, VolumeWalkPressesTheDifferenceTwice) {
  const std::string audio = "GET /query/audio-device", up = "POST /keypress/VolumeUp",
                    down = "POST /keypress/VolumeDown";
  const struct {
    const char* what;
    unsigned first, second, level;
    std::vector<std::string> requests;
  } cases[] = {
      {"equal level", 30, 30, 30, {audio, audio}},
      {"all presses taken", 25, 30, 30, std::vector{audio} + repeated(up, 5) + std::vector{audio}},
      {"a TV that drops presses", 25, 28, 30,
       std::vector{audio} + repeated(up, 5) + std::vector{audio} + repeated(up, 2)},
      {"overshoot", 40, 28, 30, std::vector{audio} + repeated(down, 10) + std::vector{audio} + repeated(up, 2)},
      {"a difference above 100", 150, 50, 0,
       std::vector{audio} + repeated(down, 100) + std::vector{audio} + repeated(down, 50)},
  };
  for (const auto& c : cases) {
    FakeTv tv;
    tv.on("GET", "/query/audio-device",
          std::vector<Reply>{Reply::ok(test::audio_xml(c.first)), Reply::ok(test::audio_xml(c.second))});
    TestCore core;
    EXPECT_STREQ(event_name(run(core, cmd::SetVolume{c.level, tv.address()})), "Done") << c.what;
    EXPECT_EQ(paths(tv), c.requests) << c.what;
    EXPECT_EQ(core.clock->sleeps(), std::vector<Clock::duration>{std::chrono::milliseconds(600)}) << c.what;
  }
}

TEST(CommandWorker, VolumeWalkFailures) {
  {
    FakeTv tv;  // no audio-device route: 404
    TestCore core;
    EXPECT_EQ(status_text(run(core, cmd::SetVolume{10, tv.address()})), tv.address() + ": HTTP 404");
    EXPECT_TRUE(core.clock->sleeps().empty());
  }
  {
    FakeTv tv;
    tv.on("GET", "/query/audio-device", Reply::ok("<audio-device><volume>5</volume></audio-device>"));
    TestCore core;
    EXPECT_EQ(status_text(run(core, cmd::SetVolume{10, tv.address()})), "no volume reported");
  }
  {
    FakeTv tv;
    tv.on("GET", "/query/audio-device", Reply::ok(test::audio_xml(10)));
    tv.on("POST", "/keypress/VolumeUp", std::vector<Reply>{Reply::ok(), Reply::ok(), Reply::http(500)});
    TestCore core;
    EXPECT_EQ(status_text(run(core, cmd::SetVolume{20, tv.address()})), tv.address() + ": HTTP 500");
    EXPECT_EQ(tv.count("POST", "/keypress/VolumeUp"), 3u);
    EXPECT_EQ(tv.count("GET", "/query/audio-device"), 1u);
  }
}

// A newer level stops a walk before its next press; once the levels rest
// (0.1 s without a newer one) the walk goes on toward the last from where
// its presses left the TV, with the pause and the correction of a walk.
TEST(CommandWorker, VolumeWalkHeadsForANewerLevel) {
  using std::chrono::milliseconds;
  const milliseconds rest(100), settle(600);
  const struct {
    const char* what;
    std::uint32_t start, level;
    std::size_t at;                    // the TV's presses when the newer levels come
    std::vector<std::uint32_t> burst;  // one level a question from then on
    std::uint32_t end;
    std::size_t presses;
    std::vector<Clock::duration> sleeps;
  } cases[] = {
      {"no newer level: as a single set", 20, 30, 0, {}, 30, 10, {settle}},
      {"one while pressing", 20, 90, 5, {30}, 30, 10, {rest, settle}},
      {"a burst while pressing: its last", 20, 90, 5, {80, 10, 50}, 50, 30, {rest, rest, rest, settle}},
      {"one in the pause", 20, 30, 10, {25}, 25, 15, {settle, rest, settle}},
      {"where the TV is already", 20, 90, 5, {25}, 25, 5, {rest, settle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::VolumeTv tv(c.start);
    TestCore core;
    std::size_t given = 0;
    const NewerLevel newer = [&]() -> std::optional<std::uint32_t> {
      if (c.burst.empty() || tv.presses() < c.at || given == c.burst.size()) return std::nullopt;
      return c.burst[given++];
    };
    EXPECT_TRUE(set_volume_level(tv.address(), c.level, *core.clock, newer).ok());
    EXPECT_EQ(tv.volume(), c.end);
    EXPECT_EQ(tv.presses(), c.presses);
    EXPECT_EQ(core.clock->sleeps(), c.sleeps);
    EXPECT_EQ(tv.tv.count("GET", "/query/audio-device"), 2u);
  }
}

// Levels queued for a TV while nothing runs wait as one; a running walk
// heads for the newest; volume keys stay a press each.
TEST(CommandWorker, VolumeLevelsForATvWaitAsOneAndKeysStaySteps) {
  test::VolumeTv tv(20);
  TestCore core;
  auto& tx = core.handle().command_tx;
  for (std::uint32_t level : {40u, 70u, 30u}) tx.send(cmd::SetVolume{level, tv.address()});
  core.start_worker();
  EXPECT_STREQ(event_name(core.next_event("the levels' answer")), "Done");
  EXPECT_TRUE(core.no_event_within(200ms));
  EXPECT_EQ(tv.volume(), 30u);
  EXPECT_EQ(tv.presses(), 10u);

  // Held at its third press until a newer level is queued behind it: the
  // key sent after the level is pressed once the level has gone on to the
  // second thread.
  tv.hold_at(3);
  tx.send(cmd::SetVolume{90, tv.address()});
  ASSERT_TRUE(tv.wait_held());
  tx.send(cmd::SetVolume{40, tv.address()});
  tx.send(cmd::Key{"Home", tv.address()});
  EXPECT_TRUE(tv.tv.wait_for("POST", "/keypress/Home", 1));
  const Event key = core.next_event("the key's answer");  // taken while the walk is held, so it comes first
  tv.release();
  EXPECT_STREQ(event_name(key), "Done");
  EXPECT_STREQ(event_name(core.next_event("the walk's answer")), "Done");  // to 40 in the end
  EXPECT_TRUE(core.no_event_within(200ms));
  EXPECT_EQ(tv.volume(), 40u);
  EXPECT_EQ(tv.presses(), 20u);

  tv.before_press({});
  for (int i = 0; i < 3; ++i) tx.send(cmd::Key{"VolumeUp", tv.address()});
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(event_name(core.next_event("a volume key's answer")), "Done");
  EXPECT_EQ(tv.volume(), 43u);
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
// routine without a volume step running on the second thread, and a walk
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

// Nothing merges across another command: a key or a routine asked for
// between two levels or two launches comes after the first and before the
// second, and each of them runs.
TEST(CommandWorker, ACommandBetweenTwoOfAKindKeepsBothAndItsPlace) {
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
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(event_name(core.next_event()), "Done") << i;
  EXPECT_TRUE(core.no_event_within(200ms));
  std::vector<std::string> second, first;
  for (const auto& request : tv.tv.requests()) {
    const std::string path = request.path;
    if (path.rfind("/launch/", 0) == 0 || path == "/keypress/Select")
      first.push_back(path);
    else if (path != "/query/audio-device")
      second.push_back(path);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"/launch/12", "/keypress/Select", "/launch/14"}));
  EXPECT_EQ(second, repeated("/keypress/VolumeUp", 10) + std::vector<std::string>{"/keypress/Home"} +
                        repeated("/keypress/VolumeUp", 10));
  EXPECT_EQ(tv.volume(), 40u);
}

// ---- routines ----

TEST(CommandWorker, RoutineRunsItsStepsInOrderAndWaitsOnlyAfterPowerOn) {
  FakeTv tv;
  tv.on("GET", "/query/audio-device", Reply::ok(test::audio_xml(20)));
  TestCore core;
  const std::vector<RoutineStep> steps{step::Key{"PowerOn"}, step::Key{"PowerOff"}, step::Wait{5},
                                       step::Launch{"12", "Netflix"}, step::Volume{20}};
  EXPECT_STREQ(event_name(run(core, cmd::RunRoutine{tv.address(), steps})), "Done");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /keypress/PowerOn", "POST /keypress/PowerOff", "POST /launch/12",
                                                 "GET /query/audio-device", "GET /query/audio-device"}));
  EXPECT_EQ(core.clock->sleeps(), (std::vector<Clock::duration>{3s, 5s, 600ms}));

  core.clock->clear_sleeps();
  EXPECT_STREQ(event_name(run(core, cmd::RunRoutine{tv.address(), {}})), "Done");
  EXPECT_TRUE(core.clock->sleeps().empty());
}

TEST(CommandWorker, RoutineStopsAtTheFirstFailingStep) {
  FakeTv tv;
  tv.on("POST", "/launch/12", Reply::http(404));
  TestCore core;
  const std::vector<RoutineStep> steps{step::SleepTimer{30}, step::Launch{"12", "Netflix"}, step::Key{"Home"}};
  EXPECT_EQ(status_text(run(core, cmd::RunRoutine{tv.address(), steps})), tv.address() + ": HTTP 404");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /launch/12"}));
  // Steps already done stay done.
  auto state = core.shared().lock();
  ASSERT_TRUE(state->sleep_timer);
  EXPECT_EQ(state->sleep_timer->minutes, 30u);
}

TEST(CommandWorker, FailedPowerOnStepDoesNotWait) {
  FakeTv tv;
  tv.on("POST", "/keypress/PowerOn", Reply::http(500));
  TestCore core;
  EXPECT_EQ(status_text(run(core, cmd::RunRoutine{tv.address(), {step::Key{"PowerOn"}, step::Wait{9}}})),
            tv.address() + ": HTTP 500");
  EXPECT_TRUE(core.clock->sleeps().empty());
}

}  // namespace
}  // namespace lorvey
