/*
 * Draws the routines section in headless windows and drives it with simulated clicks, typing,
 * drags and scrolling. A test fills app.routines directly or through start_from_disk, steps
 * frames, and then compares the list in memory with the widgets drawn, the text of the routines
 * setting and the tray_menu_stale flag. Widgets are looked up as the latest frame drew them, so
 * the number of steps between an action and a check matters. The later tests make the file
 * unreadable, oversized or impossible to save and check that its content survives, and the last
 * ones check that long lists draw only the cards near the view.
 */
#include "main/routines_section.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/settings_fixture.h"
#include "support/file_permissions.h"
#include "support/own_mounts.h"
#include "support/skip.h"
#include "tools_fixture.h"

namespace lorvey::test::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds one step of each of the five kinds, so a single routine covers every label and every line
// format.
Routine movie_night() {
  return Routine{
      "Movie night",
      {step::Key{"PowerOn"}, step::Launch{"12", "Weather"}, step::Volume{20}, step::SleepTimer{90}, step::Wait{5}}};
}
// The file form of movie_night(): the name in brackets, then one line per step. The two must
// change together, because tests load this text or expect it in front of what they add.
constexpr std::string_view MOVIE_NIGHT_TEXT =
    "[Movie night]\nkey PowerOn\nlaunch 12 Weather\nvolume 20\nsleep 90\nwait 5\n";

TEST(StepLabel, NamesEveryKindOfStep) {
  struct Row {
    RoutineStep step;
    std::string_view label;
  };
  // Keys with a label of their own get it, as InputHDMI3 gives "HDMI 3"; Home has none and falls
  // back to the key's name.
  const Row rows[] = {
      {step::Key{"PowerOn"}, "TV on"},
      {step::Key{"InputHDMI3"}, "HDMI 3"},
      {step::Key{"InputTuner"}, "Antenna"},
      {step::Key{"Home"}, "Home"},  // in no row
      {step::Launch{"12", "Weather"}, "Open Weather"},
      {step::Volume{0}, "Volume 0"},
      {step::SleepTimer{60}, "Sleep timer 60 min"},
      {step::Wait{5}, "Wait 5 s"},
  };
  for (const Row& r : rows) EXPECT_EQ(step_label(r.step), r.label);
  EXPECT_EQ(routine_tooltip(movie_night()), "TV on, Open Weather, Volume 20, Sleep timer 90 min, Wait 5 s");
  EXPECT_EQ(routine_tooltip(Routine{"Empty", {}}), "");
  EXPECT_EQ(running_text("Movie night"), "Running \u201cMovie night\u201d\u2026");
}

// Draws the section from the shared app state, so a test can change app between frames and see the
// result at the next step.
class Routines : public ToolsUi {
 protected:
  void SetUp() override {
    show([](AppState& a) { draw_routines_section(a.routines, a.channels.list, a.status, a.core); });
  }
  // Turns editing on directly instead of clicking Edit, so no file is read first. The step draws
  // the editor once, which gives the next click widgets to find.
  void edit(std::vector<Routine> routines) {
    app.routines.list = std::move(routines);
    app.routines.editing = true;
    h.step();
  }
  // Opens the index-th "Add a step…" menu and picks `entry`.
  void add_step(std::string_view entry, int menu = 0) {
    // The menu index counts the buttons drawn in the current frame, not the routines in the list;
    // the two differ once cards are out of view. A failed ASSERT here leaves only this helper, and
    // the calling test runs on.
    ASSERT_TRUE(click(ADD_STEP_TEXT, menu));
    ASSERT_TRUE(click(entry)) << entry;
  }
};

TEST_F(Routines, RunButtonSendsACopyOfTheStepsToTheConnectedTv) {
  choose("192.168.1.20");
  // The routine to run stands second, so a button that always ran the first one would send no
  // steps and fail.
  app.routines.list = {Routine{"Lights", {}}, movie_night()};
  // Set beforehand, so that finding it false afterwards shows that the run cleared it.
  app.status.notice_shown = true;
  ASSERT_TRUE(click("Movie night"));
  // The first run has to be taken off here, since the later check of commands() expects the second
  // run alone.
  std::vector<Command> sent = taken();
  ASSERT_EQ(sent.size(), 1u);
  const auto* run = std::get_if<cmd::RunRoutine>(&sent[0]);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->host, "192.168.1.20");
  EXPECT_EQ(run->steps, movie_night().steps);
  // The command got a copy: had the steps been moved out, the routine in the list would now be
  // empty.
  EXPECT_EQ(app.routines.list[1], movie_night());
  EXPECT_EQ(app.status.text, "Running \u201cMovie night\u201d\u2026");
  EXPECT_FALSE(app.status.notice_shown);

  ASSERT_TRUE(click("Lights"));  // no steps: an empty run all the same
  EXPECT_THAT(commands(), ElementsAre("RunRoutine 0 steps @192.168.1.20"));
  EXPECT_EQ(setting_file("routines"), std::nullopt);  // running writes nothing
}

TEST_F(Routines, RunWithoutAConnectedTvSendsNothingButSaysSo) {
  // ImGui hides the part of a label after ##, and a printf-style text call would look for an
  // argument for %s, so this name breaks if it is passed on as a plain label or format.
  const std::string name = "100% ##off %s";  // shown as it is, never read as markup
  app.routines.list = {movie_night(), Routine{name, {step::Key{"PowerOff"}}}};
  app.status.notice_shown = true;
  ASSERT_TRUE(click(name));
  EXPECT_THAT(commands(), IsEmpty());
  EXPECT_EQ(app.status.text, "Running \u201c100% ##off %s\u201d\u2026");
  EXPECT_FALSE(app.status.notice_shown);
}

TEST_F(Routines, EditToggleSwitchesModesInTheSameFrame) {
  h.step();
  EXPECT_EQ(count(ROUTINES_HINT_TEXT), 1);
  EXPECT_EQ(count(NEW_ROUTINE_NAME), 0);
  ASSERT_TRUE(click("Edit"));
  EXPECT_TRUE(app.routines.editing);
  EXPECT_EQ(count(NEW_ROUTINE_NAME), 1);  // the body follows in the frame of the click
  EXPECT_EQ(count(ROUTINES_HINT_TEXT), 0);
  // The toggle is drawn with its label before its click is known, so "Done" appears one frame
  // later than the new body.
  h.step();
  EXPECT_EQ(count("Done"), 1);
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app.routines.editing);
  EXPECT_EQ(setting_file("routines"), std::nullopt);  // switching writes nothing
  EXPECT_FALSE(tray_menu_stale.load());
}

TEST_F(Routines, NewAndDeletedRoutinesAreWrittenInTheSameFrame) {
  edit({});
  ASSERT_TRUE(click(NEW_ROUTINE_NAME));
  ASSERT_TRUE(click(NEW_ROUTINE_NAME));
  // Names needn't be unique: two routines of the same name are written as two blocks.
  EXPECT_EQ(setting_file("routines"), "[New routine]\n[New routine]\n");
  EXPECT_TRUE(tray_menu_stale.load());

  // Renaming one in memory tells the two apart, so the check after the deletion shows which of
  // them went.
  app.routines.list[0].name = "First";
  ASSERT_TRUE(click("Delete", 0));
  ASSERT_EQ(app.routines.list.size(), 1u);
  EXPECT_EQ(app.routines.list[0].name, "New routine");
  EXPECT_EQ(count("Delete"), 2);  // the deletion came after both blocks
  h.step();
  EXPECT_EQ(count("Delete"), 1);
  EXPECT_EQ(setting_file("routines"), "[New routine]\n");
  ASSERT_TRUE(click("Delete", 0));
  // Deleting the last routine leaves an empty file, which differs from the std::nullopt of a file
  // that isn't there.
  EXPECT_EQ(setting_file("routines"), "");
}

TEST_F(Routines, EachNameEditWritesOnceAndQuietFramesWriteNothing) {
  // A step takes one line in the file, so the line feed in the channel name is written as a space:
  // "Two\nlines" becomes "launch 12 Two lines". The difference between memory and file must not
  // cause a save by itself.
  edit({Routine{"", {step::Launch{"12", "Two\nlines"}}}});
  tray_menu_stale.store(false);
  h.step(3);
  EXPECT_EQ(setting_file("routines"), std::nullopt);  // the line feed stays in memory only
  EXPECT_FALSE(tray_menu_stale.load());

  ASSERT_TRUE(click("Name"));
  for (const char* letter : {"a", "b", "c"}) {
    // The flag is cleared here and the file removed at the end of each pass, so every letter has
    // to bring about its own write. The expected names are "a", "ab" and "abc".
    tray_menu_stale.store(false);
    h.type_text(letter);
    h.step();
    EXPECT_EQ(setting_file("routines"), fmt::format("[{}]\nlaunch 12 Two lines\n", app.routines.list[0].name));
    EXPECT_TRUE(tray_menu_stale.load()) << letter;
    remove_setting("routines");
  }
  EXPECT_EQ(app.routines.list[0].name, "abc");
  // The file was just removed, so a save in either of these frames would bring it back.
  h.step(2);
  EXPECT_EQ(setting_file("routines"), std::nullopt);
}

TEST_F(Routines, RemovingAStepKeepsTheOthersInOrder) {
  edit({Routine{"R", {step::Volume{10}, step::Wait{5}, step::Key{"PowerOn"}}}});
  ASSERT_EQ(count("\u00d7"), 3);
  ASSERT_TRUE(click("\u00d7", 1));
  EXPECT_EQ(app.routines.list[0].steps, (std::vector<RoutineStep>{step::Volume{10}, step::Key{"PowerOn"}}));
  EXPECT_EQ(setting_file("routines"), "[R]\nvolume 10\nkey PowerOn\n");
  h.step();
  // Step numbers follow the position in the list, so they close up after a removal: the old third
  // step is now "2.".
  EXPECT_EQ(count("1."), 1);
  EXPECT_EQ(count("2."), 1);
  EXPECT_EQ(count("3."), 0);
}

TEST_F(Routines, ValuesOutsideTheFieldsRangeAreMovedInWhenShown) {
  // Wait 0, sleep 3 and sleep 600 lie outside their ranges and move to 1, 5 and 240. Volume 0,
  // volume 100 and wait 60 lie on the bounds and must stay as they are.
  app.routines.list = {Routine{
      "R",
      {step::Wait{0}, step::SleepTimer{3}, step::SleepTimer{600}, step::Volume{0}, step::Volume{100}, step::Wait{60}}}};
  h.step();
  EXPECT_EQ(setting_file("routines"), std::nullopt);  // run mode leaves them
  app.routines.editing = true;
  h.step();
  EXPECT_EQ(app.routines.list[0].steps,
            (std::vector<RoutineStep>{step::Wait{1}, step::SleepTimer{5}, step::SleepTimer{240}, step::Volume{0},
                                      step::Volume{100}, step::Wait{60}}));
  // Moving a value into range counts as an edit, so the corrected steps are saved in the frame
  // that first shows them.
  EXPECT_EQ(setting_file("routines"), "[R]\nwait 1\nsleep 5\nsleep 240\nvolume 0\nvolume 100\nwait 60\n");
}

TEST_F(Routines, DraggingUpOrRightRaisesDownOrLeftLowersWithinTheRange) {
  edit({Routine{"R", {step::Volume{50}, step::SleepTimer{60}}}});
  struct Row {
    const char* field;
    float dx, dy;  // screen points; y grows downwards
    RoutineStep want;
    int index;
  };
  // The rows build on each other, so their order matters. The second leaves the volume at 0, 40
  // points up add 40 / 4 = 10, the long drag up ends at 100, and 40 points down give 90. The drags
  // of 2000 points go far past either end to show that the value stops there.
  const Row rows[] = {
      {"volume field", 2000, 0, step::Volume{100}, 0},   {"volume field", -2000, 0, step::Volume{0}, 0},
      {"volume field", 0, -40, step::Volume{10}, 0},  // a quarter per point
      {"volume field", 0, -2000, step::Volume{100}, 0},  {"volume field", 0, 40, step::Volume{90}, 0},
      {"volume field", 0, 2000, step::Volume{0}, 0},     {"sleep field", 2000, 0, step::SleepTimer{240}, 1},
      {"sleep field", -2000, 0, step::SleepTimer{5}, 1}, {"sleep field", 0, -2000, step::SleepTimer{240}, 1},
      {"sleep field", 0, 2000, step::SleepTimer{5}, 1}};
  for (const Row& r : rows) {
    h.advance(1);  // not a double click, which would start typing
    const ui::Rect field = rect_of(r.field);
    h.move_mouse(field.center());
    h.step();
    // The press gets a frame of its own before the mouse moves, so that the field is active when
    // the movement arrives.
    h.mouse_down();
    h.step();
    h.move_mouse(ImVec2(field.center().x + r.dx, field.center().y + r.dy));
    h.step(2);
    h.mouse_up();
    h.step();
    EXPECT_EQ(app.routines.list[0].steps[static_cast<std::size_t>(r.index)], r.want)
        << r.field << " " << r.dx << "," << r.dy;
  }
  // The file holds what the last row for each field left, not the values the test began with.
  EXPECT_EQ(setting_file("routines"), "[R]\nvolume 0\nsleep 5\n");
}

TEST_F(Routines, StepMenuListsItsEntriesInOrder) {
  edit({Routine{"R", {}}});
  const std::vector<std::string> entries = {"TV on", "TV off",  "HDMI 1", "HDMI 2",      "HDMI 3", "HDMI 4",
                                            "AV",    "Antenna", "Volume", "Sleep timer", "Wait"};
  // Collects the menu entries in the order they were drawn and expects each to lie below the one
  // before; -1 lets the first one pass. The channel entry is let through although it isn't in
  // entries, so an unwanted one would show up in the comparison.
  auto shown = [&] {
    std::vector<std::string> out;
    float last_y = -1;
    for (const ui::ProbedWidget& w : h.probe().widgets()) {
      if (std::find(entries.begin(), entries.end(), w.name) == entries.end() && w.name != OPEN_CHANNEL_TEXT) continue;
      EXPECT_GT(w.rect.min.y, last_y) << w.name;
      last_y = w.rect.min.y;
      out.push_back(w.name);
    }
    return out;
  };
  ASSERT_TRUE(click(ADD_STEP_TEXT));
  EXPECT_EQ(shown(), entries);  // no channel list: no "Open a channel"

  // The open menu is closed first, so that the button can open it again with a channel list
  // present.
  click_outside();
  app.channels.list = {ChannelInfo{"12", "Weather"}};
  ASSERT_TRUE(click(ADD_STEP_TEXT));
  std::vector<std::string> with_channels = entries;
  with_channels.push_back(std::string(OPEN_CHANNEL_TEXT));
  EXPECT_EQ(shown(), with_channels);

  click_outside();  // closed without a choice
  h.step();
  EXPECT_EQ(count("TV on"), 0);
  EXPECT_TRUE(app.routines.list[0].steps.empty());
  EXPECT_EQ(setting_file("routines"), std::nullopt);
}

TEST_F(Routines, EachEntryAppendsItsStepAndClosesTheMenu) {
  // Steps that are already there show that a new one goes to the end and leaves the others alone.
  edit({Routine{"R", {step::Wait{5}, step::Wait{6}, step::Wait{7}}}});
  struct Row {
    const char* entry;
    RoutineStep step;
    const char* line;
  };
  const Row rows[] = {
      {"TV on", step::Key{"PowerOn"}, "key PowerOn"},
      {"TV off", step::Key{"PowerOff"}, "key PowerOff"},
      {"HDMI 1", step::Key{"InputHDMI1"}, "key InputHDMI1"},
      {"HDMI 2", step::Key{"InputHDMI2"}, "key InputHDMI2"},
      {"HDMI 3", step::Key{"InputHDMI3"}, "key InputHDMI3"},
      {"HDMI 4", step::Key{"InputHDMI4"}, "key InputHDMI4"},
      {"AV", step::Key{"InputAV1"}, "key InputAV1"},
      {"Antenna", step::Key{"InputTuner"}, "key InputTuner"},
      {"Volume", step::Volume{20}, "volume 20"},
      {"Sleep timer", step::SleepTimer{60}, "sleep 60"},
      {"Wait", step::Wait{5}, "wait 5"},
      {"Wait", step::Wait{5}, "wait 5"},  // twice: two equal steps
  };
  // The expected text grows by one line per row, so each comparison also checks the steps added
  // before it.
  std::string file = "[R]\nwait 5\nwait 6\nwait 7\n";
  std::size_t size = 3;
  for (const Row& r : rows) {
    add_step(r.entry);
    // ASSERT_EQ evaluates its arguments once, so size rises by one per row, from 4 after the first
    // to 15 after the twelfth.
    ASSERT_EQ(app.routines.list[0].steps.size(), ++size) << r.entry;
    EXPECT_EQ(app.routines.list[0].steps.back(), r.step) << r.entry;
    file += fmt::format("{}\n", r.line);
    EXPECT_EQ(setting_file("routines"), file) << r.entry;  // saved in the frame of the choice
    h.step();
    EXPECT_EQ(count("TV on"), 0) << r.entry;  // and the menu is gone
  }
}

TEST_F(Routines, StepGoesToTheRoutineWhoseMenuWasOpen) {
  edit({Routine{"A", {}}, Routine{"B", {}}});
  // Both cards have a button with the same text; the second one belongs to B, and A must stay
  // without steps.
  add_step("HDMI 1", 1);
  EXPECT_TRUE(app.routines.list[0].steps.empty());
  EXPECT_EQ(app.routines.list[1].steps, (std::vector<RoutineStep>{step::Key{"InputHDMI1"}}));
  EXPECT_EQ(setting_file("routines"), "[A]\n[B]\nkey InputHDMI1\n");
}

TEST_F(Routines, ChannelPickerAddsALaunchOfThePickedChannelAndClosesBothMenus) {
  // Two channels share a name, so only the id tells them apart: picking the second "Weather" has
  // to store 13, not 12.
  app.channels.list = {ChannelInfo{"12", "Weather"}, ChannelInfo{"13", "Weather"}, ChannelInfo{"837", "YouTube"}};
  app.channels.favorite_ids = {"837"};
  app.channels.filter = "you";  // neither pins nor the grid's filter change the list
  edit({movie_night()});
  ASSERT_TRUE(click(ADD_STEP_TEXT));
  ASSERT_TRUE(click(OPEN_CHANNEL_TEXT));
  h.step();  // a new menu window takes its size in its second frame
  EXPECT_EQ(count("Weather"), 2);
  // YouTube is a favorite and still comes after both Weather entries, so the picker keeps the
  // order of the channel list.
  EXPECT_LT(rect_of("Weather", 1).min.y, rect_of("YouTube").min.y);
  ASSERT_TRUE(click("Weather", 1));
  EXPECT_EQ(app.routines.list[0].steps.back(), (RoutineStep{step::Launch{"13", "Weather"}}));
  EXPECT_EQ(app.routines.list[0].steps.size(), 6u);
  EXPECT_EQ(setting_file("routines"), std::string(MOVIE_NIGHT_TEXT) + "launch 13 Weather\n");
  h.step();
  EXPECT_EQ(count(OPEN_CHANNEL_TEXT), 0);
  EXPECT_EQ(count("TV on"), 0);
  EXPECT_THAT(commands(), IsEmpty());
}

TEST_F(Routines, LongChannelListScrollsInsideItsHeight) {
  // The ids run from 101 to 140, so "Channel 40" has to give a launch of 140.
  for (int i = 1; i <= 40; ++i)
    app.channels.list.push_back(ChannelInfo{std::to_string(100 + i), fmt::format("Channel {}", i)});
  edit({Routine{"R", {}}});
  ASSERT_TRUE(click(ADD_STEP_TEXT));
  ASSERT_TRUE(click(OPEN_CHANNEL_TEXT));
  h.step();
  const ImGuiWindow* list = nullptr;
  // ImGui builds a child window's name from its parent's and its own, hence the search for a part
  // of the name. Windows of earlier frames stay in the list, and Active leaves them out.
  for (const ImGuiWindow* w : h.context()->Windows)
    if (w->Active && std::string_view(w->Name).find("##channel list") != std::string_view::npos) list = w;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Size.y, CHANNEL_PICKER_MAX_HEIGHT);
  EXPECT_EQ(count("Channel 40"), 0);  // below the visible part

  // ImGui sends the wheel to the window under the mouse, so the pointer has to rest on the list
  // first.
  h.move_mouse(rect_of("Channel 1").center());
  h.step();
  for (int i = 0; i < 3; ++i) {
    // Negative values scroll down. ImGui clears the wheel at the end of each frame, so it is set
    // again every time, and it stops the scroll at the end of the list however large the value.
    h.io().MouseWheel = -100;
    h.step();
  }
  ASSERT_TRUE(click("Channel 40"));
  EXPECT_EQ(app.routines.list[0].steps, (std::vector<RoutineStep>{step::Launch{"140", "Channel 40"}}));
}

// What program start reads into the window.
void start_from_disk(AppState& app) {
  // Sets only these three fields. Editing keeps its value, so a test that loads more than once has
  // to reset it.
  AppStart start = read_app_start();
  app.routines.list = std::move(start.routines);
  app.routines.unreadable = std::move(start.routines_unreadable);
  app.routines.left_out = start.routines_left_out;
}

TEST_F(Routines, LatinOneFileShowsItsRoutinesAndAnEditKeepsThemAll) {
  test::put(*data_path("routines"), test::LATIN1_ROUTINES);
  start_from_disk(app);
  h.step();
  for (const char* name : {"Evening", "Morning", "Night"}) EXPECT_EQ(count(name), 1) << name;
  // The byte that isn't valid UTF-8 shows as U+FFFD, and the rest of the name stays readable.
  EXPECT_EQ(routine_tooltip(app.routines.list[0]),
            "TV on, Open Soir\uFFFD"
            "e");
  ASSERT_TRUE(click("Edit"));
  ASSERT_TRUE(click(NEW_ROUTINE_NAME));
  // One edit writes the whole list again, so the routines that were read must come back out
  // together with the new one.
  EXPECT_EQ(setting_file("routines"), test::LATIN1_ROUTINES_AND_A_NEW_ONE);
}

// A routines file that is there but can't be read: the section says why
// in place of the routines, Edit opens no editor, and nothing is written.
TEST_F(Routines, UnreadableFileIsSaidAndNeverWrittenOver) {
  struct Case {
    const char* what;
    std::function<void(const test::Scene&)> make;
    // True when the folder itself can't be opened; the sentence then names the folder instead of
    // the file.
    bool folder_failed;
    std::string reason;
  };
  auto file = [](const test::Scene& s) { return s.folder() / "routines"; };
  // Each case has its own way of failing and its own reason in the sentence. The size case is one
  // byte over the limit, 16 * 1024 * 1024 + 1 = 16777217.
  const Case cases[] = {
      {"a folder in its place", [&](const test::Scene& s) { fs::create_directories(file(s) / "x"); }, false,
       "Is a directory"},
      {"a file the user may not read",
       [&](const test::Scene& s) { test::make_unreadable(file(s), test::LATIN1_ROUTINES); }, false,
       "Permission denied"},
      {"a folder the user may not open",
       [&](const test::Scene& s) { test::make_folder_unreadable(s.folder(), file(s), test::LATIN1_ROUTINES); }, true,
       "Permission denied"},
      {"over 16 MiB", [&](const test::Scene& s) { test::put_sparse(file(s), 16 * 1024 * 1024 + 1); }, false,
       "larger than 16 MiB"},
      {"an I/O error", [&](const test::Scene& s) { test::make_io_error(file(s)); }, false, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Scene scene;
    c.make(scene);
    const auto before = scene.tree();
    // Each case gets a new scene but shares app with the one before, so the mode is set back by
    // hand.
    app.routines.editing = false;
    {
      // The binding ends with this block, so both snapshots of the tree are taken outside it,
      // under the same conditions.
      test::FilePermissionsBind bind;
      ASSERT_TRUE(bind.ok());
      start_from_disk(app);
      const std::string sentence =
          fmt::format("Your routines in {} couldn't be read ({}), so editing is off until they can be.",
                      (c.folder_failed ? scene.folder() : file(scene)).string(), c.reason);
      h.step();
      EXPECT_EQ(count(sentence), 1);
      EXPECT_EQ(count(ROUTINES_HINT_TEXT), 0);
      ASSERT_TRUE(click("Edit"));  // tried again, still unreadable
      h.step();
      EXPECT_FALSE(app.routines.editing);
      EXPECT_EQ(count(NEW_ROUTINE_NAME), 0);
      EXPECT_EQ(count(sentence), 1);
    }
    EXPECT_EQ(scene.tree(), before);
    EXPECT_FALSE(tray_menu_stale.load());
  }
}

TEST_F(Routines, FileReadableAgainOpensTheEditorOnEdit) {
  const fs::path file = *data_path("routines");
  test::make_unreadable(file, test::LATIN1_ROUTINES);
  test::FilePermissionsBind bind;
  ASSERT_TRUE(bind.ok());
  start_from_disk(app);
  ASSERT_TRUE(app.routines.unreadable);
  // Only the permissions change between the failed read and the click. Edit reads the file again,
  // and a success clears the failure and fills the list before the editor opens.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(click("Edit"));
  EXPECT_TRUE(app.routines.editing);
  EXPECT_EQ(app.routines.unreadable, std::nullopt);
  EXPECT_EQ(app.routines.list.size(), 3u);
  ASSERT_TRUE(click(NEW_ROUTINE_NAME));
  EXPECT_EQ(app.routines.list.size(), 4u);
  // Reading the saved text back must give the list in memory, so the save lost none of the three
  // old routines nor the new one.
  EXPECT_EQ(parse_routines(*setting_file("routines")), app.routines.list);
}

// The file was read, then something took its place: the next edit writes
// nothing, and the section says why.
TEST_F(Routines, FileThatTurnsUnreadableMidEditIsLeftAlone) {
  const fs::path file = *data_path("routines");
  test::put(file, test::LATIN1_ROUTINES);
  start_from_disk(app);
  ASSERT_TRUE(click("Edit"));
  fs::remove(file);
  // Writing below the old path makes that path a folder. The snapshot comes after the swap, so it
  // would show both a replaced folder and a stray new file.
  test::put(file / "inside", "x");
  const auto before = test::tree_of(dir.path());
  ASSERT_TRUE(click(NEW_ROUTINE_NAME));
  // The failure is found when the edit is saved, not when the editor opens, and it ends editing at
  // once. The tray flag stays clear because nothing was written.
  EXPECT_EQ(app.routines.unreadable, (ReadFailure{file.parent_path(), file, "Is a directory"}));
  EXPECT_FALSE(app.routines.editing);
  EXPECT_FALSE(tray_menu_stale.load());
  h.step();
  EXPECT_EQ(count(routines_unreadable_text(*app.routines.unreadable)), 1);
  EXPECT_EQ(test::tree_of(dir.path()), before);
}

// A save the disk has no room for: the editor stays open with the change,
// the section says why in place, the file keeps its bytes, and Done saves
// again once there is room.
TEST_F(Routines, FailedSaveKeepsTheEditorOpenAndDoneSavesAgain) {
  const fs::path file = *data_path("routines");
  // Failed assertions inside leave only the lambda. A returned text is the reason for the skip at
  // the end.
  const std::string why = test::with_own_mounts([&] {
    ASSERT_TRUE(test::mount_tmpfs(file.parent_path(), 64 * 1024));
    // The order counts: the file needs room on the small file system, so it is written before the
    // rest is filled up.
    test::put(file, MOVIE_NIGHT_TEXT);
    ASSERT_TRUE(test::fill_up(file.parent_path()));
    start_from_disk(app);
    ASSERT_TRUE(click("Edit"));
    ASSERT_TRUE(click(NEW_ROUTINE_NAME));
    const std::string sentence = "Couldn't save your routines in " + file.string() + ": No space left on device.";
    EXPECT_EQ(app.routines.unsaved, sentence);
    EXPECT_TRUE(app.routines.editing);
    EXPECT_EQ(app.routines.list.size(), 2u);  // the change is kept
    h.step();
    EXPECT_EQ(count(sentence), 1);
    EXPECT_EQ(count(NEW_ROUTINE_NAME), 1);

    ASSERT_TRUE(click("Done"));  // still no room
    h.step();
    EXPECT_TRUE(app.routines.editing);
    EXPECT_EQ(count(sentence), 1);
    EXPECT_EQ(setting_file("routines"), MOVIE_NIGHT_TEXT);
    // The list in memory has changed, but the tray flag goes up only with a save that worked.
    EXPECT_FALSE(tray_menu_stale.load());

    fs::remove(file.parent_path() / "filler");
    // Done leaves the editor only once the save succeeds; it writes the change kept from the first
    // attempt, so nothing has to be entered again.
    ASSERT_TRUE(click("Done"));
    h.step();
    EXPECT_FALSE(app.routines.editing);
    EXPECT_EQ(app.routines.unsaved, "");
    EXPECT_EQ(count(sentence), 0);
    EXPECT_EQ(setting_file("routines"), std::string(MOVIE_NIGHT_TEXT) + "[New routine]\n");
    EXPECT_TRUE(tray_menu_stale.load());
  });
  if (!why.empty()) LORVEY_SKIP() << why;
}

// A file of more routines than are read: the section says how many were
// left out above the routines it read, Edit opens no editor, and nothing
// is written.
TEST_F(Routines, FileOverTheCountCapIsSaidAndNeverWrittenOver) {
  std::string text;
  // The names run from R0 to R10001, two more than the 10,000 that are read.
  for (int i = 0; i < 10'002; ++i) text += fmt::format("[R{}]\n", i);
  test::put(*data_path("routines"), text);
  start_from_disk(app);
  EXPECT_EQ(app.routines.list.size(), 10'000u);
  const std::string sentence = left_out_text({2, 0});
  h.step();
  EXPECT_EQ(count(sentence), 1);
  EXPECT_EQ(count("R0"), 1);
  ASSERT_TRUE(click("Edit"));
  h.step();
  EXPECT_FALSE(app.routines.editing);
  EXPECT_EQ(count(NEW_ROUTINE_NAME), 0);
  EXPECT_EQ(count(sentence), 1);
  // Saving the shortened list would drop the two routines left out for good, which is why editing
  // stays off here.
  EXPECT_EQ(setting_file("routines"), text);
}

// Routines of 0 to 6 steps of every kind.
std::vector<Routine> many_routines(int n) {
  const RoutineStep kinds[] = {step::Key{"PowerOn"}, step::Volume{20}, step::Launch{"12", "Weather"},
                               step::SleepTimer{60}, step::Wait{5}};
  std::vector<Routine> out;
  for (int i = 0; i < n; ++i) {
    Routine r{fmt::format("Routine {}", i), {}};
    // Routine i has i % 7 steps, starting at kind i % 5. Routine 1999 has 4 and starts at kind 4:
    // wait, key, volume, launch. The varying counts give the cards different heights.
    for (int j = 0; j < i % 7; ++j) r.steps.push_back(kinds[(i + j) % 5]);
    out.push_back(std::move(r));
  }
  return out;
}

TEST_F(Routines, TwoThousandRoutinesInEditModeDrawOnlyTheCardsInView) {
  edit(many_routines(2000));
  h.step();
  // The upper bound shows that cards out of view are skipped, the lower one that the view is still
  // filled.
  EXPECT_GE(count("Delete"), 3);
  EXPECT_LE(count("Delete"), 20);
  EXPECT_LT(fullest_draw_list(h.draw_data()), 30000);

  // At the far end the last card works like any other.
  float at = 0;
  h.set_ui([&] {
    // ImGui applies a new scroll position in the next frame and knows the maximum from the last
    // one, so the end is asked for in every frame and reached after a few steps.
    ImGui::SetScrollY(ImGui::GetScrollMaxY());
    at = ImGui::GetScrollY();
    draw_routines_section(app.routines, app.channels.list, app.status, app.core);
  });
  h.step(3);
  // So large a scroll is possible only if the cards that aren't drawn still add their height to
  // the content.
  EXPECT_GT(at, 100000);
  EXPECT_EQ(count(NEW_ROUTINE_NAME), 1);
  EXPECT_LT(fullest_draw_list(h.draw_data()), 30000);
  // Counts only the buttons drawn; at the far end the last of them belongs to the last routine.
  add_step("Wait", count(ADD_STEP_TEXT) - 1);
  EXPECT_EQ(app.routines.list.back().steps.back(), (RoutineStep{step::Wait{5}}));
  EXPECT_EQ(app.routines.list.size(), 2000u);
  const std::optional<std::string> file = setting_file("routines");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->ends_with("[Routine 1999]\nwait 5\nkey PowerOn\nvolume 20\nlaunch 12 Weather\nwait 5\n"))
      << file->substr(file->size() - 200);
}

TEST_F(Routines, CardsOutOfViewKeepTheRoomTheyTakeWhenDrawn) {
  const std::vector<Routine> routines = many_routines(24);
  app.routines.list = routines;
  app.routines.editing = true;
  auto delete_buttons = [](ui::HeadlessHarness& harness, float scroll) {
    // Every button is called "Delete", so cards are matched by ImGui id. Adding the scroll turns a
    // screen position into one that doesn't depend on how far the window is scrolled.
    std::map<ImGuiID, float> at;  // content y, by the card's button
    for (const ui::ProbedWidget& w : harness.probe().widgets())
      if (w.name == "Delete") at[w.id] = w.rect.min.y + scroll;
    return at;
  };
  // Every card drawn: a window tall enough for all of them.
  const ImVec2 tall_size(400, 8000);
  ui::HeadlessHarness tall(low_window_options(tall_size));
  tall.set_ui([&] {
    low_window(tall_size, 0, [&] { draw_routines_section(app.routines, app.channels.list, app.status, app.core); });
  });
  tall.step(2);
  const std::map<ImGuiID, float> all = delete_buttons(tall, 0);
  ASSERT_EQ(all.size(), 24u);
  ASSERT_TRUE(tall.probe().find(NEW_ROUTINE_NAME));
  const float new_routine_at = tall.probe().find(NEW_ROUTINE_NAME)->rect.min.y;

  const ImVec2 size(400, 700);
  ui::HeadlessHarness low(low_window_options(size));
  for (const float scroll : {0.0f, 700.0f, 1901.0f, 2500.0f, -1.0f}) {
    SCOPED_TRACE(scroll);
    float at = 0;
    low.set_ui([&] {
      // The offset added back is the one low_window returns, which need not be the one asked for.
      at = low_window(size, scroll,
                      [&] { draw_routines_section(app.routines, app.channels.list, app.status, app.core); });
    });
    low.step(3);
    const std::map<ImGuiID, float> seen = delete_buttons(low, at);
    EXPECT_GT(seen.size(), 0u);
    // Fewer than half of the 24 cards may be drawn; with all of them drawn, the comparison would
    // say nothing about the room kept for hidden ones.
    EXPECT_LT(seen.size(), 12u);
    for (const auto& [id, y] : seen) {
      ASSERT_TRUE(all.contains(id));
      EXPECT_EQ(y, all.at(id));
    }
    // The button follows the last card, so it is found only near the end; there its position
    // covers the height of all cards above it.
    if (auto button = low.probe().find(NEW_ROUTINE_NAME)) {
      EXPECT_EQ(button->rect.min.y + at, new_routine_at);
    }
  }
  EXPECT_EQ(app.routines.list, routines);
}

TEST_F(Routines, TabFromTheLastCardInViewGoesOnToTheNextCard) {
  for (int i = 0; i < 40; ++i)
    app.routines.list.push_back(Routine{fmt::format("R{}", i), {step::Volume{20}, step::Wait{5}}});
  app.routines.editing = true;
  const ImVec2 size(400, 700);
  ui::HeadlessHarness low(low_window_options(size));
  float at = 0;
  low.set_ui([&] {
    at = low_window(size, 0, [&] { draw_routines_section(app.routines, app.channels.list, app.status, app.core); });
  });
  low.step(2);
  // Each drawn card has one name field, so this count is also the index of the first card not
  // counted as in view.
  const int in_view = low.probe().count("Name");
  ASSERT_GE(in_view, 2);
  ASSERT_LT(in_view, 40);
  // The window scrolls by itself from here.
  low.set_ui([&] {
    // Without a scroll position the window may follow the keyboard focus; the earlier UI put it
    // back to 0 in every frame.
    at = low_window(size, std::nullopt,
                    [&] { draw_routines_section(app.routines, app.channels.list, app.status, app.core); });
  });
  ASSERT_TRUE(low.click("Name", in_view - 1));
  for (int i = 0; i < 3; ++i) low.press_key(GLFW_KEY_TAB);  // its volume, its wait, the next name
  // Tabbing into an ImGui text field selects its text, so the letter replaces the old name instead
  // of being added to it.
  low.type_text("x");
  low.step(2);
  EXPECT_EQ(app.routines.list[static_cast<std::size_t>(in_view)].name, "x");
  EXPECT_GT(at, 0);
  // The card where the tabbing began keeps its name, so the letter went to the next card alone.
  EXPECT_EQ(app.routines.list[static_cast<std::size_t>(in_view) - 1].name, fmt::format("R{}", in_view - 1));
}

}  // namespace
}  // namespace lorvey::test::tools
