/*
 * Checks how a volume is walked to a level by key presses: the level is read, the difference
 * pressed, and after a pause of 600 ms the level is read again and the rest pressed. The first two
 * tests run cmd::SetVolume through a TestCore and compare the requests the fake TV has recorded.
 * The last calls set_volume_level itself, so that it can answer the walk's questions about newer
 * levels. Pauses are taken from the core's clock, whose list of sleeps shows when the walk waited
 * and for how long.
 */
#include "tv/volume_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_tv.h"
#include "support/volume_tv.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using test::event_name;
using test::FakeTv;
using test::paths;
using test::repeated;
using test::Reply;
using test::status_text;
using test::TestCore;
using test::operator+;

// With the TV that drops presses, 25 to 30 asks for 5 presses; the second reading of 28 asks for 2
// more, and no third reading follows. The first round stops at 100 presses, so 150 to 0 leaves 50
// for the second.
TEST(VolumeWalk, PressesTheDifferenceTwice) {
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
    // The two readings are fixed beforehand and don't follow the presses, which lets a row play a
    // TV that drops or overshoots them.
    tv.on("GET", "/query/audio-device",
          std::vector<Reply>{Reply::ok(test::audio_xml(c.first)), Reply::ok(test::audio_xml(c.second))});
    TestCore core;
    EXPECT_STREQ(event_name(core.run(cmd::SetVolume{c.level, tv.address()})), "Done") << c.what;
    EXPECT_EQ(paths(tv), c.requests) << c.what;
    // The pause and the second reading come even when the first reading already equals the level.
    EXPECT_EQ(core.clock->sleeps(), std::vector<Clock::duration>{std::chrono::milliseconds(600)}) << c.what;
  }
}

TEST(VolumeWalk, Failures) {
  {
    FakeTv tv;  // no audio-device route: 404
    TestCore core;
    EXPECT_EQ(status_text(core.run(cmd::SetVolume{10, tv.address()})), tv.address() + ": HTTP 404");
    EXPECT_TRUE(core.clock->sleeps().empty());
  }
  {
    FakeTv tv;
    // A successful answer can still hold no usable level; this text then goes without the TV's
    // address.
    tv.on("GET", "/query/audio-device", Reply::ok("<audio-device><volume>5</volume></audio-device>"));
    TestCore core;
    EXPECT_EQ(status_text(core.run(cmd::SetVolume{10, tv.address()})), "no volume reported");
  }
  {
    FakeTv tv;
    tv.on("GET", "/query/audio-device", Reply::ok(test::audio_xml(10)));
    // The third of ten presses fails, which ends the walk at once: no fourth press and no second
    // reading.
    tv.on("POST", "/keypress/VolumeUp", std::vector<Reply>{Reply::ok(), Reply::ok(), Reply::http(500)});
    TestCore core;
    EXPECT_EQ(status_text(core.run(cmd::SetVolume{20, tv.address()})), tv.address() + ": HTTP 500");
    EXPECT_EQ(tv.count("POST", "/keypress/VolumeUp"), 3u);
    EXPECT_EQ(tv.count("GET", "/query/audio-device"), 1u);
  }
}

// A newer level stops a walk before its next press; once the levels rest
// (0.1 s without a newer one) the walk goes on toward the last from where
// its presses left the TV, with the pause and the correction of a walk.
// Told to end, it ends where it is, before another press, pause or read.
TEST(VolumeWalk, HeadsForANewerLevelOrEndsWhereItIs) {
  using std::chrono::milliseconds;
  const milliseconds rest(100), settle(600);
  const auto head_for = [](std::uint32_t level) { return NewerLevel{NewerLevel::Kind::head_for, level}; };
  const NewerLevel end{NewerLevel::Kind::end_here};
  // In the burst, 5 presses bring the TV from 20 to 25. Then 80, 10 and 50 are heard with a rest
  // after each, and the next question brings nothing newer. The walk goes from 25 to 50 in 25
  // presses, 30 in all, and never heads for 80 or 10.
  const struct {
    const char* what;
    std::uint32_t start, level;
    std::size_t at;                 // the TV's presses when the newer levels come
    std::vector<NewerLevel> heard;  // one answer a question from then on
    std::uint32_t volume;
    std::size_t presses;
    std::vector<Clock::duration> sleeps;
    // One reading at the start and one after the last pause; a walk told to end leaves out the
    // second. A level heard in the pause also puts that reading off, so it adds none.
    std::size_t reads = 2;
  } cases[] = {
      {"no newer level: as a single set", 20, 30, 0, {}, 30, 10, {settle}},
      {"one while pressing", 20, 90, 5, {head_for(30)}, 30, 10, {rest, settle}},
      {"a burst while pressing: its last", 20, 90, 5, {head_for(80), head_for(10), head_for(50)}, 50, 30,
       {rest, rest, rest, settle}},
      {"one in the pause", 20, 30, 10, {head_for(25)}, 25, 15, {settle, rest, settle}},
      {"where the TV is already", 20, 90, 5, {head_for(25)}, 25, 5, {rest, settle}},
      {"told to end while pressing", 20, 90, 5, {end}, 25, 5, {}, 1},
      {"told to end in the pause", 20, 30, 10, {end}, 30, 10, {settle}, 1},
      {"told to end while the levels rest", 20, 90, 5, {head_for(80), end}, 25, 5, {rest}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::VolumeTv tv(c.start);
    TestCore core;
    std::size_t given = 0;
    // Answers nothing newer until the TV has had its presses, then hands out one entry of heard
    // for each question, and nothing newer again once they are used up.
    const NewerLevels newer = [&] {
      if (tv.presses() < c.at || given == c.heard.size()) return NewerLevel{};
      return c.heard[given++];
    };
    // A walk that was told to end counts as a success too.
    EXPECT_TRUE(set_volume_level(tv.address(), c.level, *core.clock, newer).ok());
    EXPECT_EQ(tv.volume(), c.volume);
    EXPECT_EQ(tv.presses(), c.presses);
    EXPECT_EQ(core.clock->sleeps(), c.sleeps);
    EXPECT_EQ(tv.tv.count("GET", "/query/audio-device"), c.reads);
  }
}

}  // namespace
}  // namespace lorvey
