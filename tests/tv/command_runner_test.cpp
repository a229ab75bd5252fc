/*
 * Runs commands through a TestCore against a FakeTv and checks three things: the event that comes
 * back, the exact requests the TV got, and the sleeps noted by the core's clock. That clock
 * records the waits of a routine, so they can be compared as a list. Replies are set on the fake
 * TV before the command runs, and a request without one set is answered well enough for the
 * command to end in Done.
 */
#include "tv/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_tv.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::event_name;
using test::FakeTv;
using test::paths;
using test::Reply;
using test::status_text;
using test::TestCore;

// ---- the wake path of a failed key ----

TEST(CommandRunner, FailedKeyTriesTheWakePathOnlyForAPowerKeyToTheConnectedTv) {
  const MacAddress mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // Each row is a failing key with the number of device queries it should cause. A query needs
  // three things together: a power key, the key's TV being the connected one, and a known MAC
  // address.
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
    // The key press itself fails in each case, since only a failed key can lead to the wake path.
    tv.on("POST", "/keypress/*", Reply::http(503));
    if (c.device_status == 200)
      tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
    else
      tv.on("GET", "/query/device-info", Reply::http(c.device_status));
    TestCore core;
    // The second address is not the fake TV's, so the key then goes to a TV other than the
    // connected one.
    DeviceInfo device = test::tv_at(c.connected_here ? tv.address() : "127.0.0.1:1");
    if (c.with_mac) device.mac = mac;
    core.set_device(device);
    Event event = core.run(cmd::Key{c.key, tv.address()});
    // As the TV is awake, the error reported is that of the key, even where a device query was
    // made in between.
    EXPECT_EQ(status_text(event), tv.address() + ": HTTP 503") << c.key;
    EXPECT_EQ(tv.count("GET", "/query/device-info"), c.device_queries) << c.key;
  }
}

// ---- typed text and searches ----

TEST(CommandRunner, TextKeyNamesEscapeEveryByte) {
  // One key name is made per character, with its UTF-8 bytes escaped together: the euro sign gives
  // the single key Lit_%E2%82%AC, not three. Plain letters and digits are escaped too, so "a"
  // becomes %61.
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

TEST(CommandRunner, SearchPathEscapesEveryByte) {
  EXPECT_EQ(search_path("ab"), "/search/browse?keyword=%61%62");
  // A space becomes %20, not a plus sign, and the two bytes of the accented letter are escaped one
  // after the other.
  EXPECT_EQ(search_path("\u00e9 t"), "/search/browse?keyword=%C3%A9%20%74");
  EXPECT_EQ(search_path(""), "/search/browse?keyword=");
}

TEST(CommandRunner, TextSearchAndLaunchesReachTheTv) {
  FakeTv tv;
  TestCore core;
  const auto addr = tv.address();
  EXPECT_STREQ(event_name(core.run(cmd::Text{addr, "a \u00e9"})), "Done");
  // Empty text is a success with nothing to press, so it leaves no line in the list below.
  EXPECT_STREQ(event_name(core.run(cmd::Text{addr, ""})), "Done");
  EXPECT_STREQ(event_name(core.run(cmd::SearchOnTv{addr, "\u00e9 b"})), "Done");
  // Unlike empty text, an empty search is still sent, with an empty keyword.
  EXPECT_STREQ(event_name(core.run(cmd::SearchOnTv{addr, ""})), "Done");
  // The command names no app; the runner supplies the app number and the media type seen in the
  // expected path.
  EXPECT_STREQ(event_name(core.run(cmd::LaunchContent{addr, "dQw4w9WgXcQ"})), "Done");
  EXPECT_STREQ(event_name(core.run(cmd::Launch{addr, "12"})), "Done");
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

TEST(CommandRunner, TextStopsAtTheFirstFailedPress) {
  FakeTv tv;
  // 62 is the letter b, the second of "abc", so a is typed, b fails and c must not be sent.
  tv.on("POST", "/keypress/Lit_%62", Reply::http(404));
  tv.on("POST", "/search/*", Reply::http(403));
  TestCore core;
  EXPECT_EQ(status_text(core.run(cmd::Text{tv.address(), "abc"})), tv.address() + ": HTTP 404");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /keypress/Lit_%61", "POST /keypress/Lit_%62"}));
  // A 403 is told as advice on the TV's setting instead of the address and status number used for
  // the 404 above.
  EXPECT_EQ(status_text(core.run(cmd::SearchOnTv{tv.address(), "x"})),
            "TV refused the command. On the TV, set Settings > System > Advanced system settings > Control by "
            "mobile apps to Enabled.");
}

// ---- routines ----

TEST(CommandRunner, RoutineRunsItsStepsInOrderAndWaitsOnlyAfterPowerOn) {
  FakeTv tv;
  // The TV already reports level 20, which the volume step asks for, so that step only queries and
  // presses no key.
  tv.on("GET", "/query/audio-device", Reply::ok(test::audio_xml(20)));
  TestCore core;
  const std::vector<RoutineStep> steps{step::Key{"PowerOn"}, step::Key{"PowerOff"}, step::Wait{5},
                                       step::Launch{"12", "Netflix"}, step::Volume{20}};
  EXPECT_STREQ(event_name(core.run(cmd::RunRoutine{tv.address(), steps})), "Done");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /keypress/PowerOn", "POST /keypress/PowerOff", "POST /launch/12",
                                                 "GET /query/audio-device", "GET /query/audio-device"}));
  // 3 s follow PowerOn, 5 s are the Wait step, and 600 ms go with the volume step, which reads the
  // level twice. PowerOff and the launch add no wait.
  EXPECT_EQ(core.clock->sleeps(), (std::vector<Clock::duration>{3s, 5s, 600ms}));

  // Cleared so that the check below sees only the empty routine, which succeeds at once.
  core.clock->clear_sleeps();
  EXPECT_STREQ(event_name(core.run(cmd::RunRoutine{tv.address(), {}})), "Done");
  EXPECT_TRUE(core.clock->sleeps().empty());
}

TEST(CommandRunner, RoutineStopsAtTheFirstFailingStep) {
  FakeTv tv;
  tv.on("POST", "/launch/12", Reply::http(404));
  TestCore core;
  // The timer step sends nothing to the TV, the launch fails, and Home after it must not be
  // pressed.
  const std::vector<RoutineStep> steps{step::SleepTimer{30}, step::Launch{"12", "Netflix"}, step::Key{"Home"}};
  EXPECT_EQ(status_text(core.run(cmd::RunRoutine{tv.address(), steps})), tv.address() + ": HTTP 404");
  EXPECT_EQ(paths(tv), (std::vector<std::string>{"POST /launch/12"}));
  // Steps already done stay done.
  auto state = core.shared().lock();
  // The timer set by the first step is still there although the routine as a whole failed.
  ASSERT_TRUE(state->sleep_timer);
  EXPECT_EQ(state->sleep_timer->minutes, 30u);
}

TEST(CommandRunner, FailedPowerOnStepDoesNotWait) {
  FakeTv tv;
  tv.on("POST", "/keypress/PowerOn", Reply::http(500));
  TestCore core;
  EXPECT_EQ(status_text(core.run(cmd::RunRoutine{tv.address(), {step::Key{"PowerOn"}, step::Wait{9}}})),
            tv.address() + ": HTTP 500");
  // An empty list rules out both the pause that follows a successful PowerOn and the 9 seconds of
  // the Wait step.
  EXPECT_TRUE(core.clock->sleeps().empty());
}

}  // namespace
}  // namespace lorvey
