/*
 * Checks how poll_core_events brings the window's state up to date from what is waiting for it:
 * core events, YouTube messages, a folder choice and the state shared with the core. A test
 * prepares a Shell, queues messages or changes the shared state under its lock, polls, and
 * compares the app state; queued messages have no effect before that poll. Polling can also act
 * outwards, by sending a Connect, starting a firewall check, sharing a folder or setting the
 * window title. The opposite direction, send_with_status, is checked for the status it writes
 * along with a command.
 */
#include "main/event_handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/app_creator.h"
#include "main/shell_fixture.h"
#include "platform/ui/headless.h"

namespace lorvey {
namespace {

using test::Shell;
using test::tv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr MacAddress MAC{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

std::vector<DeviceInfo> tvs_of(int n) {
  std::vector<DeviceInfo> list;
  for (int i = 1; i <= n; ++i) list.push_back(tv(fmt::format("10.0.0.{}", i), fmt::format("TV {}", i)));
  return list;
}

// The fields up to found describe the window before the event and the number of TVs in it; the
// want_ fields describe what one poll must leave behind.
struct TvsCase {
  const char* name;
  bool current;
  bool notice;
  std::string status;
  int found;
  std::string want_status;
  bool want_busy;
  bool want_notice;
  std::vector<std::string> want_commands;
  // One check is expected when the search found nothing and no TV is current, and none otherwise.
  int want_firewall_checks;
};

class TvsEvent : public ::testing::TestWithParam<TvsCase> {};

TEST_P(TvsEvent, SetsStatusAndList) {
  const TvsCase& c = GetParam();
  Shell shell;
  AppState& app = shell.app;
  if (c.current) app.connection.current_tv = tv("10.0.0.9", "Bedroom");
  app.status.notice_shown = c.notice;
  app.status.text = c.status;
  // Busy starts set as it would during a search, so a case that wants it clear proves that the
  // event ended it. It stays set only where the poll goes straight on to connect.
  app.status.busy = true;

  shell.send(ev::Tvs{tvs_of(c.found)});
  poll_core_events(app);

  EXPECT_EQ(app.status.text, c.want_status);
  EXPECT_EQ(app.status.busy, c.want_busy);
  EXPECT_EQ(app.status.notice_shown, c.want_notice);
  EXPECT_EQ(shell.commands(), c.want_commands);
  EXPECT_EQ(shell.firewall_checks, c.want_firewall_checks);
  // The found list replaces the old one in each case, even when it is empty and a TV is already
  // current.
  EXPECT_EQ(app.connection.tvs, tvs_of(c.found));
}

const std::string NOTICE = "Lorvey Remote couldn't reach the TV at 10.0.0.9.";

// With no TV current, an empty search adds its advice to a shown notice: trailing blanks go, the
// no-break space and newline included, and a full stop is added only if missing, so "too large "
// becomes "too large. No other Roku". A single TV is connected at once and the notice goes; with
// several, the text changes but the notice flag stays. With a TV current, a notice is kept as it
// is, while progress text is cleared, and nothing is connected even if TVs were found.
INSTANTIATE_TEST_SUITE_P(
    Table, TvsEvent,
    ::testing::Values(
        TvsCase{"NoneNoTv",
                false,
                false,
                std::string(SEARCHING_TEXT),
                0,
                std::string(NONE_FOUND_TEXT),
                false,
                false,
                {},
                1},
        TvsCase{"NoneAfterNotice",
                false,
                true,
                NOTICE + " \u00a0\n",
                0,
                NOTICE + " No other Roku answered either. Check the TV is on and on the same Wi-Fi, or "
                         "choose \u201c"
                         "Enter IP address\u201d in the device menu.",
                false,
                true,
                {},
                1},
        TvsCase{"NoneAfterNoticeWithoutFullStop",
                false,
                true,
                "The TV's reply was too large ",
                0,
                "The TV's reply was too large. No other Roku answered either. Check the TV is on and on the "
                "same Wi-Fi, or choose \u201c"
                "Enter IP address\u201d in the device menu.",
                false,
                true,
                {},
                1},
        TvsCase{
            "OneConnects", false, true, NOTICE, 1, std::string(CONNECTING_TEXT), true, false, {"Connect 10.0.0.1"}, 0},
        TvsCase{"SeveralLeaveTheChoice", false, true, NOTICE, 2, std::string(SEVERAL_FOUND_TEXT), false, true, {}, 0},
        TvsCase{"ChosenKeepsNotice", true, true, NOTICE, 0, NOTICE, false, true, {}, 0},
        TvsCase{"ChosenClearsProgress", true, false, "Connecting\u2026", 2, "", false, false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectedEvent, MakesTheTvCurrentWhateverWasCurrent) {
  Shell shell;
  AppState& app = shell.app;
  // All of this belongs to the TV before. Icons are keyed by channel id alone, so one left behind
  // could be shown for the new TV's channel of the same id.
  app.connection.tvs = {tv("10.0.0.1", "Kitchen")};
  app.connection.current_tv = tv("10.0.0.1", "Kitchen");
  app.channels.icons["12"] = std::make_shared<const Bytes>("png");
  app.connection.now_playing = NowPlaying{"12", "Netflix", 1, 2, PlayState::playing};
  app.connection.ip_entry_open = true;
  app.status.busy = true;
  app.status.text = "Connecting\u2026";

  shell.send(ev::Connected{tv("10.0.0.2", "Bedroom", false, MAC), {{"837", "YouTube"}}});
  poll_core_events(app);

  ASSERT_TRUE(app.connection.current_tv);
  EXPECT_EQ(app.connection.current_tv->host, "10.0.0.2");
  EXPECT_EQ(app.channels.list, (std::vector<ChannelInfo>{{"837", "YouTube"}}));
  EXPECT_THAT(app.channels.icons, IsEmpty());
  EXPECT_FALSE(app.connection.now_playing);
  EXPECT_EQ(app.connection.ip_text, "10.0.0.2");
  EXPECT_EQ(app.connection.wake_target, (WakeTarget{"10.0.0.2", MAC}));
  EXPECT_FALSE(app.connection.ip_entry_open);
  EXPECT_FALSE(app.status.busy);
  EXPECT_FALSE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, "");
  // The earlier TV stays offered; the new one is added once.
  ASSERT_EQ(app.connection.tvs.size(), 2u);
  EXPECT_EQ(app.connection.tvs[0].host, "10.0.0.1");
  EXPECT_EQ(app.connection.tvs[1].host, "10.0.0.2");

  // The same host again must not add a second entry, so the list stays at two. This time the TV is
  // marked as limited, which turns the otherwise empty status into a notice.
  shell.send(ev::Connected{tv("10.0.0.2", "Bedroom", true), {}});
  poll_core_events(app);
  EXPECT_EQ(app.connection.tvs.size(), 2u);
  EXPECT_TRUE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, LIMITED_TV_TEXT);
  EXPECT_EQ(app.connection.wake_target, (WakeTarget{"10.0.0.2", MAC}));  // no MAC this time: kept
}

// A TV that could not be remembered is connected all the same; the notice
// says why, after the limited TV's own sentence.
TEST(ConnectedEvent, ASaveThatFailedBecomesTheNotice) {
  Shell shell;
  AppState& app = shell.app;
  const std::string unsaved = "Couldn't save the TV you connected to in /c/host: Permission denied.";
  // The third field carries the save error. It is shown as a notice on its own here, while the
  // same event without it leaves the status empty.
  shell.send(ev::Connected{tv("10.0.0.2", "Bedroom"), {}, unsaved});
  poll_core_events(app);
  EXPECT_TRUE(app.status.notice_shown);
  EXPECT_EQ(app.status.text, unsaved);
  ASSERT_TRUE(app.connection.current_tv);

  // Both reasons apply now, so the two sentences are joined by one space instead of one replacing
  // the other.
  shell.send(ev::Connected{tv("10.0.0.2", "Bedroom", true), {}, unsaved});
  poll_core_events(app);
  EXPECT_EQ(app.status.text, std::string(LIMITED_TV_TEXT) + " " + unsaved);
}

// The poller tells only an open window what plays, so what it found before
// the window applied the connection comes from the shared state.
TEST(ConnectedEvent, TakesWhatThePollerAlreadyFoundForThatTv) {
  const NowPlaying pluto{"74519", "Pluto TV", 73313, 95000, PlayState::playing};
  struct Case {
    const char* name;
    std::optional<std::string> core_device;  // the core's connected TV
    std::optional<NowPlaying> core_playing;
    std::optional<NowPlaying> want;
  };
  const Case cases[] = {
      {"same TV, playing", "10.0.0.2", pluto, pluto},
      {"same TV, nothing polled yet", "10.0.0.2", std::nullopt, std::nullopt},
      {"the core moved on to another TV", "10.0.0.3", pluto, std::nullopt},
      {"the core has no TV", std::nullopt, pluto, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    shell.app.connection.now_playing = NowPlaying{"12", "Netflix", 1, 2, PlayState::playing};  // of the TV before
    {
      // The guard sits in its own block so that the lock is released before poll_core_events reads
      // the same state on this thread.
      auto state = shell.shared().lock();
      if (c.core_device) state->device = tv(*c.core_device, "Bedroom");
      state->now_playing = c.core_playing;
    }
    shell.send(ev::Connected{tv("10.0.0.2", "Bedroom"), {}});
    poll_core_events(shell.app);
    EXPECT_EQ(shell.app.connection.now_playing, c.want);
  }
}

TEST(CurrentTvEvents, OnlyTheCurrentTvsIconsAndPlaybackAreTaken) {
  struct Case {
    std::optional<std::string> current;
    std::string event_host;
    bool taken;
  };
  for (const Case& c : {Case{std::nullopt, "10.0.0.1", false}, Case{"10.0.0.1", "10.0.0.2", false},
                        Case{"10.0.0.1", "10.0.0.1:8060", false}, Case{"10.0.0.1", "10.0.0.1", true}}) {
    SCOPED_TRACE(c.event_host);
    Shell shell;
    AppState& app = shell.app;
    if (c.current) app.connection.current_tv = tv(*c.current);
    auto bytes = std::make_shared<const Bytes>("icon");
    shell.send(ev::Icon{c.event_host, "12", bytes});
    shell.send(ev::NowPlaying{c.event_host, "12", "Netflix", 1000, 5000, PlayState::playing});
    poll_core_events(app);
    EXPECT_EQ(app.channels.icons.count("12"), c.taken ? 1u : 0u);
    EXPECT_EQ(app.connection.now_playing.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(*app.connection.now_playing, (NowPlaying{"12", "Netflix", 1000, 5000, PlayState::playing}));
    }
  }
}

TEST(StatusFlags, FollowEachEvent) {
  struct Case {
    const char* name;
    Event event;
    bool busy, notice;
    std::string status;
    bool want_busy, want_notice;
    std::string want_status;
  };
  // A Status ends the busy state and becomes a notice. Waking does the reverse, replacing a notice
  // with progress. Done clears the text only when neither flag is set, so it removes a leftover
  // "Sending" but neither a refusal the user should read nor the progress of a connection still
  // running.
  const std::vector<Case> cases = {
      {"Status", ev::Status{"TV refused."}, true, false, "Connecting\u2026", false, true, "TV refused."},
      {"Waking", ev::Waking{}, false, true, "Old notice", true, false, std::string(WAKING_TEXT)},
      {"DoneClearsProgress", ev::Done{}, false, false, "Sending\u2026", false, false, ""},
      {"DoneKeepsNotice", ev::Done{}, false, true, "TV refused.", false, true, "TV refused."},
      {"DoneWhileBusy", ev::Done{}, true, false, "Connecting\u2026", true, false, "Connecting\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    shell.app.status.busy = c.busy;
    shell.app.status.notice_shown = c.notice;
    shell.app.status.text = c.status;
    shell.send(c.event);
    poll_core_events(shell.app);
    EXPECT_EQ(shell.app.status.busy, c.want_busy);
    EXPECT_EQ(shell.app.status.notice_shown, c.want_notice);
    EXPECT_EQ(shell.app.status.text, c.want_status);
  }
}

TEST(EventOrder, ApplyInArrivalOrderWithinOneFrame) {
  Shell shell;
  shell.send(ev::Status{"First."});
  shell.send(ev::Waking{});
  shell.send(ev::Connected{tv("10.0.0.3"), {}});
  // Accepted only because the Connected before it has already been applied in the same poll. In
  // the other order no TV would be current yet and the playback would be dropped.
  shell.send(ev::NowPlaying{"10.0.0.3", "", "Home", 0, 0, PlayState::other});
  poll_core_events(shell.app);
  EXPECT_FALSE(shell.app.status.busy);
  EXPECT_EQ(shell.app.status.text, "");
  ASSERT_TRUE(shell.app.connection.now_playing);
  EXPECT_EQ(shell.app.connection.now_playing->app_name, "Home");
}

TEST(SendWithStatus, BusyOnlyForSearchAndConnect) {
  struct Case {
    Command command;
    bool busy;
  };
  // A Wake writes its text but leaves busy clear, while a search or a connection holds busy until
  // an event ends it.
  for (const Case& c :
       {Case{cmd::Discover{}, true}, Case{cmd::Connect{"10.0.0.1"}, true}, Case{cmd::Wake{MAC, "10.0.0.1"}, false}}) {
    Shell shell;
    // Set beforehand so the check below shows that a new command takes an old notice down.
    shell.app.status.notice_shown = true;
    send_with_status(shell.app, c.command, "Working\u2026");
    EXPECT_EQ(shell.app.status.busy, c.busy);
    EXPECT_FALSE(shell.app.status.notice_shown);
    EXPECT_EQ(shell.app.status.text, "Working\u2026");
    EXPECT_THAT(shell.commands(), ElementsAre(test::describe(c.command)));
  }
}

TEST(SendWithStatus, AFailedSendKeepsTheSentence) {
  Shell shell;
  // With the receiving end gone, the command has no taker. The sentence and the busy flag are
  // written all the same.
  shell.drop_command_receiver();
  send_with_status(shell.app, cmd::Discover{}, SEARCHING_TEXT);
  EXPECT_EQ(shell.app.status.text, SEARCHING_TEXT);
  EXPECT_TRUE(shell.app.status.busy);
}

// Only the ids vary between the results, so a check on video_id is enough to tell which search
// they came from.
YoutubeMessage results(std::uint64_t generation, std::vector<std::string> ids) {
  std::vector<VideoResult> list;
  for (auto& id : ids) list.push_back(VideoResult{id, "title", "", "", ""});
  return YoutubeMessage{generation, yt::Results{std::move(list)}};
}

TEST(YoutubeMessages, OnlyTheCurrentGenerationCounts) {
  Shell shell;
  AppState& app = shell.app;
  // A message counts only if its number equals this one. Below, 1 stands for an older search and 3
  // for one not started; both are dropped, so the test is for equality and not for "at least".
  app.video.generation = 2;
  app.video.searching = true;
  app.video.tx.send(results(2, {"aaaaaaaaaaa"}));
  app.video.tx.send(YoutubeMessage{2, yt::Thumbnail{"aaaaaaaaaaa", std::make_shared<const Bytes>("one")}});
  // A second thumbnail for the same video replaces the first, so the map keeps one entry, holding
  // "two".
  app.video.tx.send(YoutubeMessage{2, yt::Thumbnail{"aaaaaaaaaaa", std::make_shared<const Bytes>("two")}});
  // An older search answering late changes nothing.
  app.video.tx.send(results(1, {"bbbbbbbbbbb"}));
  app.video.tx.send(YoutubeMessage{1, yt::Thumbnail{"bbbbbbbbbbb", std::make_shared<const Bytes>("x")}});
  app.video.tx.send(YoutubeMessage{3, yt::Results{fail("too new")}});
  poll_core_events(app);

  EXPECT_FALSE(app.video.searching);
  ASSERT_EQ(app.video.results.size(), 1u);
  EXPECT_EQ(app.video.results[0].video_id, "aaaaaaaaaaa");
  EXPECT_FALSE(app.video.error);
  ASSERT_EQ(app.video.thumbnails.size(), 1u);
  EXPECT_EQ(*app.video.thumbnails.at("aaaaaaaaaaa"), "two");

  // An error keeps the list; a thumbnail leaves the searching state alone.
  app.video.searching = true;
  app.video.tx.send(YoutubeMessage{2, yt::Thumbnail{"ccccccccccc", std::make_shared<const Bytes>("c")}});
  poll_core_events(app);
  EXPECT_TRUE(app.video.searching);
  // A failure of the current search ends the searching state and sets the error, but the one
  // result found earlier stays in the list.
  app.video.tx.send(YoutubeMessage{2, yt::Results{fail("YouTube didn't answer.")}});
  poll_core_events(app);
  EXPECT_FALSE(app.video.searching);
  EXPECT_EQ(app.video.error, "YouTube didn't answer.");
  EXPECT_EQ(app.video.results.size(), 1u);
}

TEST(FolderChoice, OneAnswerThenTheReceiverGoes) {
  struct Case {
    const char* name;
    std::optional<FolderChoice> answer;  // nothing: the chooser ended without one
    bool receiver_kept;
    std::vector<std::string> shared;
    bool notice;
  };
  // An answer uses up the receiver, whichever kind it is: a folder is shared, a cancel does
  // nothing more, a notice goes to the status line. Without an answer the receiver stays, even
  // though the sending end is gone.
  const std::vector<Case> cases = {
      {"Folder", folder_choice::Folder{"/home/me/Videos"}, false, {"/home/me/Videos"}, false},
      {"Cancelled", folder_choice::Cancelled{}, false, {}, false},
      {"Notice", folder_choice::Notice{"No folder picker is available."}, false, {}, true},
      {"ClosedWithoutAnswer", std::nullopt, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    auto [tx, rx] = make_channel<FolderChoice>();
    shell.app.share.folder_choice_rx = std::move(rx);
    // An empty channel is not an answer, so polling while the chooser is still open must keep the
    // receiver.
    poll_core_events(shell.app);  // nothing waiting yet
    ASSERT_TRUE(shell.app.share.folder_choice_rx);
    if (c.answer) tx.send(*c.answer);
    // Closes the sending end after the answer was queued. The poll must still read that answer,
    // and for the last case it meets a closed channel with nothing in it.
    tx.reset();
    poll_core_events(shell.app);
    EXPECT_EQ(shell.app.share.folder_choice_rx.has_value(), c.receiver_kept);
    EXPECT_EQ(shell.shared_folders, c.shared);
    EXPECT_EQ(shell.app.status.notice_shown, c.notice);
    if (c.notice) {
      EXPECT_EQ(shell.app.status.text, "No folder picker is available.");
    }
  }
}

TEST(Audio, CopiedEveryFrame) {
  Shell shell;
  {
    auto state = shell.shared().lock();
    state->audio = AudioState{17, true};
  }
  poll_core_events(shell.app);
  EXPECT_EQ(shell.app.remote.audio, (AudioState{17, true}));
  {
    auto state = shell.shared().lock();
    // An empty shared value must reach the window as well. Copying only values that are present
    // would leave 17 on display.
    state->audio.reset();
  }
  poll_core_events(shell.app);
  EXPECT_FALSE(shell.app.remote.audio);
}

// Returns the titles sent since the last call, in order. Taking the commands empties the queue and
// drops those of other kinds, which is why a later call can expect nothing.
std::vector<std::string> titles(ui::RecordingViewport& viewport) {
  std::vector<std::string> out;
  for (auto& c : viewport.queue.take_all())
    if (auto* t = std::get_if<ui::ViewportCommand::Title>(&c.kind)) out.push_back(t->text);
  return out;
}

TEST(WindowTitle, SentOnChangeAndOnEveryNewWindow) {
  ui::HeadlessHarness harness;  // its viewport is the current one
  Shell shell;
  AppState& app = shell.app;
  poll_core_events(app);
  // The title has not changed since the first poll, so this one sends nothing and a single title
  // is expected.
  poll_core_events(app);
  EXPECT_THAT(titles(harness.viewport()), ElementsAre("Lorvey Remote"));

  // The title follows the events of the same frame, not the next one.
  shell.send(ev::Connected{tv("10.0.0.4", "Den"), {}});
  shell.send(ev::NowPlaying{"10.0.0.4", "12", "Netflix", 0, 0, PlayState::playing});
  poll_core_events(app);
  EXPECT_THAT(titles(harness.viewport()), ElementsAre("Netflix \u00b7 Den \u2014 Lorvey Remote"));
  poll_core_events(app);
  EXPECT_THAT(titles(harness.viewport()), IsEmpty());
  shell.send(ev::NowPlaying{"10.0.0.4", "", "Home", 0, 0, PlayState::other});
  poll_core_events(app);
  EXPECT_THAT(titles(harness.viewport()), ElementsAre("Home \u00b7 Den \u2014 Lorvey Remote"));

  // The playback events above changed only the window's own state, not the shared state passed in
  // here, so neither Home nor Den comes back. A title is sent again because the new window has not
  // been given one.
  begin_window(app, shell.shared(), nullptr);  // a reopened window
  poll_core_events(app);
  // The core had nothing playing, so the reopened window starts plain.
  EXPECT_THAT(titles(harness.viewport()), ElementsAre("Lorvey Remote"));
}

}  // namespace
}  // namespace lorvey
