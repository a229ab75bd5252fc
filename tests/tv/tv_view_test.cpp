#include "tv/tv_view.h"

#include <gtest/gtest.h>

#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

// The one view every surface reads: a TV that does not answer, or refuses
// to say, never plays; a silent one keeps only the name of its last app.
TEST(TvView, NothingPlaysOnATvThatDoesNotSay) {
  const NowPlaying netflix{"12", "Netflix", 5000, 90000, PlayState::playing};
  const NowPlaying seen{"12", "Netflix", 0, 0, PlayState::other};
  const struct {
    const char* name;
    bool connected, device_limited;
    TvReach reach;
    TvStatus status;
    bool limited;
    std::optional<NowPlaying> playing, last_seen;
  } cases[] = {
      {"not connected", false, false, TvReach::silent, TvStatus::not_connected, false, {}, {}},
      {"answering", true, false, TvReach::answers, TvStatus::connected, false, netflix, {}},
      {"limited by its device-info", true, true, TvReach::answers, TvStatus::limited, true, netflix, {}},
      {"refusing", true, false, TvReach::refuses, TvStatus::limited, true, {}, {}},
      {"silent", true, false, TvReach::silent, TvStatus::not_answering, false, {}, seen},
      {"silent and limited", true, true, TvReach::silent, TvStatus::not_answering, true, {}, seen},
  };
  for (const auto& c : cases) {
    std::optional<DeviceInfo> device;
    if (c.connected) {
      device = test::tv_at("10.0.0.7");
      device->limited = c.device_limited;
    }
    const TvView view = tv_view(device, netflix, c.reach);
    EXPECT_EQ(view.status, c.status) << c.name;
    EXPECT_EQ(view.limited, c.limited) << c.name;
    EXPECT_EQ(view.playing, c.playing) << c.name;
    EXPECT_EQ(view.last_seen, c.last_seen) << c.name;
    EXPECT_EQ(view.plays(), c.playing.has_value()) << c.name;
  }
  EXPECT_FALSE(tv_view(test::tv_at("10.0.0.7"), std::nullopt, TvReach::silent).last_seen);
}

}  // namespace
}  // namespace lorvey
