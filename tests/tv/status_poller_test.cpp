#include "tv/status_poller.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tv.h"
#include "support/hold.h"
#include "support/temp_dir.h"
#include "tv/connect.h"
#include "tv/tv_view.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::FakeTv;
using test::Reply;
using test::TestCore;

std::string player_xml(const char* state, unsigned position, unsigned duration) {
  return std::string("<player error=\"false\" state=\"") + state + "\"><position>" + std::to_string(position) +
         " ms</position><duration>" + std::to_string(duration) + " ms</duration></player>";
}

TEST(PollInterval, FollowsThePacingTable) {
  const struct {
    std::uint32_t fails;
    int open, closed;  // seconds
  } table[] = {
      {0, 1, 5},   {1, 2, 5},      {2, 4, 5},
      {3, 8, 8},   {4, 10, 16},    {5, 10, 32},
      {6, 10, 32}, {1000, 10, 32}, {std::numeric_limits<std::uint32_t>::max(), 10, 32},
  };
  for (const auto& row : table) {
    EXPECT_EQ(poll_interval(row.fails, true), std::chrono::seconds(row.open)) << row.fails;
    EXPECT_EQ(poll_interval(row.fails, false), std::chrono::seconds(row.closed)) << row.fails;
  }
}

TEST(PollReplies, ReadWhatPlays) {
  const struct {
    const char* active_app;
    std::optional<std::string> player;  // nothing: the media-player query failed
    NowPlaying expected;
  } cases[] = {
      {"rokuecp__active-app-pluto.xml",
       test::read_fixture("rokuecp__media-player-pluto-live.xml"),
       {"74519", "Pluto TV - It's Free TV", 73313, 0, PlayState::playing}},  // live: no length
      {"rokuecp__active-app-pluto.xml",
       test::read_fixture("rokuecp__media-player-amazon-pause.xml"),
       {"74519", "Pluto TV - It's Free TV", 139051, 0, PlayState::paused}},
      {"rokuecp__active-app-pluto.xml",
       test::read_fixture("rokuecp__media-player-close.xml"),
       {"74519", "Pluto TV - It's Free TV", 0, 0, PlayState::other}},
      {"rokuecp__active-app-pluto.xml",
       player_xml("stop", 5000, 9000),
       {"74519", "Pluto TV - It's Free TV", 0, 0, PlayState::other}},
      {"rokuecp__active-app-pluto.xml",
       player_xml("buffering", 5000, 9000),
       {"74519", "Pluto TV - It's Free TV", 5000, 9000, PlayState::playing}},
      {"rokuecp__active-app-pluto.xml",
       player_xml("play", 5000, 9000) + "<is_live> true </is_live>",
       {"74519", "Pluto TV - It's Free TV", 5000, 0, PlayState::playing}},
      {"rokuecp__active-app-pluto.xml",
       player_xml("play", 5000, 9000) + "<is_live>false</is_live>",
       {"74519", "Pluto TV - It's Free TV", 5000, 9000, PlayState::playing}},
      {"rokuecp__active-app-pluto.xml",
       std::string("<player><position>5 ms</position></player>"),
       {"74519", "Pluto TV - It's Free TV", 0, 0, PlayState::other}},
      {"rokuecp__active-app-pluto.xml", std::nullopt, {"74519", "Pluto TV - It's Free TV", 0, 0, PlayState::other}},
  };
  for (const auto& c : cases) {
    NowPlaying playing = parse_active_app(test::read_fixture(c.active_app));
    apply_media_player(playing, c.player);
    EXPECT_EQ(playing, c.expected) << c.player.value_or("<failed>");
  }
  for (const char* home : {"node-roku-client__active-app-none.xml", "rokuecp__active-app-screensaver.xml"})
    EXPECT_EQ(parse_active_app(test::read_fixture(home)), (NowPlaying{"", "Home", 0, 0, PlayState::other})) << home;
  EXPECT_EQ(parse_active_app("<active-app><app id=\"2\">A &amp; B</app></active-app>"), (NowPlaying{"2", "A & B"}));
  EXPECT_EQ(parse_active_app(""), (NowPlaying{"", "Home"}));
  // A screensaver over an app leaves the app's own id.
  EXPECT_EQ(parse_active_app("<active-app><app id=\"12\">Netflix</app><screensaver id=\"5\">S</screensaver>"),
            (NowPlaying{"12", "Netflix"}));
}

class Poller : public ::testing::Test {
 protected:
  FakeTv tv;
  TestCore core;
  StatusPoller poller{core.handle(), core.parts.events};

  // As a connection does: a new TV (or the same again) and a fresh record.
  void connect_here(bool is_tv = false) {
    auto state = core.shared().lock();
    state->device = test::tv_at(tv.address(), is_tv);
    state->now_playing.reset();
    state->audio.reset();
    ++state->connection_serial;
  }
  std::size_t polls() const { return tv.count("GET", "/query/active-app"); }

  // Runs `turns` turns; the seconds since the start at which a poll was made.
  std::vector<int> poll_times(int turns, int first_turn = 1) {
    std::vector<int> times;
    for (int t = first_turn; t < first_turn + turns; ++t) {
      const auto before = polls();
      poller.turn();
      if (polls() > before) times.push_back(t);
    }
    return times;
  }
  std::vector<std::string> event_kinds() {
    std::vector<std::string> kinds;
    for (auto got = core.parts.event_rx.try_recv(); got.status == RecvStatus::value;
         got = core.parts.event_rx.try_recv())
      kinds.push_back(test::event_name(*got.value));
    return kinds;
  }
};

TEST_F(Poller, BacksOffWhileTheTvIsSilentWithTheWindowOpen) {
  tv.on("GET", "/query/active-app",
        std::vector<Reply>{Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml")), Reply::close()});
  core.open_window();
  connect_here();
  // One good poll, then the intervals chosen by the failed ones: 1, 2, 4, 8, 10, 10.
  EXPECT_EQ(poll_times(40), (std::vector<int>{1, 2, 3, 5, 9, 17, 27, 37}));
  EXPECT_EQ(poller.fails(), 7u);

  // The TV answers again: back to a poll every turn.
  tv.on("GET", "/query/active-app", Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml")));
  EXPECT_EQ(poll_times(10, 41), (std::vector<int>{47, 48, 49, 50}));
  EXPECT_EQ(poller.fails(), 0u);
}

// Two failed polls in a row, and only two, mark the TV as not answering:
// the shared flag, the tray, and one event while the window is open. The
// first good poll takes it back.
TEST_F(Poller, TwoFailedPollsInARowMarkTheTvNotAnsweringUntilAGoodOne) {
  const Reply ok = Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml"));
  const Reply fail = Reply::reset();
  tv.on("GET", "/query/active-app", std::vector<Reply>{ok, fail, ok, fail, fail, fail, ok, fail, fail});
  auto window = core.open_window();
  connect_here();
  const struct {
    bool window_open;
    bool not_answering;
    std::vector<std::string> events;  // "answering" or "not answering"
    bool tray;
  } polled[] = {
      {true, false, {}, true},  // the first: what plays
      {true, false, {}, false},  {true, false, {}, false},
      {true, false, {}, false},  {true, true, {"not answering"}, true},
      {true, true, {}, false},   {true, false, {"answering"}, true},
      {false, false, {}, false}, {false, true, {}, true},
  };
  int n = 0;
  for (const auto& p : polled) {
    SCOPED_TRACE(++n);
    if (!p.window_open) core.shared().lock()->ui_context.reset();
    tray_menu_stale = false;
    const auto before = polls();
    while (polls() == before) poller.turn();
    std::vector<std::string> events;
    for (auto got = core.parts.event_rx.try_recv(); got.status == RecvStatus::value;
         got = core.parts.event_rx.try_recv())
      if (const auto* e = std::get_if<ev::Answering>(&*got.value)) {
        EXPECT_EQ(e->host, tv.address());
        events.push_back(e->link.reach == TvReach::silent ? "not answering" : "answering");
      }
    EXPECT_EQ(core.shared().lock()->link.reach == TvReach::silent, p.not_answering);
    EXPECT_EQ(status_line(core.shared()).find("not answering") != std::string::npos, p.not_answering);
    EXPECT_EQ(events, p.events);
    EXPECT_EQ(tray_menu_stale.load(), p.tray);
  }
  EXPECT_GT(window->repaints, 0);
}

// Any HTTP status is an answer and resets the back-off; only no reply at
// all counts towards "not answering". 403 is a TV in Limited mode, however
// its device-info read when it connected; another error a TV that is there
// but cannot say what plays.
TEST_F(Poller, AnHttpStatusIsAnAnswerOfItsOwnKind) {
  const Reply ok = Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml"));
  const Reply refused = Reply::http(403);
  const Reply silent = Reply::close();
  tv.on("GET", "/query/active-app",
        std::vector<Reply>{ok, refused, refused, Reply::http(500), Reply::http(503), silent, silent, refused, silent,
                           ok});
  tv.on("GET", "/query/media-player", Reply::ok(player_xml("play", 1000, 9000)));
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  core.open_window();
  connect_here();
  const std::string host = tv.address();
  const std::string playing = "Pluto TV - It's Free TV \u00b7 Playing";
  const struct {
    TvLink link;
    std::vector<std::string> events;  // Answering events, by the link they carry
    std::string tray;
  } polled[] = {
      {{}, {}, playing},
      {{TvReach::refuses, 0, false}, {"refuses"}, host + " \u00b7 volume only"},
      {{TvReach::refuses, 0, false}, {}, host + " \u00b7 volume only"},
      // Its device-info no longer says Limited: only the error is left.
      {{TvReach::errs, 500, false}, {"errs 500"}, host + " \u00b7 TV error (HTTP 500)"},
      {{TvReach::errs, 503, false}, {"errs 503"}, host + " \u00b7 TV error (HTTP 503)"},
      {{TvReach::errs, 503, false}, {}, host + " \u00b7 TV error (HTTP 503)"},  // one silent poll
      {{TvReach::silent, 0, false}, {"silent"}, host + " \u00b7 not answering"},
      {{TvReach::refuses, 0, false}, {"refuses"}, host + " \u00b7 volume only"},
      {{TvReach::refuses, 0, false}, {}, host + " \u00b7 volume only"},  // one silent poll again
      {{}, {"answers"}, playing},
  };
  const char* names[] = {"answers", "refuses", "silent", "errs"};
  const auto described = [&](const TvLink& link) {
    std::string text = names[static_cast<int>(link.reach)];
    if (link.error_status) text += fmt::format(" {}", link.error_status);
    if (link.limited) text += ", limited";
    return text;
  };
  int n = 0;
  int turns = 0;
  for (const auto& p : polled) {
    SCOPED_TRACE(++n);
    const auto before = polls();
    while (polls() == before && turns < 100) {
      poller.turn();
      ++turns;
    }
    std::vector<std::string> events;
    for (auto got = core.parts.event_rx.try_recv(); got.status == RecvStatus::value;
         got = core.parts.event_rx.try_recv())
      if (const auto* e = std::get_if<ev::Answering>(&*got.value)) events.push_back(described(e->link));
    EXPECT_EQ(core.shared().lock()->link, p.link);
    EXPECT_EQ(events, p.events);
    EXPECT_EQ(status_line(core.shared()), p.tray);
  }
  // Answers of any kind keep the poll coming every turn: ten polls in
  // eleven turns, the one wait after the second silent poll in a row.
  EXPECT_EQ(turns, 11);
  // Each of the seven answers counts, for a notice waiting on the next one.
  EXPECT_EQ(core.shared().lock()->answered_polls, 7u);
}

// A TV whose device-info says Limited refuses every query: it reads as
// limited, every poll of it is an answer, and nothing plays.
TEST_F(Poller, ATvInLimitedModeIsLimitedNeverSilent) {
  tv.on("GET", "/query/*", Reply::http(403));
  core.open_window();
  connect_here(/*is_tv=*/true);
  core.shared().lock()->link.limited = true;
  EXPECT_EQ(poll_times(8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(poller.fails(), 0u);
  auto state = core.shared().lock();
  EXPECT_EQ(state->link, (TvLink{TvReach::refuses, 0, true}));
  EXPECT_FALSE(state->now_playing);
  EXPECT_EQ(tv.count("GET", "/query/media-player"), 0u);
  const TvView view = tv_view(*state);
  EXPECT_EQ(view.status, TvStatus::limited);
  EXPECT_TRUE(view.limited);
}

// A limited TV may still say which app is open and refuse only the rest:
// it stays limited for as long as it refuses anything or its device-info
// says Limited, and ends when neither holds.
TEST_F(Poller, LimitedEndsWhenTheTvNoLongerSaysSo) {
  const std::string limited_info = "<device-info><ecp-setting-mode>limited</ecp-setting-mode></device-info>";
  const std::string enabled_info = "<device-info><ecp-setting-mode>default</ecp-setting-mode></device-info>";
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  core.open_window();
  connect_here();
  const struct {
    const char* name;
    Reply player, device_info;
    bool limited;
    PlayState state;
  } polled[] = {
      {"what plays refused", Reply::http(403), Reply::ok(enabled_info), true, PlayState::other},
      {"its device-info says Limited", Reply::ok(player_xml("play", 1000, 9000)), Reply::ok(limited_info), true,
       PlayState::playing},
      {"its device-info cannot say", Reply::ok(player_xml("play", 2000, 9000)), Reply::http(500), true,
       PlayState::playing},
      {"enabled again", Reply::ok(player_xml("play", 3000, 9000)), Reply::ok(enabled_info), false,
       PlayState::playing},
      {"and stays so", Reply::ok(player_xml("play", 4000, 9000)), Reply::ok(limited_info), false,
       PlayState::playing},
  };
  for (const auto& p : polled) {
    SCOPED_TRACE(p.name);
    tv.on("GET", "/query/media-player", p.player);
    tv.on("GET", "/query/device-info", p.device_info);
    poller.turn();
    auto state = core.shared().lock();
    EXPECT_EQ(state->link.limited, p.limited);
    EXPECT_EQ(state->link.reach, TvReach::answers);
    ASSERT_TRUE(state->now_playing);
    EXPECT_EQ(state->now_playing->state, p.state);
    EXPECT_EQ(tv_view(*state).status, p.limited ? TvStatus::limited : TvStatus::connected);
  }
  // Its device-info is asked only while it is limited.
  EXPECT_EQ(tv.count("GET", "/query/device-info"), 3u);
}

// A command's refusal that lands while a poll is out outlives that poll,
// whatever the poll saw; the next poll, begun after it, may end it. The
// poll is held at the TV until the refusal is in.
TEST_F(Poller, ARefusalWhileAPollIsOutOutlivesThatPoll) {
  tv.on("GET", "/query/device-info", Reply::ok("<device-info><ecp-setting-mode>default</ecp-setting-mode></device-info>"));
  tv.on("GET", "/query/media-player", Reply::ok(player_xml("play", 1000, 9000)));
  core.open_window();
  const struct {
    const char* name;
    Reply active_app;
    TvReach reach;
  } polls[] = {
      {"the home screen", Reply::ok(test::read_fixture("node-roku-client__active-app-none.xml")), TvReach::answers},
      {"an app playing", Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml")), TvReach::answers},
      {"an error", Reply::http(500), TvReach::errs},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.name);
    connect_here(/*is_tv=*/true);
    const test::Hold asked("the poll's question");
    tv.on("GET", "/query/active-app", [point = asked.point(), reply = p.active_app](const test::Request&) {
      point();
      return reply;
    });
    std::thread poll([&] { poller.turn(); });
    EXPECT_TRUE(asked.wait_held());
    send_answer(core.handle(), core.parts.events, ev::Status{"refused", 403, tv.address()},
                CommandSource{tv.address()});
    asked.release();
    poll.join();
    {
      auto state = core.shared().lock();
      EXPECT_EQ(state->link.reach, p.reach);
      EXPECT_TRUE(state->link.limited);
      EXPECT_TRUE(tv_view(*state).limited);
    }
    tv.on("GET", "/query/active-app", p.active_app);
    poller.turn();
    EXPECT_FALSE(core.shared().lock()->link.limited);
  }
}

TEST_F(Poller, BacksOffWhileTheTvIsSilentWithTheWindowClosed) {
  tv.on("GET", "/query/active-app",
        std::vector<Reply>{Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml")), Reply::reset()});
  connect_here();
  // The intervals chosen by the failed polls: 5, 5, 5, 8, 16, 32, 32.
  EXPECT_EQ(poll_times(110), (std::vector<int>{1, 6, 11, 16, 21, 29, 45, 77, 109}));
}

TEST_F(Poller, WindowOpenSendsEachChangeButRaisesTheTrayOnlyForAppOrState) {
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  tv.on("GET", "/query/media-player",
        std::vector<Reply>{Reply::ok(player_xml("play", 1000, 9000)), Reply::ok(player_xml("play", 2000, 9000)),
                           Reply::ok(player_xml("play", 2000, 9000)), Reply::ok(player_xml("pause", 2000, 9000))});
  auto window = core.open_window();
  connect_here();

  const struct {
    bool event, tray;
    std::uint64_t position;
    PlayState state;
  } turns[] = {{true, true, 1000, PlayState::playing},
               {true, false, 2000, PlayState::playing},
               {false, false, 2000, PlayState::playing},
               {true, true, 2000, PlayState::paused}};
  for (const auto& t : turns) {
    tray_menu_stale = false;
    const int repaints = window->repaints;
    poller.turn();
    auto kinds = event_kinds();
    EXPECT_EQ(kinds, t.event ? std::vector<std::string>{"NowPlaying"} : std::vector<std::string>{});
    EXPECT_EQ(tray_menu_stale.load(), t.tray) << t.position;
    EXPECT_EQ(window->repaints - repaints, t.event ? 1 : 0);
    auto state = core.shared().lock();
    ASSERT_TRUE(state->now_playing);
    EXPECT_EQ(state->now_playing->position_ms, t.position);
    EXPECT_EQ(state->now_playing->state, t.state);
  }

  // Nobody takes the events any more: the poller goes on regardless.
  core.parts.event_rx.reset();
  tv.on("GET", "/query/media-player", Reply::ok(player_xml("play", 7000, 9000)));
  poller.turn();
  EXPECT_EQ(core.shared().lock()->now_playing->position_ms, 7000u);
}

TEST_F(Poller, WindowClosedPollsEveryFiveSecondsAndSendsNoEvent) {
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  tv.on("GET", "/query/media-player",
        std::vector<Reply>{Reply::ok(player_xml("play", 1000, 9000)), Reply::ok(player_xml("play", 6000, 9000))});
  connect_here();
  EXPECT_EQ(poll_times(10), (std::vector<int>{1, 6}));
  EXPECT_TRUE(event_kinds().empty());
  EXPECT_EQ(core.shared().lock()->now_playing,
            (NowPlaying{"74519", "Pluto TV - It's Free TV", 6000, 9000, PlayState::playing}));
}

TEST_F(Poller, HomeScreenAsksNoMediaPlayerAndAPlayerNoVolume) {
  tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  core.open_window();
  connect_here(/*is_tv=*/false);
  poller.turn();
  poller.turn();
  EXPECT_EQ(polls(), 2u);
  EXPECT_EQ(tv.count("GET", "/query/media-player"), 0u);
  EXPECT_EQ(tv.count("GET", "/query/audio-device"), 0u);
  EXPECT_EQ(core.shared().lock()->now_playing, (NowPlaying{"", "Home", 0, 0, PlayState::other}));
}

TEST_F(Poller, FollowsTheVolumeOfATv) {
  tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  tv.on("GET", "/query/audio-device",
        std::vector<Reply>{Reply::ok(test::audio_xml(20)), Reply::ok(test::audio_xml(20)), Reply::http(500)});
  auto window = core.open_window();
  connect_here(/*is_tv=*/true);
  poller.turn();
  EXPECT_EQ(core.shared().lock()->audio, (AudioState{20, false}));
  const int repaints = window->repaints;
  poller.turn();  // unchanged: no repaint
  EXPECT_EQ(window->repaints, repaints);
  poller.turn();  // the query fails: no audio state
  EXPECT_EQ(core.shared().lock()->audio, std::nullopt);
  EXPECT_EQ(window->repaints, repaints + 1);
}

TEST_F(Poller, SleepTimerFiresWithATv) {
  tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  connect_here();
  set_sleep_timer(core.shared(), 1);
  for (int t = 1; t < 60; ++t) poller.turn();
  EXPECT_TRUE(core.shared().lock()->sleep_timer);
  EXPECT_EQ(core.parts.commands.try_recv().status, RecvStatus::empty);
  poller.turn();
  EXPECT_FALSE(core.shared().lock()->sleep_timer);
  auto sent = core.parts.commands.try_recv();
  ASSERT_TRUE(sent.value && std::holds_alternative<cmd::Key>(*sent.value));
  EXPECT_EQ(std::get<cmd::Key>(*sent.value).key, "PowerOff");
  EXPECT_EQ(std::get<cmd::Key>(*sent.value).host, tv.address());
}

TEST_F(Poller, SleepTimerFiresWithoutATvAndKeepsTheTrayFigureFresh) {
  auto window = core.open_window();
  set_sleep_timer(core.shared(), 2);
  std::vector<int> raised;
  for (int t = 1; t <= 121; ++t) {
    tray_menu_stale = false;
    poller.turn();
    if (tray_menu_stale) raised.push_back(t);
  }
  // First sight of the timer, 2 -> 1 minute left, then fired.
  EXPECT_EQ(raised, (std::vector<int>{1, 60, 120}));
  EXPECT_FALSE(core.shared().lock()->sleep_timer);
  EXPECT_EQ(core.parts.commands.try_recv().status, RecvStatus::empty);
  EXPECT_EQ(tv.request_count(), 0u);
  EXPECT_GE(window->repaints, 2);  // set, then fired
}

TEST_F(Poller, ReconnectingToATvOnTheHomeScreenFillsWhatPlaysAgain) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  core.open_window();
  for (int connection = 0; connection < 2; ++connection) {
    ASSERT_TRUE(std::holds_alternative<ev::Connected>(connect_tv(core.handle(), tv.address())));
    EXPECT_FALSE(core.shared().lock()->now_playing);
    event_kinds();
    poller.turn();
    EXPECT_EQ(core.shared().lock()->now_playing, (NowPlaying{"", "Home", 0, 0, PlayState::other})) << connection;
    EXPECT_EQ(event_kinds(), std::vector<std::string>{"NowPlaying"}) << connection;
  }
}

TEST_F(Poller, AReplyFromATvNoLongerConnectedIsNotStored) {
  // The switch must land while the reply waits: a stretched limit.
  tv.on("GET", "/query/active-app",
        Reply::ok(test::read_fixture("rokuecp__active-app-pluto.xml")).after(test::scaled(300ms)));
  core.open_window();
  connect_here();
  std::thread switcher([&] {
    ASSERT_TRUE(tv.wait_for("GET", "/query/active-app", 1));
    auto state = core.shared().lock();
    state->device = test::tv_at("127.0.0.1:1", false);
    ++state->connection_serial;
  });
  tray_menu_stale = false;
  poller.turn();
  switcher.join();
  EXPECT_FALSE(core.shared().lock()->now_playing);
  EXPECT_TRUE(event_kinds().empty());
  EXPECT_FALSE(tray_menu_stale);
}

TEST_F(Poller, ANewConnectionStartsTheBackOffAfresh) {
  tv.on("GET", "/query/active-app", Reply::close());
  connect_here();
  EXPECT_EQ(poll_times(45), (std::vector<int>{1, 6, 11, 16, 24, 40}));
  EXPECT_EQ(poller.fails(), 6u);

  // The next poll would be 32 s away; a new connection polls at once.
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  connect_here();
  EXPECT_EQ(poll_times(6, 46), (std::vector<int>{46, 51}));
  EXPECT_EQ(poller.fails(), 0u);
}

}  // namespace
}  // namespace lorvey
