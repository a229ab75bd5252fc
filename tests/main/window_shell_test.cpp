#include "main/window_shell.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "main/event_handover.h"
#include "main/mini_strip.h"
#include "main/now_playing_bar.h"
#include "main/project_links.h"
#include "main/routines_section.h"
#include "main/troubleshooting.h"
#include "main/window_fixture.h"
#include "platform/ui/painter.h"
#include "support/fake_tv.h"
#include "support/fake_ui_link.h"
#include "tv/command_runner.h"
#include "tv/connect.h"
#include "tv/core_handle.h"
#include "tv/status_poller.h"
#include "tray/media_controls.h"
#include "tray/tray_menu.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::tv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WindowShell : public test::WindowUi {};

// The body's layout by the width left in the panel, drawn for real: the
// columns' widths and the 14 px gaps between them.
TEST(WindowShellLayout, ColumnsAtTheBreakpoints) {
  struct Case {
    float body;
    bool wide;
    float middle, right;
  };
  const Case cases[] = {
      {386, false, 0, 0},  {559, false, 0, 0},    {560, true, 206, 0},
      {899, true, 545, 0}, {900, true, 232, 300}, {1092, true, 424, 300},
  };
  test::TempDir dir;
  test::ScopedHome home(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const BodyColumns columns = body_columns(c.body);
    EXPECT_EQ(columns.wide, c.wide);
    EXPECT_EQ(columns.middle, c.middle);
    EXPECT_EQ(columns.right, c.right);

    for (bool chosen : {false, true}) {
      test::Shell shell;
      if (chosen) shell.app.connection.current_tv = tv("10.0.0.7");
      ui::HeadlessHarness h(ui::HeadlessHarness::Options{test::display_for_body(c.body), 1.0, false, false});
      apply_theme(h.context());
      h.set_ui([&] { app_update(shell.app, h.viewport()); });
      h.step(2);
      const auto& probe = h.probe();
      EXPECT_EQ(probe.count("narrow_body"), c.wide ? 0 : 1);
      EXPECT_EQ(probe.count("remote_column"), c.wide ? 1 : 0);
      EXPECT_EQ(probe.count("tools_column"), c.right > 0 ? 1 : 0);
      if (!c.wide) continue;
      const ui::Rect remote = probe.find("remote_column")->rect;
      const ui::Rect channels = probe.find("channels_column")->rect;
      EXPECT_EQ(remote.width(), 340);
      EXPECT_EQ(channels.width(), c.middle);
      EXPECT_EQ(channels.min.x - remote.max.x, 14);
      if (c.right > 0) {
        const ui::Rect tools = probe.find("tools_column")->rect;
        EXPECT_EQ(tools.width(), 300);
        EXPECT_EQ(tools.min.x - channels.max.x, 14);
      }
    }
  }
}

TEST_F(WindowShell, StripSwitchesTheWideSettingAndAsksForARefit) {
  frame();
  // All 18 px of it inside the window (ImGui's least window size is 32),
  // so the chevron at its centre is 9 px from the edge.
  const ImVec2 display = h.io().DisplaySize;
  EXPECT_EQ(rect_of("wide_toggle"), (ui::Rect{ImVec2(display.x - 18, 0), display}));
  app().layout.size_applied = true;
  h.repaint().clear();
  ASSERT_TRUE(click("wide_toggle"));
  EXPECT_TRUE(app().layout.wide);
  EXPECT_FALSE(app().layout.size_applied);
  EXPECT_EQ(setting("wide"), "on");
  EXPECT_GT(h.repaint().immediate(), 0);

  ASSERT_TRUE(click("wide_toggle"));
  EXPECT_FALSE(app().layout.wide);
  EXPECT_EQ(setting("wide"), "off");
}

TEST_F(WindowShell, HelpAndSettingsButtonsCloseEachOther) {
  frame();
  struct Step {
    const char* button;
    bool help, settings;
  };
  const Step steps[] = {
      {"?", true, false},  {"Settings", false, true}, {"?", true, false},
      {"?", false, false}, {"Settings", false, true}, {"Settings", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.button);
    ASSERT_TRUE(click(s.button));
    EXPECT_EQ(app().pages.help, s.help);
    EXPECT_EQ(app().pages.settings, s.settings);
  }
  EXPECT_THAT(commands(), IsEmpty());
}

TEST_F(WindowShell, SearchAgainIsInertWhileBusy) {
  frame();
  ASSERT_TRUE(click("Refresh"));
  EXPECT_THAT(commands(), ElementsAre("Discover"));
  EXPECT_TRUE(app().status.busy);
  EXPECT_EQ(app().status.text, SEARCHING_TEXT);

  ASSERT_TRUE(click("Refresh"));
  EXPECT_THAT(commands(), IsEmpty());
}

TEST(WindowShellText, StatusBarNamesTheConnectionOnly) {
  test::Shell shell;
  AppState& app = shell.app;
  app.status.text = "Couldn't connect";
  EXPECT_EQ(status_bar_text(app), "not connected");
  app.status.busy = true;
  EXPECT_EQ(status_bar_text(app), "searching\u2026");
  app.connection.current_tv = tv("192.168.1.20");
  EXPECT_EQ(status_bar_text(app), "192.168.1.20  \u00B7  connected");
  app.connection.link.limited = true;
  EXPECT_EQ(status_bar_text(app), "192.168.1.20  \u00B7  volume only");
}

TEST_F(WindowShell, DeviceMenuPicksAHostAndOffersTheAddressRow) {
  // Outside text with format directives and ImGui's id marker.
  app().connection.tvs = {tv("10.0.0.5", "%s%n##x"), tv("10.0.0.6", "Bedroom")};
  app().connection.current_tv = app().connection.tvs[1];
  frame();
  ASSERT_TRUE(click("device_menu"));
  ASSERT_EQ(count("tv_row"), 2);
  EXPECT_FALSE(shown(NO_TVS_YET_TEXT));
  ASSERT_TRUE(click("tv_row", 0));
  EXPECT_THAT(commands(), ElementsAre("Connect 10.0.0.5"));
  EXPECT_EQ(app().status.text, CONNECTING_TEXT);
  EXPECT_EQ(count("tv_row"), 0);  // the popup closed

  // The current TV again: connects again.
  ASSERT_TRUE(click("device_menu"));
  ASSERT_TRUE(click("tv_row", 1));
  EXPECT_THAT(commands(), ElementsAre("Connect 10.0.0.6"));

  app().connection.tvs.clear();
  frame();
  ASSERT_TRUE(click("device_menu"));
  EXPECT_TRUE(shown(NO_TVS_YET_TEXT));
  ASSERT_TRUE(click(ENTER_IP_ROW_TEXT));
  EXPECT_TRUE(app().connection.ip_entry_open);
  EXPECT_TRUE(shown("ip_field"));  // under the status bar, a TV being chosen
}

TEST_F(WindowShell, NoticeNeedsATvAndTextAndIsDismissed) {
  struct Case {
    bool tv, notice;
    const char* text;
    bool shown;
  };
  const Case cases[] = {
      {true, true, "TV refused the command.", true},
      {false, true, "TV refused the command.", false},
      {true, false, "TV refused the command.", false},
      {true, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app().connection.current_tv.reset();
    if (c.tv) app().connection.current_tv = tv("10.0.0.7");
    app().status.notice_shown = c.notice;
    app().status.text = c.text;
    frame();
    EXPECT_EQ(shown("notice_text"), c.shown);
  }

  app().connection.current_tv = tv("10.0.0.7");
  app().status.notice_shown = true;
  app().status.text = "TV refused the command.";
  frame();
  ASSERT_TRUE(click("Dismiss"));
  EXPECT_FALSE(app().status.notice_shown);
  EXPECT_EQ(app().status.text, "");
  EXPECT_FALSE(shown("notice_text"));
}

// The link opens after the frame, with the shared state unlocked.
TEST_F(WindowShell, UpdateLinkOpensTheDownloadPageOutsideTheLock) {
  frame();
  EXPECT_FALSE(shown("update_link"));
  shell.shared().lock()->update_version = "0.13.1";
  bool lock_was_free = false;
  link_opener() = [&](std::string url) {
    opened.push_back(std::move(url));
    auto taken = std::async(std::launch::async, [&] { auto state = shell.shared().lock(); });
    lock_was_free = taken.wait_for(2s) == std::future_status::ready;
  };
  frame();
  ASSERT_TRUE(click("update_link"));
  EXPECT_THAT(opened, ElementsAre(releases_link()));
  EXPECT_EQ(releases_link(), "https://github.com/mervale/lorvey-remote/releases/latest");
  EXPECT_TRUE(lock_was_free);
}

TEST_F(WindowShell, SleepTimerCountsDownWithAFrameWithinFiveSeconds) {
  app().connection.current_tv = tv("10.0.0.7");
  frame();
  EXPECT_FALSE(shown("sleep_timer"));
  set_sleep_timer(shell.shared(), 30);
  h.repaint().clear();
  frame();
  EXPECT_TRUE(shown("sleep_timer"));
  const auto delays = h.repaint().delayed();
  EXPECT_TRUE(std::any_of(delays.begin(), delays.end(), [](auto d) { return d <= 5000ms; }));
}

// The window's TV behind a real status poller (its clock a manual one, so
// no turn waits), with the window open.
class PolledTv : public test::WindowUi {
 protected:
  PolledTv() : test::WindowUi(ImVec2(386, 1400)) {}

  void SetUp() override {
    test::WindowUi::SetUp();
    fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
    play_at(1000);
    app().connection.current_tv = tv(fake.address());
    shell.connect_core(*app().connection.current_tv);
    shell.shared().lock()->ui_context = link;
    tray_menu_stale = false;
  }

  void play_at(unsigned ms) {
    fake.on("GET", "/query/media-player",
            test::Reply::ok("<player state=\"play\"><position>" + std::to_string(ms) +
                            " ms</position><duration>40000 ms</duration></player>"));
  }
  // One turn of the poller and the frame it asked for.
  void turn() {
    poller.turn();
    frame();
  }
  std::size_t polls() const { return fake.count("GET", "/query/active-app"); }
  void click_at(ImVec2 at) {
    h.move_mouse(at);
    frame();
    h.mouse_down();
    frame();
    h.mouse_up();
    frame();
  }
  std::uint64_t position() const {
    return app_const().connection.now_playing ? app_const().connection.now_playing->position_ms : 0;
  }
  const AppState& app_const() const { return shell.app; }
  // The 4 px high rectangles one frame paints: the now-playing card's
  // progress track and its filled part are the only ones.
  int progress_bars() {
    ui::PaintRecorder paint;
    {
      ui::ScopedPaintRecording recording(paint);
      frame();
    }
    int bars = 0;
    for (const auto& shape : paint.shapes)
      if (shape.source == ui::ShapeSource::FillRect && shape.rect.height() == 4) ++bars;
    return bars;
  }
  // The colour of the status bar's dot, as the last frame painted it.
  std::optional<ui::Color> dot() {
    ui::PaintRecorder paint;
    {
      ui::ScopedPaintRecording recording(paint);
      frame();
    }
    const ui::Rect text = rect_of("status_bar");
    for (const auto& shape : paint.shapes)
      if (shape.source == ui::ShapeSource::FillCircle && shape.radius == 4.0f && shape.center.x < text.min.x &&
          shape.center.y >= text.min.y && shape.center.y <= text.max.y)
        return shape.color;
    return std::nullopt;
  }

  // A device-info reply saying whether Control by mobile apps is Limited.
  static std::string device_info(bool limited) {
    return std::string("<device-info><is-tv>true</is-tv><ecp-setting-mode>") + (limited ? "limited" : "default") +
           "</ecp-setting-mode></device-info>";
  }

  test::FakeTv fake;
  std::shared_ptr<test::FakeUiLink> link = std::make_shared<test::FakeUiLink>();
  StatusPoller poller{shell.handle(), shell.events()};
};

TEST_F(PolledTv, ATvThatStopsAnsweringSaysSoUntilItsFirstGoodPoll) {
  const Palette p = current_palette();
  const std::string host = fake.address();
  turn();
  ASSERT_EQ(position(), 1000u);
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");
  EXPECT_EQ(dot(), connected_colour(p));
  tray_menu_stale = false;

  fake.stop_listening();
  for (int turns = 0; poller.fails() < 1 && turns < 5; ++turns) turn();
  ASSERT_EQ(poller.fails(), 1u);
  // One failed poll may be a hiccup.
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");
  EXPECT_FALSE(tray_menu_stale.load());
  for (int turns = 0; poller.fails() < 2 && turns < 5; ++turns) turn();
  ASSERT_EQ(poller.fails(), 2u);
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  not answering");
  EXPECT_EQ(dot(), amber_colour(p));
  EXPECT_EQ(status_line(shell.shared()), host + " \u00b7 not answering");
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_GT(link->repaints.load(), 0);

  // What plays stands still, and keys are still tried.
  play_at(5000);
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_EQ(position(), 1000u);
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  not answering");
  h.press_key(GLFW_KEY_UP);
  EXPECT_THAT(commands(), ElementsAre("Key Up " + host));

  ASSERT_TRUE(fake.start_listening());
  const std::size_t silent = polls();
  for (int turns = 0; app().connection.link.reach == TvReach::silent && turns < 20; ++turns) turn();
  EXPECT_EQ(app().connection.link.reach, TvReach::answers);
  EXPECT_EQ(polls(), silent + 1);  // the first good poll
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");
  EXPECT_EQ(dot(), connected_colour(p));
  EXPECT_EQ(status_line(shell.shared()), "Pluto TV - It's Free TV \u00b7 Playing");
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_EQ(position(), 5000u);
}

// The card and the title say only what the TV says: a TV that goes away
// keeps its app's name on the card, marked as last seen, with no play state,
// progress or key, and the plain title; its first answer brings all back.
TEST_F(PolledTv, TheCardOfATvThatStopsAnsweringClaimsNoPlayback) {
  const std::string app_name = "Pluto TV - It's Free TV";
  turn();
  EXPECT_TRUE(shown("Playing  \xC2\xB7  0:01 / 0:40"));
  EXPECT_TRUE(shown("Pause"));
  EXPECT_EQ(progress_bars(), 2);  // track and filled part
  EXPECT_EQ(wanted_window_title(app()), app_name + " \u00b7 Living Room \u2014 Lorvey Remote");

  fake.stop_listening();
  for (int turns = 0; app().connection.link.reach != TvReach::silent && turns < 10; ++turns) turn();
  ASSERT_EQ(app().connection.link.reach, TvReach::silent);
  EXPECT_TRUE(shown(app_name));
  EXPECT_TRUE(shown(LAST_SEEN_TEXT));
  EXPECT_FALSE(shown("Playing  \xC2\xB7  0:01 / 0:40"));
  EXPECT_FALSE(shown("Pause"));
  EXPECT_FALSE(shown("Play"));
  EXPECT_EQ(progress_bars(), 0);
  EXPECT_EQ(wanted_window_title(app()), "Lorvey Remote");

  play_at(5000);
  ASSERT_TRUE(fake.start_listening());
  for (int turns = 0; app().connection.link.reach == TvReach::silent && turns < 20; ++turns) turn();
  EXPECT_TRUE(shown("Playing  \xC2\xB7  0:05 / 0:40"));
  EXPECT_TRUE(shown("Pause"));
  EXPECT_FALSE(shown(LAST_SEEN_TEXT));
  EXPECT_EQ(progress_bars(), 2);
  EXPECT_EQ(wanted_window_title(app()), app_name + " \u00b7 Living Room \u2014 Lorvey Remote");
}

// A TV in Limited mode answers every query with 403: "volume only" in amber,
// never "not answering", whether its device-info said Limited when it
// connected or it was switched to Limited afterwards; the help page's
// Limited note follows, nothing is shown playing, and the keys it refuses
// are off, until its device-info no longer says Limited.
TEST_F(PolledTv, ATvThatRefusesItsQueriesReadsVolumeOnly) {
  const Palette p = current_palette();
  const std::string host = fake.address();
  for (const bool said_limited : {true, false}) {
    SCOPED_TRACE(said_limited ? "device-info said Limited" : "switched to Limited after connecting");
    fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
    fake.on("GET", "/query/device-info", test::Reply::ok(device_info(said_limited)));
    play_at(1000);
    app().connection.link = TvLink{TvReach::answers, 0, said_limited};
    shell.shared().lock()->link = app().connection.link;
    app().pages.help = false;
    turn();
    ASSERT_TRUE(shown("Pause"));

    for (const char* path : {"/query/active-app", "/query/media-player", "/query/audio-device"})
      fake.on("GET", path, test::Reply::http(403));
    fake.on("GET", "/query/device-info", test::Reply::ok(device_info(true)));
    for (int i = 0; i < 12; ++i) {
      turn();
      EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  volume only") << i;
    }
    EXPECT_EQ(dot(), amber_colour(p));
    EXPECT_EQ(status_line(shell.shared()), host + " \u00b7 volume only");
    EXPECT_FALSE(shown("Pause"));
    EXPECT_FALSE(shown(LAST_SEEN_TEXT));
    EXPECT_EQ(wanted_window_title(app()), "Lorvey Remote");
    ASSERT_TRUE(click("Back"));
    ASSERT_TRUE(click("VolumeUp"));
    EXPECT_THAT(commands(), ElementsAre("Key VolumeUp " + host));
    app().pages.help = true;
    frame();
    EXPECT_TRUE(shown(HELP_LIMITED_TEXT));

    // Control by mobile apps enabled again: the first answer shows it.
    app().pages.help = false;
    fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
    fake.on("GET", "/query/device-info", test::Reply::ok(device_info(false)));
    play_at(1000);
    turn();
    EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");
    EXPECT_TRUE(shown("Pause"));
    EXPECT_EQ(status_line(shell.shared()), "Pluto TV - It's Free TV \u00b7 Playing");
    ASSERT_TRUE(click("Back"));
    EXPECT_THAT(commands(), ElementsAre("Key Back " + host));
  }
}

// What every surface shows as the TV goes through its states, driven by a
// real poller against the stand-in TV: the window's status bar, card,
// title and keys, the mini strip's line, the tray's status and Play row,
// and the media overlay's state.
TEST_F(PolledTv, EverySurfaceShowsTheSameStateOfTheTv) {
  const std::string host = fake.address();
  const std::string app_name = "Pluto TV - It's Free TV";
  const std::string playing_title = app_name + " \u00b7 Living Room \u2014 Lorvey Remote";
  const auto pluto = [this] { fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml"); };
  const auto player = [this](const char* state) {
    fake.on("GET", "/query/media-player",
            test::Reply::ok(std::string("<player state=\"") + state +
                            "\"><position>1000 ms</position><duration>40000 ms</duration></player>"));
  };
  struct Moment {
    const char* name;
    std::function<void()> cue;  // what the TV does from now on
    TvReach reach;              // what the poller finds of it
    std::string bar;            // after the host
    std::string card;           // the card's state line; empty: no card
    std::string card_key;       // "Pause", "Play" or none
    std::string title, strip, tray, tray_play;
    PlaybackState overlay;
    bool can_play, keys;
    std::string_view notice;
  };
  const std::string last_seen(LAST_SEEN_TEXT);
  const std::string playing_strip = app_name + "  \xC2\xB7  Living Room";
  const Moment moments[] = {
      {"playing", [&] {
         pluto();
         player("play");
       }, TvReach::answers, "connected", "Playing  \xC2\xB7  0:01 / 0:40",
       "Pause", playing_title, playing_strip, app_name + " \u00b7 Playing", "Pause", PlaybackState::playing, true,
       true, ""},
      {"paused", [&] { player("pause"); }, TvReach::answers, "connected", "Paused  \xC2\xB7  0:01 / 0:40", "Play",
       playing_title, playing_strip, app_name + " \u00b7 Paused", "Play", PlaybackState::paused, true, true, ""},
      {"home", [&] { fake.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml"); },
       TvReach::answers, "connected", "Open", "", "Home \u00b7 Living Room \u2014 Lorvey Remote",
       "Home  \xC2\xB7  Living Room", "Home", "", PlaybackState::stopped, false, true, ""},
      {"live",
       [&] {
         pluto();
         fake.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
       },
       TvReach::answers, "connected", "Playing  \xC2\xB7  1:13", "Pause", playing_title, playing_strip,
       app_name + " \u00b7 Playing", "Pause", PlaybackState::playing, true, true, ""},
      {"answering 500", [&] { fake.on("GET", "/query/active-app", test::Reply::http(500)); }, TvReach::errs,
       "TV error (HTTP 500)", last_seen, "", "Lorvey Remote", "Living Room  \xC2\xB7  TV error (HTTP 500)",
       host + " \u00b7 TV error (HTTP 500)", "", PlaybackState::stopped, false, true, ""},
      {"answering 503", [&] { fake.on("GET", "/query/active-app", test::Reply::http(503)); }, TvReach::errs,
       "TV error (HTTP 503)", last_seen, "", "Lorvey Remote", "Living Room  \xC2\xB7  TV error (HTTP 503)",
       host + " \u00b7 TV error (HTTP 503)", "", PlaybackState::stopped, false, true, ""},
      {"back", [&] {
         pluto();
         player("play");
       }, TvReach::answers, "connected", "Playing  \xC2\xB7  0:01 / 0:40",
       "Pause", playing_title, playing_strip, app_name + " \u00b7 Playing", "Pause", PlaybackState::playing, true,
       true, ""},
      {"refusing mid-session",
       [&] {
         for (const char* path : {"/query/active-app", "/query/media-player", "/query/audio-device"})
           fake.on("GET", path, test::Reply::http(403));
         fake.on("GET", "/query/device-info", test::Reply::ok(device_info(true)));
       },
       TvReach::refuses, "volume only", "", "", "Lorvey Remote", "Living Room  \xC2\xB7  volume only",
       host + " \u00b7 volume only", "", PlaybackState::stopped, false, false, LIMITED_TV_TEXT},
      {"enabled again",
       [&] {
         pluto();
         player("play");
         fake.on("GET", "/query/audio-device", test::Reply::ok(""));
         fake.on("GET", "/query/device-info", test::Reply::ok(device_info(false)));
       },
       TvReach::answers, "connected", "Playing  \xC2\xB7  0:01 / 0:40", "Pause", playing_title, playing_strip,
       app_name + " \u00b7 Playing", "Pause", PlaybackState::playing, true, true, ""},
      {"not answering", [&] { fake.on("GET", "/query/active-app", test::Reply::reset()); }, TvReach::silent,
       "not answering", last_seen, "", "Lorvey Remote", "Living Room  \xC2\xB7  not answering",
       host + " \u00b7 not answering", "", PlaybackState::stopped, false, true, ""},
      {"back", [&] { pluto(); }, TvReach::answers, "connected", "Playing  \xC2\xB7  0:01 / 0:40", "Pause",
       playing_title, playing_strip, app_name + " \u00b7 Playing", "Pause", PlaybackState::playing, true, true, ""},
      {"gone", [&] { fake.stop_listening(); }, TvReach::silent, "not answering", last_seen, "", "Lorvey Remote",
       "Living Room  \xC2\xB7  not answering", host + " \u00b7 not answering", "", PlaybackState::stopped, false,
       true, ""},
      {"back", [&] { ASSERT_TRUE(fake.start_listening()); }, TvReach::answers, "connected",
       "Playing  \xC2\xB7  0:01 / 0:40", "Pause", playing_title, playing_strip, app_name + " \u00b7 Playing",
       "Pause", PlaybackState::playing, true, true, ""},
  };
  TrayMenuIds ids;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    m.cue();
    for (int turns = 0; app().connection.link.reach != m.reach && turns < 30; ++turns) turn();
    turn();
    turn();
    ASSERT_EQ(app().connection.link.reach, m.reach);
    EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  " + m.bar);
    if (m.card.empty()) {
      EXPECT_FALSE(shown(LAST_SEEN_TEXT));
      EXPECT_FALSE(shown(app_name));
    } else {
      EXPECT_TRUE(shown(m.card));
    }
    EXPECT_EQ(shown("Pause"), m.card_key == "Pause");
    EXPECT_EQ(shown("Play"), m.card_key == "Play");
    EXPECT_EQ(wanted_window_title(app()), m.title);
    EXPECT_EQ(mini_name_text(app()), m.strip);

    const TrayMenu menu = build_tray_menu(shell.handle(), TrayShareOps{}, ids);
    EXPECT_EQ(menu.status, m.tray);
    ASSERT_GE(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[2].label == "Pause" || menu.items[2].label == "Play" ? menu.items[2].label : "", m.tray_play);
    TvView view;
    {
      auto state = shell.shared().lock();
      view = tv_view(*state);
    }
    const MediaDisplay overlay = media_display(view, "Living Room");
    EXPECT_EQ(overlay.state, m.overlay);
    EXPECT_EQ(overlay.can_play, m.can_play);
    EXPECT_EQ(overlay.title.has_value(), m.overlay != PlaybackState::stopped || m.card == "Open");

    ASSERT_TRUE(click("Back"));
    EXPECT_EQ(commands(), m.keys ? std::vector<std::string>{"Key Back " + host} : std::vector<std::string>{});
    EXPECT_EQ(app().status.notice_shown ? app().status.text : "", m.notice);
  }
}

// A notice about the TV's state ends when that state does: a TV that could
// not be reached at its first answer after, a refusal when Limited mode
// ends. A notice about the command itself stays.
TEST_F(PolledTv, ANoticeAboutTheTvEndsWithItsCause) {
  const std::string host = fake.address();
  fake.on("GET", "/query/device-info", test::Reply::ok(device_info(true)));
  turn();
  // The key goes to a core thread of the test's own: this one.
  const auto press_back = [&] {
    EXPECT_TRUE(click("Back"));
    std::optional<Command> command = shell.take_command();
    ASSERT_TRUE(command);
    const CommandSource source = command_source(*command);
    Event answer = execute_command(shell.handle(), std::move(*command), shell.events());
    ASSERT_TRUE(send_answer(shell.handle(), shell.events(), std::move(answer), source));
    frame();
  };
  const auto notice = [&] { return app().status.notice_shown ? app().status.text : std::string(); };

  fake.stop_listening();
  press_back();
  EXPECT_EQ(notice(), host + ": Connection refused");
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(notice(), host + ": Connection refused");
  ASSERT_TRUE(fake.start_listening());
  for (int turns = 0; !notice().empty() && turns < 30; ++turns) turn();
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");

  fake.on("POST", "/keypress/Back", test::Reply::http(403));
  press_back();
  const std::string refused =
      "TV refused the command. On the TV, set Settings > System > Advanced system settings > Control by mobile apps "
      "to Enabled.";
  EXPECT_EQ(notice(), refused);
  // The refusal shows the TV for what it is now, on every surface.
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  volume only");
  EXPECT_EQ(status_line(shell.shared()), host + " \u00b7 volume only");
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(notice(), refused);
  EXPECT_TRUE(click("Back"));
  EXPECT_THAT(commands(), IsEmpty());
  fake.on("GET", "/query/device-info", test::Reply::ok(device_info(false)));
  turn();
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");

  fake.on("POST", "/keypress/Back", test::Reply::http(404));
  press_back();
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(notice(), host + ": HTTP 404");

  // An error the TV's polls meet too is its state: the notice ends when
  // the TV answers well again, whether the key's answer or the poll's
  // came first.
  const auto answer_polls_with = [&](std::optional<int> error) {
    if (error)
      fake.on("GET", "/query/active-app", test::Reply::http(*error));
    else
      fake.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
    const TvReach reach = error ? TvReach::errs : TvReach::answers;
    for (int turns = 0; app().connection.link.reach != reach && turns < 30; ++turns) turn();
  };
  for (const int error : {500, 503}) {
    for (const bool key_first : {false, true}) {
      SCOPED_TRACE(fmt::format("HTTP {}, {} first", error, key_first ? "the key's answer" : "the poll's"));
      fake.on("POST", "/keypress/Back", test::Reply::http(error));
      if (!key_first) answer_polls_with(error);
      press_back();
      const std::string shown_error = fmt::format("{}: HTTP {}", host, error);
      EXPECT_EQ(notice(), shown_error);
      if (key_first) answer_polls_with(error);
      for (int i = 0; i < 3; ++i) turn();
      EXPECT_EQ(notice(), shown_error);
      EXPECT_EQ(status_bar_text(app()), fmt::format("{}  \u00B7  TV error (HTTP {})", host, error));
      answer_polls_with(std::nullopt);
      turn();
      EXPECT_EQ(notice(), "");
      EXPECT_EQ(status_bar_text(app()), host + "  \u00B7  connected");
    }
  }
}

// A live stream has no end: the card shows the time played and no bar.
TEST_F(PolledTv, ALiveStreamShowsTheTimePlayedAndNoProgress) {
  fake.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
  turn();
  EXPECT_TRUE(shown("Playing  \xC2\xB7  1:13"));
  EXPECT_FALSE(shown("Playing  \xC2\xB7  1:13 / 1:35"));
  EXPECT_EQ(progress_bars(), 0);
  EXPECT_TRUE(shown("Pause"));
}

// While a popup, a menu or a combo is open, Escape, Enter and Space are its
// own: nothing goes to the TV, and Escape closes the innermost one. With
// keyboard navigation on, ImGui closes it itself in NewFrame, before the
// frame reads its shortcuts: that frame must still keep Escape from the TV,
// and must not close a second popup.
TEST_F(PolledTv, KeysPressedInAnOpenMenuStayInTheMenu) {
  app().channels.list = {ChannelInfo{"12", "Weather"}};  // also a tile of the grid
  app().routines.list = {Routine{"R", {}}};
  app().routines.editing = true;
  frame(2);
  struct Popup {
    const char* kind;
    std::function<bool()> open;
    std::string_view inside;  // a row of the innermost popup
    std::string_view outer;   // a row that stays after Escape, if any
  };
  const Popup popups[] = {
      {"the Input menu", [&] { return click("Input"); }, "HDMI 1", {}},
      {"the TV combo", [&] { return click("device_menu"); }, ENTER_IP_ROW_TEXT, {}},
      {"a submenu", [&] { return click(ADD_STEP_TEXT) && click(OPEN_CHANNEL_TEXT); }, "Weather", "TV on"},
  };
  const std::vector<int> all_keys = {GLFW_KEY_ESCAPE, GLFW_KEY_ENTER, GLFW_KEY_SPACE};
  for (bool navigation : {false, true}) {
    if (navigation) h.io().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (const Popup& popup : popups) {
      for (int key : navigation ? std::vector<int>{GLFW_KEY_ESCAPE} : all_keys) {
        SCOPED_TRACE(fmt::format("{}, key {}, navigation {}", popup.kind, key, navigation));
        const int closed = count(popup.inside);
        ASSERT_TRUE(popup.open());
        frame();
        ASSERT_GT(count(popup.inside), closed);
        // As the window's key callback and ImGui's backend both see it.
        frame_key_presses().add(key);
        h.key_down(key);
        frame();
        h.key_up(key);
        frame();
        EXPECT_THAT(commands(), IsEmpty());
        if (key == GLFW_KEY_ESCAPE) {
          EXPECT_EQ(count(popup.inside), closed);
          if (!popup.outer.empty()) {
            EXPECT_TRUE(shown(popup.outer));
          }
        } else {
          EXPECT_GT(count(popup.inside), closed);
        }
        // A click on the panel's bare corner closes what is left.
        click_at(ImVec2(3, 3));
        ASSERT_EQ(count(popup.inside), closed);
        EXPECT_THAT(commands(), IsEmpty());
      }
    }
  }
  // With every popup closed the keys go to the TV again.
  for (int key : all_keys) h.press_key(key);
  const std::string host = fake.address();
  EXPECT_THAT(commands(), ElementsAre("Key Back " + host, "Key Select " + host, "Key Play " + host));
}

}  // namespace
}  // namespace lorvey
