/*
 * Checks, from two tables, how a device, the last poll's result and the link's state combine into
 * one view, and what that view then accepts. The inputs are handed straight to tv_view, so no fake
 * server, clock or poller takes part and a row's outcome depends on its own values alone. The
 * first test compares the view's fields and key or command answers with each row; the second
 * builds three views once and asks takes_steps about each list of steps.
 */
#include "tv/tv_view.h"

#include <gtest/gtest.h>

#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

// The one view every surface reads: a TV that does not answer, errs or
// refuses to say never plays; one that does not answer or errs keeps only
// the name of its last app; a limited one takes volume keys alone.
TEST(TvView, WhatEachStateShowsAndTakes) {
  const NowPlaying netflix{"12", "Netflix", 5000, 90000, PlayState::playing};
  const NowPlaying paused{"12", "Netflix", 5000, 90000, PlayState::paused};
  const NowPlaying home{"", "Home", 0, 0, PlayState::other};
  // What is left of netflix once it moves to last_seen: id and name stay, while position 5000,
  // length 90000 and the playing state fall to 0, 0 and other.
  const NowPlaying seen{"12", "Netflix", 0, 0, PlayState::other};
  const struct {
    const char* name;
    // False leaves the device empty. That row still passes netflix as polled, so it proves an old
    // poll result is not shown without a device.
    bool connected;
    std::optional<NowPlaying> polled;
    TvLink link;
    TvStatus status;
    const char* words;
    // No row sets both. A refusing TV sets neither, even though netflix was polled.
    std::optional<NowPlaying> playing, last_seen;
    // Volume keys need just a device, whatever the link; play_pause also needs an app playing or
    // paused and a TV that is not limited.
    bool keys, volume_keys, commands, play_pause;
  } cases[] = {
      {"not connected", false, netflix, {}, TvStatus::not_connected, "", {}, {}, false, false, false, false},
      {"playing", true, netflix, {}, TvStatus::connected, "connected", netflix, {}, true, true, true, true},
      {"paused", true, paused, {}, TvStatus::connected, "connected", paused, {}, true, true, true, true},
      {"home", true, home, {}, TvStatus::connected, "connected", home, {}, true, true, true, false},
      {"nothing read yet", true, {}, {}, TvStatus::connected, "connected", {}, {}, true, true, true, false},
      {"limited by its device-info", true, netflix, {TvReach::answers, 0, true}, TvStatus::limited, "volume only",
       netflix, {}, false, true, false, false},
      {"refusing", true, netflix, {TvReach::refuses, 0, false}, TvStatus::limited, "volume only", {}, {}, false, true,
       false, false},
      {"refusing, limited", true, netflix, {TvReach::refuses, 0, true}, TvStatus::limited, "volume only", {}, {},
       false, true, false, false},
      {"answering 500", true, netflix, {TvReach::errs, 500, false}, TvStatus::erring, "TV error (HTTP 500)", {}, seen,
       true, true, true, false},
      {"answering 503, limited", true, netflix, {TvReach::errs, 503, true}, TvStatus::erring, "TV error (HTTP 503)",
       {}, seen, false, true, false, false},
      {"not answering", true, netflix, {TvReach::silent, 0, false}, TvStatus::not_answering, "not answering", {},
       seen, true, true, true, false},
      {"not answering, limited", true, netflix, {TvReach::silent, 0, true}, TvStatus::not_answering, "not answering",
       {}, seen, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DeviceInfo> device;
    if (c.connected) device = test::tv_at("10.0.0.7");
    const TvView view = tv_view(device, c.polled, c.link);
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(tv_state_words(view), c.words);
    EXPECT_EQ(view.playing, c.playing);
    EXPECT_EQ(view.last_seen, c.last_seen);
    // The paused and home rows have a playing value yet must not count as playing; testing the
    // optional first avoids reading an empty one.
    EXPECT_EQ(view.plays(), c.playing && c.playing->state == PlayState::playing);
    EXPECT_EQ(view.takes_key("Home"), c.keys);
    EXPECT_EQ(view.takes_key("PowerToggle"), c.keys);
    EXPECT_EQ(view.takes_key("VolumeMute"), c.volume_keys);
    EXPECT_EQ(view.takes_commands(), c.commands);
    EXPECT_EQ(view.can_play_pause(), c.play_pause);
  }
  // With nothing polled there is no app to name, so last_seen stays empty instead of holding a
  // blank entry.
  EXPECT_FALSE(tv_view(test::tv_at("10.0.0.7"), std::nullopt, TvLink{TvReach::silent}).last_seen);
}

// A routine is offered when the TV takes every step: a limited TV takes its
// volume and waits, nothing that ends in a key it refuses.
TEST(TvView, RoutinesByTheirSteps) {
  const TvView open = tv_view(test::tv_at("10.0.0.7"), std::nullopt, TvLink{});
  const TvView limited = tv_view(test::tv_at("10.0.0.7"), std::nullopt, TvLink{TvReach::answers, 0, true});
  const TvView none = tv_view(std::nullopt, std::nullopt, TvLink{});
  const struct {
    const char* name;
    // One refused step refuses the whole list: Volume 20 passes on a limited TV, but followed by
    // PowerOn it does not.
    std::vector<RoutineStep> steps;
    bool open, limited;
  } cases[] = {
      {"no steps", {}, true, true},
      {"volume and a wait", {step::Volume{20}, step::Wait{5}}, true, true},
      {"a power key", {step::Volume{20}, step::Key{"PowerOn"}}, true, false},
      {"a channel", {step::Launch{"12", "Netflix"}}, true, false},
      {"a sleep timer", {step::SleepTimer{30}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takes_steps(open, c.steps), c.open) << c.name;
    EXPECT_EQ(takes_steps(limited, c.steps), c.limited) << c.name;
    // Without a device even the empty list is refused, though both other views accept it.
    EXPECT_FALSE(takes_steps(none, c.steps)) << c.name;
  }
}

}  // namespace
}  // namespace lorvey
