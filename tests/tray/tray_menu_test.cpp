/*
 * Prepares a core state and saved settings, builds the tray menu from them, renders it to text and
 * compares the whole text, so a missing, extra or misplaced row fails just as a wrong label does.
 * A World supplies the settings folder, the core, the share and the id source. Tests change these
 * first and then call build(), which shows them as they stand at that moment. The later tests look
 * past the text, at row ids and the table that maps them to actions, at folder names, and at
 * running the share action found in that table.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "settings/routines.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "tray/tray_fixture.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::tv;

// Fresh settings folder, core and share stand-in.
struct World {
  // The flag is global to the process, so a value left by an earlier test would otherwise carry
  // over into this world.
  World() { tray_menu_stale.store(false); }

  // Saves one routine of two steps and one of a single step; the expected texts count them as "2
  // steps" and "1 steps". Writing the setting again replaces both.
  void save_routines() {
    EXPECT_TRUE(write_setting("routines",
                              format_routines({{"Movie night", {step::Key{"PowerOn"}, step::Launch{"12", "Netflix"}}},
                                               {"Bed_time", {step::SleepTimer{30}}}}))
                    .ok());
  }
  // The folder has to exist on disk for the menu to offer it, which is why saving a path alone is
  // not enough.
  std::filesystem::path make_folder(const std::string& name) {
    auto path = dir / name;
    std::filesystem::create_directories(path);
    return path;
  }
  // Passes the same ids object each time, so menus built one after another in a world draw on one
  // source of ids.
  TrayMenu build() { return build_tray_menu(core.handle(), share.ops(), ids); }

  // Declared before home, which is constructed from it; members are built in this order and
  // destroyed in reverse, so the folder outlasts the home that points at it.
  test::TempDir dir;
  test::ScopedHome home{dir};
  test::TrayCore core;
  test::RecordingShare share;
  TrayMenuIds ids;
};

// In the expected text "(off)" marks a row that cannot be clicked, " = " comes before the action
// of one that can, two spaces indent a submenu's rows, and "---" is a separator.
struct MenuCase {
  const char* name;
  std::function<void(World&)> setup;
  std::string expected;
};

// Each case compares the complete menu, so it also pins down which rows are left out.
TEST(TrayMenu, RowsFollowWhatTheStateShows) {
  const MenuCase cases[] = {
      {"nothing known: one separator", [](World&) {},
       "Not connected (off)\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a TV playing, two found, routines, a saved folder, window open",
       [](World& t) {
         t.core.connect(tv("192.168.1.20", "Living Room"));
         {
           // The inner block drops the lock before the following steps and the build work on the
           // same state.
           auto state = t.core.shared().lock();
           state->tvs.push_back(tv("192.168.1.21:8060", "Bedroom"));
         }
         t.core.playing(PlayState::playing);
         t.save_routines();
         EXPECT_TRUE(write_setting("share", t.make_folder("Videos").string()).ok());
         // An open window turns the last toggle from "Show Remote" into "Hide Remote"; the action
         // stays ToggleWindow.
         t.core.open_window();
       },
       "Netflix \u00b7 Playing (off)\n---\n"
       "Pause = Key Play\nVolume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power = Key PowerToggle\n"
       "Sleep Timer\n  30 minutes = SleepTimer 30\n  60 minutes = SleepTimer 60\n  90 minutes = SleepTimer 90\n"
       "Routines\n  Movie night = RunRoutine 2 steps\n  Bed_time = RunRoutine 1 steps\n"
       "TV\n  \u2022 Living Room = SelectTv 192.168.1.20\n  Bedroom = SelectTv 192.168.1.21:8060\n"
       "Share \u201cVideos\u201d = Share\n---\nHide Remote = ToggleWindow\nQuit = Quit\n"},
      {"a Roku player paused, the saved folder deleted",
       [](World& t) {
         // With false as the third argument the volume, power and sleep timer rows go away, while
         // the play row, routines and TV list stay.
         t.core.connect(tv("10.0.0.5", "Stick", false));
         t.core.playing(PlayState::paused, "Home");
         t.save_routines();
         // This path is saved but was not created, so no Share row appears.
         EXPECT_TRUE(write_setting("share", (t.dir / "gone").string()).ok());
       },
       "Home \u00b7 Paused (off)\n---\nPlay = Key Play\n"
       "Routines\n  Movie night = RunRoutine 2 steps\n  Bed_time = RunRoutine 1 steps\n"
       "TV\n  \u2022 Stick = SelectTv 10.0.0.5\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"state 0, a timer with 20 minutes left, a share running",
       [](World& t) {
         t.core.connect(tv("10.0.0.6", "Den"));
         // This play state gives a title without "Playing" or "Paused", and no play or pause row.
         t.core.playing(PlayState::other, "Roku Media Player");
         set_sleep_timer(t.core.shared(), 30);
         // 30 minutes set less 10 gone by on the core's clock gives "20 min left", and a running
         // timer adds the Cancel row.
         t.core.clock->advance(10min);
         // A running share swaps the Share row for "Stop Sharing". Its label says Films, not the
         // saved folder Other, so the name comes from the share itself.
         t.core.share(std::make_shared<std::atomic<bool>>(false));
         EXPECT_TRUE(write_setting("share", t.make_folder("Other").string()).ok());  // not read while sharing
       },
       "Roku Media Player (off)\n---\n"
       "Volume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power = Key PowerToggle\n"
       "Sleep Timer (20 min left)\n  30 minutes = SleepTimer 30\n  60 minutes = SleepTimer 60\n"
       "  90 minutes = SleepTimer 90\n  Cancel = SleepTimer none\n"
       "TV\n  \u2022 Den = SelectTv 10.0.0.6\n"
       "Stop Sharing \u201cFilms\u201d = StopShare\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a TV paused that stopped answering: the line says so, and nothing plays",
       [](World& t) {
         t.core.connect(tv("10.0.0.5", "Stick", false));
         t.core.playing(PlayState::paused, "Home");
         // Set after playing(), so the paused state is still there when the link goes silent; the
         // link wins, and the title falls back from the app to the address.
         t.core.shared().lock()->link = TvLink{TvReach::silent};
       },
       "10.0.0.5 \u00b7 not answering (off)\n---\n"
       "TV\n  \u2022 Stick = SelectTv 10.0.0.5\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a TV paused that answers 503: its error, and nothing plays",
       [](World& t) {
         t.core.connect(tv("10.0.0.6", "Den"));
         t.core.playing(PlayState::paused);
         // The status number goes into the title. Power and timer rows stay clickable here, unlike
         // in the limited cases below.
         t.core.shared().lock()->link = TvLink{TvReach::errs, 503};
       },
       "10.0.0.6 \u00b7 TV error (HTTP 503) (off)\n---\n"
       "Volume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power = Key PowerToggle\n"
       "Sleep Timer\n  30 minutes = SleepTimer 30\n  60 minutes = SleepTimer 60\n  90 minutes = SleepTimer 90\n"
       "TV\n  \u2022 Den = SelectTv 10.0.0.6\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a TV playing that refuses the queries now (Limited): nothing known plays, only volume offered",
       [](World& t) {
         t.core.connect(tv("10.0.0.5", "Stick", false));
         t.core.playing(PlayState::playing);
         // The last field marks the TV as limited. As it also refuses queries, the playing state
         // set above yields no pause row.
         t.core.shared().lock()->link = TvLink{TvReach::refuses, 0, true};
       },
       "10.0.0.5 \u00b7 volume only (off)\n---\n"
       "TV\n  \u2022 Stick = SelectTv 10.0.0.5\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a Limited TV that says what plays: volume rows alone can be clicked",
       [](World& t) {
         t.core.connect(tv("10.0.0.6", "Den"));
         t.core.playing(PlayState::paused);
         t.core.shared().lock()->link = TvLink{TvReach::answers, 0, true};
         t.save_routines();
         // Replaces the two routines just saved. Quiet has only a volume and a wait step, so it
         // stays clickable; Movie night sends a power key, so it is shown but off.
         EXPECT_TRUE(write_setting("routines", format_routines({{"Quiet", {step::Volume{5}, step::Wait{2}}},
                                                                {"Movie night", {step::Key{"PowerOn"}}}}))
                         .ok());
       },
       "10.0.0.6 \u00b7 volume only (off)\n---\nPlay (off)\n"
       "Volume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power (off)\n"
       "Sleep Timer (off)\n  30 minutes (off)\n  60 minutes (off)\n  90 minutes (off)\n"
       "Routines\n  Quiet = RunRoutine 2 steps\n  Movie night (off)\n"
       "TV\n  \u2022 Den = SelectTv 10.0.0.6\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a TV that became Limited with a timer running: the timer can be cancelled, not set",
       [](World& t) {
         t.core.connect(tv("10.0.0.6", "Den"));
         set_sleep_timer(t.core.shared(), 30);
         t.core.clock->advance(10min);
         // The timer was set before the TV became limited: new lengths are off, but Cancel still
         // works.
         t.core.shared().lock()->link = TvLink{TvReach::refuses, 0, true};
       },
       "10.0.0.6 \u00b7 volume only (off)\n---\n"
       "Volume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power (off)\n"
       "Sleep Timer (20 min left)\n  30 minutes (off)\n  60 minutes (off)\n  90 minutes (off)\n"
       "  Cancel = SleepTimer none\n"
       "TV\n  \u2022 Den = SelectTv 10.0.0.6\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"a timer past its deadline that has not fired",
       [](World& t) {
         t.core.connect(tv("10.0.0.6", "Den"));
         set_sleep_timer(t.core.shared(), 30);
         // One minute past the 30 is shown as 0 minutes left, not as a negative number, and the
         // timer can still be cancelled.
         t.core.clock->advance(31min);
       },
       "Connected (off)\n---\n"
       "Volume Up = Key VolumeUp\nVolume Down = Key VolumeDown\nMute = Key VolumeMute\n---\n"
       "Power = Key PowerToggle\n"
       "Sleep Timer (0 min left)\n  30 minutes = SleepTimer 30\n  60 minutes = SleepTimer 60\n"
       "  90 minutes = SleepTimer 90\n  Cancel = SleepTimer none\n"
       "TV\n  \u2022 Den = SelectTv 10.0.0.6\n---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
      {"no TV connected: TVs found but no bullet and no routines",
       [](World& t) {
         t.save_routines();
         auto state = t.core.shared().lock();
         // Two TVs with the same name keep a row each, told apart by the address in their action.
         // The lock is taken after the routines are saved and ends with this lambda, before the
         // build.
         state->tvs = {tv("10.0.0.7", "Attic"), tv("10.0.0.8", "Attic")};
       },
       "Not connected (off)\n---\nTV\n  Attic = SelectTv 10.0.0.7\n  Attic = SelectTv 10.0.0.8\n"
       "---\nShow Remote = ToggleWindow\nQuit = Quit\n"},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps settings, timers and links from leaking into the next.
    World world;
    c.setup(world);
    EXPECT_EQ(test::render(world.build()), c.expected);
  }
}

TEST(TrayMenu, IdsAreUniqueAndNeverReusedAcrossRebuilds) {
  World w;
  w.core.connect(tv("10.0.0.6", "Den"));
  w.save_routines();
  // Lives outside the loop, so an id that comes back in a later round is caught as well as one
  // used twice in the same menu.
  std::set<std::int32_t> seen;
  for (int round = 0; round < 3; ++round) {
    TrayMenu menu = w.build();
    // A std::function rather than auto, because the lambda has to call itself by name to go down
    // into submenus.
    std::function<void(const std::vector<TrayMenuNode>&)> walk = [&](const std::vector<TrayMenuNode>& rows) {
      for (const TrayMenuNode& row : rows) {
        EXPECT_GT(row.id, 0);
        EXPECT_TRUE(seen.insert(row.id).second) << row.id;
        walk(row.children);
      }
    };
    walk(menu.items);
    // An entry whose id belongs to no row would be an action that nothing in the menu can trigger.
    for (const TrayMenuEntry& entry : menu.table) EXPECT_EQ(seen.count(entry.id), 1u);
  }
  TrayMenu last = w.build();
  // Seen holds ids of the three earlier menus only, so its smallest must be unknown to the new
  // table; otherwise a late click could run another row's action.
  EXPECT_EQ(find_tray_action(last.table, *seen.begin()), nullptr);  // a click on an old menu
}

TEST(TrayMenu, ShareEntryNamesTheFolder) {
  World w;
  struct Case {
    std::filesystem::path path;
    std::string name;
  };
  // A trailing slash or "." is skipped to reach the last real name. The root and a path ending in
  // ".." have no such name and are shown whole. The byte ff is not valid UTF-8 and becomes U+FFFD,
  // written ef bf bd.
  const Case cases[] = {
      {"/srv/media/Films", "Films"},      {"/srv/media/Films/", "Films"},
      {"/srv/media/./", "media"},         {"/", "/"},
      {"/srv/media/..", "/srv/media/.."}, {"/srv/Fotos \xff", "Fotos \xef\xbf\xbd"},  // invalid UTF-8 replaced
  };
  for (const Case& c : cases) EXPECT_EQ(share_folder_name(c.path), c.name) << c.path;

  // Changes the folder the running share reports, to see that the root also gets a usable label in
  // the menu.
  w.share.shared_folder = "/";
  w.core.share(std::make_shared<std::atomic<bool>>(false));
  EXPECT_NE(test::render(w.build()).find("Stop Sharing \u201c/\u201d = StopShare\n"), std::string::npos);
}

TEST(TrayMenu, ShareEntryHandsOverTheSavedFolder) {
  World w;
  const auto folder = w.make_folder("My Videos").string();
  EXPECT_TRUE(write_setting("share", folder).ok());
  TrayMenu menu = w.build();
  // Will point into menu.table, so the menu must stay alive until the last use of found.
  const tray::Share* found = nullptr;
  for (const TrayMenuEntry& entry : menu.table)
    if (const auto* s = std::get_if<tray::Share>(&entry.action)) found = s;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->folder, folder);
  // Runs the action as a click would; the recording share notes the folder it was asked to start
  // with.
  run_tray_action(w.core.handle(), w.share.ops(), *found);
  EXPECT_EQ(w.share.started(), std::vector<std::string>{folder});

  // A file is no folder.
  std::ofstream(w.dir / "file.mkv") << "x";
  // The stream above is a temporary and is closed by now, so the path exists, but as a regular
  // file, and the Share row is left out.
  EXPECT_TRUE(write_setting("share", (w.dir / "file.mkv").string()).ok());
  EXPECT_EQ(test::render(w.build()).find("Share "), std::string::npos);
}

}  // namespace
}  // namespace lorvey
