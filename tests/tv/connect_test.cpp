/*
 * Follows a connection from the channel list's XML to the icons on screen. connect_tv asks the
 * fake TV for its device info and then its apps, updates the shared state and the saved settings,
 * and returns an event. send_answer passes that event to the window's queue, and only then are
 * icons fetched, each arriving as an event of its own with a repaint. The locks on the shared
 * state are released before connect() runs, because connecting writes that same state. Settings go
 * to a temporary home, so what one test saves is not there for the next.
 */
#include "tv/connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/fake_tv.h"
#include "support/file_permissions.h"
#include "support/temp_dir.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::event_name;
using test::FakeTv;
using test::Reply;
using test::status_text;
using test::TestCore;

const char* const DEVICE_WITH_WIFI_MAC = "rokuecp__device-info-c147x.xml";  // wifi-mac d4:ab:cd:f8:e1:d5

// Looks at the count, both ends and one entry in the middle, so that a lost or shifted channel
// shows.
TEST(Connect, ParseAppsOfARealReply) {
  auto channels = parse_apps(test::read_fixture("node-roku-client__apps.xml"));
  ASSERT_EQ(channels.size(), 26u);
  EXPECT_EQ(channels.front(), (ChannelInfo{"12", "Netflix"}));
  EXPECT_EQ(channels[13], (ChannelInfo{"2213", "Roku Media Player"}));
  EXPECT_EQ(channels.back(), (ChannelInfo{"82483", "Seeso"}));
}

// Names have their entities decoded and keep their spaces, but an id is taken exactly as written.
// An entry with no id, or one cut short before its '>', is dropped without losing the entries that
// follow it.
TEST(Connect, ParseAppsPieces) {
  const struct {
    const char* xml;
    std::vector<ChannelInfo> channels;
  } cases[] = {
      {"<apps><app id=\"1\">A &amp; B</app><app id=\"2\" type=\"appl\">C&#233;</app></apps>",
       {{"1", "A & B"}, {"2", "C\u00e9"}}},
      {"<apps><app type=\"appl\">No id</app><app id=\"3\">Kept</app></apps>", {{"3", "Kept"}}},
      {"<app id=\"4\" <app id=\"5\">Five</app>", {{"5", "Five"}}},  // the first piece has no '>'
      {"<app id=\"6>Unclosed", {{"6>Unclosed", "Unclosed"}}},       // id runs to the end of the piece
      {"<app id=\"&amp;\"> spaced </app>", {{"&amp;", " spaced "}}},
      {"<apps></apps>", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_apps(c.xml), c.channels) << c.xml;
}

// GoogleTest builds a new fixture for each test, so the shared state, the replies set on the TV
// and its request counts all start afresh.
class ConnectTv : public ::testing::Test {
 protected:
  // Declared before home, which is built from it. Members are destroyed in reverse order, so the
  // directory outlives the home that uses it.
  test::TempDir dir;
  test::ScopedHome home{dir};
  FakeTv tv;
  TestCore core;

  // Returns the answer to the caller and queues nothing. A test that wants the window to get it
  // must pass it to send_answer itself.
  Event connect() { return connect_tv(core.handle(), tv.address()); }
};

TEST_F(ConnectTv, MakesTheTvTheConnectedOneAndRemembersIt) {
  tv.serve_fixture("GET", "/query/device-info", DEVICE_WITH_WIFI_MAC);
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  {
    // State left by another TV. The playing channel and the volume belong to that one and must be
    // cleared, while its entry in the list stays ahead of the new TV's.
    auto state = core.shared().lock();
    state->tvs = {test::tv_at("192.168.1.9")};
    state->now_playing = NowPlaying{"12", "Netflix", 1, 2, PlayState::playing};
    state->audio = AudioState{20, false};
  }
  // This flag is global and outlives a test, so it is lowered here. Otherwise a true left by an
  // earlier test would satisfy the check below.
  tray_menu_stale = false;

  Event event = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(event)) << status_text(event);
  const auto& connected = std::get<ev::Connected>(event);
  EXPECT_EQ(connected.device.host, tv.address());
  EXPECT_TRUE(connected.device.is_tv);
  EXPECT_EQ(connected.channels.size(), 26u);

  {
    auto state = core.shared().lock();
    EXPECT_EQ(state->device, connected.device);
    EXPECT_FALSE(state->now_playing);
    EXPECT_FALSE(state->audio);
    // Derived from the channel list: the fixture holds 2213, the media player's id.
    EXPECT_EQ(state->media_player_installed, MediaPlayer::yes);
    ASSERT_EQ(state->tvs.size(), 2u);
    EXPECT_EQ(state->tvs[0].host, "192.168.1.9");
    EXPECT_EQ(state->tvs[1], connected.device);
  }
  EXPECT_TRUE(tray_menu_stale);
  EXPECT_EQ(read_setting("host"), tv.address());
  // The wake setting is the address and the MAC with one space between them, so the MAC stays tied
  // to the TV it belongs to.
  EXPECT_EQ(read_setting("wake"), tv.address() + " d4:ab:cd:f8:e1:d5");

  // Again: the TV is already listed, so it is not added twice.
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(connect()));
  EXPECT_EQ(core.shared().lock()->tvs.size(), 2u);
}

// The answer has three states. A list holding 2213 gives yes and a list without it gives no, but
// an empty list or a failed query gives unknown, since neither shows that the player is missing. A
// failed apps query does not fail the connection either: it ends as Connected with 0 channels.
TEST_F(ConnectTv, MediaPlayerInstalledFollowsTheChannelList) {
  tv.serve_fixture("GET", "/query/device-info", DEVICE_WITH_WIFI_MAC);
  const struct {
    Reply apps;
    MediaPlayer installed;
    std::size_t channels;
  } cases[] = {
      {Reply::ok("<apps><app id=\"2213\">Roku Media Player</app><app id=\"837\">YouTube</app></apps>"),
       MediaPlayer::yes, 2},
      {Reply::ok("<apps><app id=\"837\">YouTube</app></apps>"), MediaPlayer::no, 1},
      {Reply::ok("<apps/>"), MediaPlayer::unknown, 0},
      {Reply::http(500), MediaPlayer::unknown, 0},
  };
  for (const auto& c : cases) {
    // Setting a reply for the same path again replaces the one from the previous case.
    tv.on("GET", "/query/apps", c.apps);
    Event event = connect();
    ASSERT_TRUE(std::holds_alternative<ev::Connected>(event)) << status_text(event);
    EXPECT_EQ(std::get<ev::Connected>(event).channels.size(), c.channels);
    EXPECT_EQ(core.shared().lock()->media_player_installed, c.installed);
  }
  // With the list unknown, "Open on TV" still launches the media player.
  open_media_player(core.handle());
  // The command is already queued when open_media_player returns, so a receive that does not wait
  // is enough.
  auto sent = core.parts.commands.try_recv();
  ASSERT_TRUE(sent.value && std::holds_alternative<cmd::Launch>(*sent.value));
  EXPECT_EQ(std::get<cmd::Launch>(*sent.value).app_id, "2213");
}

// The wake setting still names the earlier TV after this, while host moves to the new one. Without
// a MAC there is nothing to put in its place, and the old pair is still right for the old TV.
TEST_F(ConnectTv, WithoutAMacTheWakeSettingStays) {
  tv.on("GET", "/query/device-info", Reply::ok("<device-info><user-device-name>Den</user-device-name></device-info>"));
  EXPECT_TRUE(write_setting("wake", "192.168.1.9 00:1a:2b:3c:4d:5e").ok());
  Event event = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(event)) << status_text(event);
  EXPECT_EQ(std::get<ev::Connected>(event).device.name, "Den");
  EXPECT_EQ(read_setting("host"), tv.address());
  EXPECT_EQ(read_setting("wake"), "192.168.1.9 00:1a:2b:3c:4d:5e");
}

// Settings that cannot be saved do not stop the connection: the answer
// carries why, and the old file stays.
TEST_F(ConnectTv, ASaveThatFailsIsCarriedInTheAnswer) {
  tv.serve_fixture("GET", "/query/device-info", DEVICE_WITH_WIFI_MAC);
  // Written while the folder still allows it, so that there is an old value to survive the failed
  // save.
  EXPECT_TRUE(write_setting("host", "192.168.1.9").ok());
  const fs::path folder = data_path("host")->parent_path();
  // Without write permission on the folder no file can be created or renamed in it, and the
  // read-only file below cannot be written in place. Either way of saving must fail.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(folder / "host", fs::perms::owner_read);
  Event event;
  {
    test::FilePermissionsBind bind;
    ASSERT_TRUE(bind.ok());
    event = connect();
  }
  // Given back ahead of the assertions, which leave the test when they fail: a file cannot be
  // removed from a folder that lacks write permission.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(event)) << status_text(event);
  EXPECT_EQ(std::get<ev::Connected>(event).unsaved,
            "Couldn't save the TV you connected to in " + (folder / "host").string() + ": Permission denied.");
  EXPECT_EQ(core.shared().lock()->device, std::get<ev::Connected>(event).device);
  EXPECT_EQ(read_setting("host"), "192.168.1.9");
}

TEST_F(ConnectTv, AFailedDeviceQueryChangesNothing) {
  tv.on("GET", "/query/device-info", Reply::http(500));
  // The apps query would succeed here, so the single request counted below shows that it was never
  // sent after the device query failed.
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  EXPECT_TRUE(write_setting("host", "192.168.1.9").ok());
  const DeviceInfo before = test::tv_at("192.168.1.9");
  {
    auto state = core.shared().lock();
    state->device = before;
    state->tvs = {before};
    state->now_playing = NowPlaying{"12", "Netflix", 1, 2, PlayState::playing};
    state->audio = AudioState{20, true};
    // Set to no because that differs from what the apps fixture would give, which is yes.
    state->media_player_installed = MediaPlayer::no;
  }
  tray_menu_stale = false;

  EXPECT_EQ(status_text(connect()), tv.address() + ": HTTP 500");
  std::this_thread::sleep_for(100ms);  // an icon fetcher, if one had started, would show by now
  EXPECT_EQ(tv.request_count(), 1u);
  auto state = core.shared().lock();
  EXPECT_EQ(state->device, before);
  EXPECT_EQ(state->tvs, std::vector<DeviceInfo>{before});
  EXPECT_EQ(state->now_playing, (NowPlaying{"12", "Netflix", 1, 2, PlayState::playing}));
  EXPECT_EQ(state->audio, (AudioState{20, true}));
  EXPECT_EQ(state->media_player_installed, MediaPlayer::no);
  EXPECT_FALSE(tray_menu_stale);
  EXPECT_EQ(read_setting("host"), "192.168.1.9");
  EXPECT_EQ(read_setting("wake"), std::nullopt);
}

TEST_F(ConnectTv, TheIconsAreFetchedOnlyOnceTheConnectedIsSent) {
  tv.serve_fixture("GET", "/query/device-info", DEVICE_WITH_WIFI_MAC);
  tv.on("GET", "/query/apps", Reply::ok("<apps><app id=\"12\">Netflix</app><app id=\"837\">YouTube</app></apps>"));
  tv.on("GET", "/query/icon/*", Reply::ok("\x89PNG"));
  auto window = core.open_window();
  Event connected = connect();
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(connected)) << status_text(connected);
  // Connecting by itself must start no fetch. An icon event ahead of Connected would reach a
  // window that does not yet know the TV it belongs to.
  EXPECT_TRUE(core.no_event_within(100ms));
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 0u);

  // Queues the event and then lets the fetching start. The event is moved away here, so connected
  // holds nothing useful until it is assigned again below.
  ASSERT_TRUE(send_answer(core.handle(), core.parts.events, std::move(connected)));
  EXPECT_STREQ(event_name(core.next_event()), "Connected");
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    Event event = core.next_event();
    ASSERT_TRUE(std::holds_alternative<ev::Icon>(event)) << event_name(event);
    EXPECT_EQ(std::get<ev::Icon>(event).host, tv.address());
    ids.push_back(std::get<ev::Icon>(event).app_id);
  }
  // Icons arrive in the order of the channel list.
  EXPECT_EQ(ids, (std::vector<std::string>{"12", "837"}));
  // One repaint for Connected and one for each of the two icons. They are waited for because the
  // fetcher works in the background.
  EXPECT_TRUE(window->await_repaints(3)) << window->repaints;

  // With the window gone nothing is fetched.
  connected = connect();
  // Dropping the receiving end is how these tests make the window go away: send_answer then has
  // nowhere to deliver and returns false.
  core.parts.event_rx.reset();
  EXPECT_FALSE(send_answer(core.handle(), core.parts.events, std::move(connected)));
  std::this_thread::sleep_for(100ms);
  // Still the two requests from the first connection.
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 2u);
}

TEST(IconFetcher, SkipsAFailedIconAndSendsTheBytesAsTheTvSentThem) {
  FakeTv tv;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), webp = "RIFF\x10\0\0\0WEBPVP8 ";
  tv.on("GET", "/query/icon/1", Reply::ok(png));
  tv.on("GET", "/query/icon/2", Reply::http(404));
  tv.on("GET", "/query/icon/3", Reply::close());
  tv.on("GET", "/query/icon/4", Reply::ok(webp));
  TestCore core;
  auto window = core.open_window();
  // Called directly, the fetcher returns when it has finished, so the loop below can drain the
  // queue without waiting and stop at the first empty receive.
  icon_fetcher(core.parts.events, core.handle(), {"1", "2", "3", "4"}, tv.address());

  std::vector<std::pair<std::string, std::string>> icons;
  while (true) {
    auto got = core.parts.event_rx.try_recv();
    if (got.status != RecvStatus::value) break;
    ASSERT_TRUE(std::holds_alternative<ev::Icon>(*got.value));
    const auto& icon = std::get<ev::Icon>(*got.value);
    EXPECT_EQ(icon.host, tv.address());
    icons.emplace_back(icon.app_id, *icon.bytes);
  }
  EXPECT_EQ(icons, (std::vector<std::pair<std::string, std::string>>{{"1", png}, {"4", webp}}));
  EXPECT_EQ(window->repaints, 2);
  // A 404 and a dropped connection each cost only their own icon: all four were asked for, and 1
  // and 4 were delivered.
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 4u);
}

TEST(IconFetcher, StopsAtTheBudgetOfIconBytes) {
  FakeTv tv;
  tv.on("GET", "/query/icon/*", Reply::ok(std::string(400, 'i')));
  TestCore core;
  auto window = core.open_window();
  // With a budget of 1000 bytes and icons of 400, the total runs 400, 800, 1200. The first two are
  // sent, the third is fetched but held back, and the fourth is never requested.
  icon_fetcher(core.parts.events, core.handle(), {"1", "2", "3", "4"}, tv.address(), 1000);
  std::vector<std::string> ids;
  for (auto got = core.parts.event_rx.try_recv(); got.status == RecvStatus::value; got = core.parts.event_rx.try_recv())
    ids.push_back(std::get<ev::Icon>(*got.value).app_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 3u);  // the third passes the budget and ends it
}

TEST(IconFetcher, StopsOnceTheWindowIsGone) {
  FakeTv tv;
  tv.on("GET", "/query/icon/*", Reply::ok("icon"));
  TestCore core;
  core.parts.event_rx.reset();
  icon_fetcher(core.parts.events, core.handle(), {"1", "2", "3"}, tv.address());
  // One request and not zero, because the fetcher learns that the window is gone only when it
  // tries to send the first icon.
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 1u);
}

}  // namespace
}  // namespace lorvey
