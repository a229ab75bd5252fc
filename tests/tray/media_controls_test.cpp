#include "tray/media_controls.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/spawn.h"
#include "support/fake_tv.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/test_time.h"
#include "tray/tray_fixture.h"
#include "tray/tray_menu.h"
#include "tv/status_poller.h"
#include "tv/tv_view.h"

namespace lorvey {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using test::tv;

NowPlaying playing(std::string app, PlayState state) {
  NowPlaying now;
  now.app_id = "12";
  now.app_name = std::move(app);
  now.state = state;
  return now;
}

TEST(MediaControls, EventTable) {
  struct Case {
    MediaEvent event;
    bool tv_playing;
    std::optional<std::string_view> key;
  } cases[] = {
      {MediaEvent::play, false, "Play"},
      {MediaEvent::play, true, std::nullopt},
      {MediaEvent::pause, true, "Play"},
      {MediaEvent::pause, false, std::nullopt},
      {MediaEvent::toggle, true, "Play"},
      {MediaEvent::toggle, false, "Play"},
      {MediaEvent::next, false, "Fwd"},
      {MediaEvent::previous, true, "InstantReplay"},
      {MediaEvent::stop, true, "Back"},
      {MediaEvent::seek, true, std::nullopt},
      {MediaEvent::set_position, false, std::nullopt},
      {MediaEvent::set_volume, false, std::nullopt},
      {MediaEvent::open_uri, false, std::nullopt},
      {MediaEvent::raise, false, std::nullopt},
      {MediaEvent::quit, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_event_key(c.event, c.tv_playing), c.key)
        << static_cast<int>(c.event) << (c.tv_playing ? " playing" : " not playing");
}

TEST(MediaControls, DisplayFollowsTheTv) {
  struct Case {
    const char* name;
    std::optional<std::string> tv;
    std::optional<NowPlaying> now;
    std::optional<std::string> title, artist;
    PlaybackState state;
    bool can_play;
    TvLink link = {};
  } cases[] = {
      {"not connected", std::nullopt, std::nullopt, std::nullopt, std::nullopt, PlaybackState::stopped, false},
      {"connected, nothing known", "Living Room", std::nullopt, std::nullopt, "Living Room", PlaybackState::stopped,
       false},
      {"playing", "Living Room", playing("Netflix", PlayState::playing), "Netflix", "Living Room",
       PlaybackState::playing, true},
      {"paused", "Living Room", playing("Netflix", PlayState::paused), "Netflix", "Living Room", PlaybackState::paused,
       true},
      {"another state counts as paused", "Den", playing("Plex", static_cast<PlayState>(7)), "Plex", "Den",
       PlaybackState::paused, true},
      {"state 0", "Den", playing("Home", PlayState::other), "Home", "Den", PlaybackState::stopped, false},
      {"not answering: the TV's name alone", "Den", playing("Plex", PlayState::playing), std::nullopt, "Den",
       PlaybackState::stopped, false, {TvReach::silent}},
      {"answering 500: the TV's name alone", "Den", playing("Plex", PlayState::paused), std::nullopt, "Den",
       PlaybackState::stopped, false, {TvReach::errs, 500}},
      {"refusing: the TV's name alone", "Den", playing("Plex", PlayState::paused), std::nullopt, "Den",
       PlaybackState::stopped, false, {TvReach::refuses, 0, true}},
      {"limited, saying what plays: nothing to press", "Den", playing("Plex", PlayState::playing), "Plex", "Den",
       PlaybackState::playing, false, {TvReach::answers, 0, true}},
  };
  for (const auto& c : cases) {
    std::optional<DeviceInfo> device;
    if (c.tv) device = tv("10.0.0.9", *c.tv);
    const MediaDisplay got = media_display(tv_view(device, c.now, c.link), c.tv);
    EXPECT_EQ(got.title, c.title) << c.name;
    EXPECT_EQ(got.artist, c.artist) << c.name;
    EXPECT_EQ(got.state, c.state) << c.name;
    EXPECT_EQ(got.can_play, c.can_play) << c.name;
  }
}

TEST(MediaControls, WithoutASessionBusThereAreNone) {
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvey-bus");
  auto parts = make_core();
  const auto none = MediaControls::set_up(parts.handle);
  ASSERT_FALSE(none);
  // With GLib's reason after it, for the debug log.
  EXPECT_THAT(none.error(), ::testing::StartsWith("The session bus could not be reached: "));
  EXPECT_GT(none.error().size(), std::string_view("The session bus could not be reached: ").size());
}

// The real MPRIS client, playerctl, against the controls on a private bus.
class MprisTest : public ::testing::Test {
 protected:
  test::PrivateBus bus;
  test::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  CoreParts parts = make_core(std::make_shared<ManualClock>());  // the poller's waits take no time

  void connect(std::string host, std::string name) {
    auto state = parts.handle.shared->lock();
    state->device = tv(std::move(host), std::move(name));
  }
  void set_playing(std::optional<NowPlaying> now) {
    auto state = parts.handle.shared->lock();
    state->now_playing = std::move(now);
  }

  // playerctl's output with its line feed dropped, or "<failed>".
  std::string playerctl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"playerctl", "--player=lorvey_remote"};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.out = ChildOutput::capture;
    options.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    auto run = spawn_program(argv, options);
    if (!run || run->exit_code != 0) return "<failed>";
    std::string out = run->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The key of the next command, or "" when none comes. What must come
  // is waited for with a stretched limit; what must not, a short one.
  std::string next_key(std::chrono::milliseconds wait = test::scaled(2s)) {
    auto got = parts.commands.recv_for(wait);
    if (got.status != RecvStatus::value) return "";
    const auto* key = std::get_if<cmd::Key>(&*got.value);
    if (!key) return "<not a key>";
    return key->key + "@" + key->host;
  }
  // The next volume command, or "" when none comes.
  std::string next_command(std::chrono::milliseconds wait = test::scaled(2s)) {
    auto got = parts.commands.recv_for(wait);
    if (got.status != RecvStatus::value) return "";
    const auto* volume = std::get_if<cmd::SetVolume>(&*got.value);
    if (!volume) return "<not a volume>";
    return fmt::format("SetVolume {}@{}{}", volume->level, volume->host, volume->from_tray ? " from the tray" : "");
  }

  // "title|artist" of the metadata, read as the desktop's overlay reads it:
  // playerctl lists no metadata of a player that cannot play.
  std::string track() {
    const std::string all = player_properties();
    const auto text_after = [&](const std::string& marker) {
      const auto at = all.find(marker);
      if (at == std::string::npos) return std::string();
      const auto start = at + marker.size();
      return all.substr(start, all.find('\'', start) - start);
    };
    return text_after("'xesam:title': <'") + "|" + text_after("'xesam:artist': <['");
  }

  // Every property of the player interface, as gdbus prints them.
  std::string player_properties() {
    SpawnOptions options;
    options.out = ChildOutput::capture;
    auto run = spawn_program({"gdbus", "call", "--address", bus.address(), "--dest", "org.mpris.MediaPlayer2.lorvey_remote",
                              "--object-path", "/org/mpris/MediaPlayer2", "--method",
                              "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2.Player"},
                             options);
    return run && run->exit_code == 0 ? run->out : "<failed>";
  }
  // Writes a property of the player interface (`value` in GVariant text);
  // whether it answered without an error.
  bool set_property(const std::string& name, const std::string& value) {
    auto run = spawn_program({"gdbus", "call", "--address", bus.address(), "--dest", "org.mpris.MediaPlayer2.lorvey_remote",
                              "--object-path", "/org/mpris/MediaPlayer2", "--method",
                              "org.freedesktop.DBus.Properties.Set", "org.mpris.MediaPlayer2.Player", name, value},
                             SpawnOptions{});
    return run && run->exit_code == 0;
  }
  // Calls a method of the player interface; whether it answered without an error.
  bool call_player(const std::string& method) {
    SpawnOptions options;
    options.out = ChildOutput::capture;
    auto run = spawn_program({"gdbus", "call", "--address", bus.address(), "--dest", "org.mpris.MediaPlayer2.lorvey_remote",
                              "--object-path", "/org/mpris/MediaPlayer2", "--method",
                              "org.mpris.MediaPlayer2.Player." + method},
                             options);
    return run && run->exit_code == 0;
  }
};

TEST_F(MprisTest, OverlayShowsWhatTheTvPlays) {
  auto made = MediaControls::set_up(parts.handle);
  ASSERT_TRUE(made) << made.error();
  auto controls = std::move(made).value();
  EXPECT_EQ(playerctl({"status"}), "Stopped");

  connect("192.168.1.40", "Living Room");
  set_playing(playing("Netflix", PlayState::playing));
  controls->update(*parts.handle.shared);
  EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}"}), "Netflix|Living Room");
  EXPECT_EQ(playerctl({"status"}), "Playing");

  set_playing(playing("Netflix", PlayState::paused));
  controls->update(*parts.handle.shared);
  EXPECT_EQ(playerctl({"status"}), "Paused");

  // Nothing known to play after something played: the title goes, and
  // with the TV gone the artist too.
  set_playing(std::nullopt);
  connect("192.168.1.41", "Bedroom");
  controls->update(*parts.handle.shared);
  EXPECT_EQ(track(), "|Bedroom");
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  parts.handle.shared->lock()->device.reset();
  controls->update(*parts.handle.shared);
  EXPECT_EQ(track(), "|");
  set_playing(playing("Netflix", PlayState::paused));
  connect("192.168.1.41", "Bedroom");
  controls->update(*parts.handle.shared);
  EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}"}), "Netflix|Bedroom");
}

// Through a real poller and a fake TV: a TV that goes away stops playing on
// the overlay and in the tray menu, with its title gone, the media keys
// treat it as not playing, and all of it comes back at its first answer.
TEST_F(MprisTest, ATvThatGoesAwayStopsPlayingEverywhereUntilItAnswers) {
  test::FakeTv fake;
  fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  fake.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
  connect(fake.address(), "Living Room");
  parts.handle.shared->lock()->connection_serial = 1;
  StatusPoller poller(parts.handle, parts.events);
  auto made = MediaControls::set_up(parts.handle);
  ASSERT_TRUE(made) << made.error();
  auto controls = std::move(made).value();
  TrayMenuIds ids;
  const auto menu_rows = [&] {
    std::vector<std::string> rows;
    for (const TrayMenuNode& node : build_tray_menu(parts.handle, TrayShareOps{}, ids).items)
      if (!node.label.empty()) rows.push_back(node.label);
    return rows;
  };
  const auto poll_until = [&](TvReach reach) {
    for (int turn = 0; turn < 60 && parts.handle.shared->lock()->link.reach != reach; ++turn) poller.turn();
    controls->update(*parts.handle.shared);
    return parts.handle.shared->lock()->link.reach == reach;
  };
  const std::string title = "Pluto TV - It's Free TV";

  poller.turn();
  controls->update(*parts.handle.shared);
  EXPECT_EQ(playerctl({"status"}), "Playing");
  EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}"}), title + "|Living Room");
  EXPECT_EQ(menu_rows().at(0), title + " \u00b7 Playing");
  EXPECT_EQ(menu_rows().at(1), "Pause");

  fake.stop_listening();
  ASSERT_TRUE(poll_until(TvReach::silent));
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  EXPECT_EQ(track(), "|Living Room");
  const auto rows = menu_rows();
  EXPECT_EQ(rows.at(0), fake.address() + " \u00b7 not answering");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Pause") + std::count(rows.begin(), rows.end(), "Play"), 0);
  // Pause on the overlay sends nothing to a TV not known to play.
  EXPECT_EQ(playerctl({"pause"}), "<failed>");
  EXPECT_EQ(next_key(200ms), "");

  ASSERT_TRUE(fake.start_listening());
  ASSERT_TRUE(poll_until(TvReach::answers));
  EXPECT_EQ(playerctl({"status"}), "Playing");
  EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}"}), title + "|Living Room");
  EXPECT_EQ(menu_rows().at(1), "Pause");
}

TEST_F(MprisTest, ButtonsBecomeKeyPresses) {
  auto made = MediaControls::set_up(parts.handle);
  ASSERT_TRUE(made) << made.error();
  auto controls = std::move(made).value();

  // Not connected: the buttons are off, and send nothing.
  EXPECT_EQ(playerctl({"play-pause"}), "<failed>");
  EXPECT_EQ(next_key(200ms), "");

  connect("192.168.1.40", "Living Room");
  set_playing(playing("Netflix", PlayState::playing));
  controls->update(*parts.handle.shared);
  struct Case {
    const char* command;
    const char* key;  // "" for none
  } while_playing[] = {
      {"play", ""},     {"pause", "Play"}, {"play-pause", "Play"}, {"next", "Fwd"}, {"previous", "InstantReplay"},
      {"stop", "Back"},
  };
  for (const auto& c : while_playing) {
    EXPECT_NE(playerctl({c.command}), "<failed>") << c.command;
    EXPECT_EQ(next_key(*c.key ? test::scaled(2s) : 200ms), *c.key ? std::string(c.key) + "@192.168.1.40" : "")
        << c.command;
  }

  set_playing(playing("Netflix", PlayState::paused));
  controls->update(*parts.handle.shared);
  EXPECT_NE(playerctl({"pause"}), "<failed>");
  EXPECT_EQ(next_key(200ms), "");
  EXPECT_NE(playerctl({"play"}), "<failed>");
  EXPECT_EQ(next_key(), "Play@192.168.1.40");

  // The player says it cannot seek, so playerctl does not try; addresses
  // send nothing.
  EXPECT_EQ(playerctl({"position", "10+"}), "<failed>");
  EXPECT_EQ(playerctl({"position", "30"}), "<failed>");
  EXPECT_NE(playerctl({"open", "https://example.org/video.mp4"}), "<failed>");
  EXPECT_EQ(next_key(300ms), "");
}

// What a client is told it can do follows the TV: play, pause, next and
// previous only while something plays or is paused on a TV that takes
// them, and a call made anyway is an error that sends nothing. CanControl
// says what the player can do at all, and stays.
TEST_F(MprisTest, WhatCanBeDoneFollowsTheTv) {
  auto made = MediaControls::set_up(parts.handle);
  ASSERT_TRUE(made) << made.error();
  auto controls = std::move(made).value();
  const struct {
    const char* name;
    bool connected;
    std::optional<NowPlaying> now;
    TvLink link;
    const char* status;
    bool can_play;
  } cases[] = {
      {"not connected", false, std::nullopt, {}, "Stopped", false},
      {"playing", true, playing("Netflix", PlayState::playing), {}, "Playing", true},
      {"paused", true, playing("Netflix", PlayState::paused), {}, "Paused", true},
      {"home", true, playing("Home", PlayState::other), {}, "Stopped", false},
      {"limited, saying it plays", true, playing("Netflix", PlayState::playing), {TvReach::answers, 0, true},
       "Playing", false},
      {"refusing", true, playing("Netflix", PlayState::playing), {TvReach::refuses, 0, true}, "Stopped", false},
      {"answering 500", true, playing("Netflix", PlayState::paused), {TvReach::errs, 500}, "Stopped", false},
      {"answering 503", true, playing("Netflix", PlayState::playing), {TvReach::errs, 503}, "Stopped", false},
      {"not answering", true, playing("Netflix", PlayState::playing), {TvReach::silent}, "Stopped", false},
      {"back", true, playing("Netflix", PlayState::playing), {}, "Playing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto state = parts.handle.shared->lock();
      state->device.reset();
      if (c.connected) state->device = tv("192.168.1.40", "Living Room");
      state->now_playing = c.now;
      state->link = c.link;
    }
    controls->update(*parts.handle.shared);
    const std::string all = player_properties();
    EXPECT_EQ(playerctl({"status"}), c.status);
    for (const char* can : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
      EXPECT_NE(all.find(fmt::format("'{}': <{}>", can, c.can_play)), std::string::npos) << can << " in " << all;
    EXPECT_NE(all.find("'CanControl': <true>"), std::string::npos) << all;
    // A keyboard's play key goes to the player straight: refused, nothing sent.
    EXPECT_EQ(call_player("PlayPause"), c.can_play);
    EXPECT_EQ(next_key(c.can_play ? test::scaled(2s) : 200ms), c.can_play ? "Play@192.168.1.40" : "");
  }
}

// A Volume write sets the TV's volume as the slider and --volume do, or is
// an error; the volume read is the TV's as last polled.
TEST_F(MprisTest, VolumeIsTheTvsOrAnError) {
  auto made = MediaControls::set_up(parts.handle);
  ASSERT_TRUE(made) << made.error();
  auto controls = std::move(made).value();
  EXPECT_EQ(playerctl({"volume", "0.5"}), "<failed>");  // no TV
  EXPECT_EQ(next_command(200ms), "");

  connect("192.168.1.41", "Stick");
  parts.handle.shared->lock()->device->is_tv = false;
  EXPECT_EQ(playerctl({"volume", "0.5"}), "<failed>");  // a player has no volume
  EXPECT_EQ(next_command(200ms), "");

  connect("192.168.1.40", "Living Room");
  EXPECT_EQ(playerctl({"volume"}), "0.000000");  // not known yet
  // Nor set while it is not known, as the window shows no slider then: a
  // TV that does not answer or errs has no volume the poller could read.
  const struct {
    TvLink link;
    std::string error;
  } unknown[] = {
      {{}, "192.168.1.40: its volume is not known"},
      {{TvReach::errs, 500}, "192.168.1.40: TV error (HTTP 500)"},
      {{TvReach::silent}, "192.168.1.40: not answering"},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.error);
    parts.handle.shared->lock()->link = c.link;
    EXPECT_EQ(playerctl({"volume", "0.5"}), "<failed>");
    EXPECT_EQ(media_volume_to_tv(parts.handle, 0.5).error(), c.error);
    EXPECT_EQ(next_command(200ms), "");
  }
  parts.handle.shared->lock()->link = {};
  parts.handle.shared->lock()->audio = AudioState{30, false};
  EXPECT_EQ(playerctl({"volume"}), "0.300000");
  EXPECT_NE(playerctl({"volume", "0.5"}), "<failed>");
  EXPECT_EQ(next_command(), "SetVolume 50@192.168.1.40 from the tray");
  EXPECT_EQ(playerctl({"volume", "1.7"}), "<failed>");
  EXPECT_EQ(next_command(200ms), "");
  // Below 0 is 0, written over the bus as a client writes it; a value of
  // another type is refused before it reaches the program.
  EXPECT_TRUE(set_property("Volume", "<-0.25>"));
  EXPECT_EQ(next_command(), "SetVolume 0@192.168.1.40 from the tray");
  EXPECT_FALSE(set_property("Volume", "<50>"));
  EXPECT_FALSE(set_property("Volume", "<'loud'>"));
  EXPECT_EQ(next_command(200ms), "");
  const struct {
    double volume;
    std::string command;  // "" for an error
  } levels[] = {
      {-std::numeric_limits<double>::infinity(), "SetVolume 0@192.168.1.40 from the tray"},
      {-1e-9, "SetVolume 0@192.168.1.40 from the tray"},
      {1.0, "SetVolume 100@192.168.1.40 from the tray"},
      {1.0001, ""},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : levels) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(media_volume_to_tv(parts.handle, c.volume).ok(), !c.command.empty());
    EXPECT_EQ(next_command(c.command.empty() ? 200ms : test::scaled(2s)), c.command);
  }
}

TEST_F(MprisTest, OnlyOneSetOfControlsPerSession) {
  {
    const auto first = MediaControls::set_up(parts.handle);
    ASSERT_TRUE(first) << first.error();
    const auto second = MediaControls::set_up(parts.handle);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The bus name org.mpris.MediaPlayer2.lorvey_remote could not be had");
  }
  const auto third = MediaControls::set_up(parts.handle);
  EXPECT_TRUE(third) << third.error();
}

}  // namespace
}  // namespace lorvey
