/*
 * Clicks through the settings page and the help page and checks three things: the app's state, the
 * settings stored on disk and the widgets drawn. The settings tests share a fixture that opens the
 * page and draws it once, then finds switches and swatches by name and position. Between steps
 * they empty the settings folder, so a check sees just what the latest click stored. The help
 * tests draw no frame while setting up, because the page depends on the current TV, which a test
 * sets first.
 */
#include "main/settings_page.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/result.h"
#include "base/version.h"
#include "ecp/device_info.h"
#include "main/project_links.h"
#include "main/shell_hooks.h"
#include "main/troubleshooting.h"
#include "main/window_fixture.h"
#include "support/fake_tv.h"
#include "support/file_permissions.h"

namespace lorvey {
namespace {

using test::tv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The switches of the page in drawing order.
constexpr int ANIMATIONS_SWITCH = 0;
constexpr int UPDATES_SWITCH = 1;
// These are positions passed to click("switch", n), so a switch added or moved on the page shifts
// them and the tests would press the wrong one.
constexpr int LOGIN_SWITCH = 2;

class SettingsPage : public test::WindowUi {
 protected:
  SettingsPage() : WindowUi(ImVec2(386, 1400)) {}
  void SetUp() override {
    WindowUi::SetUp();
    // The flag goes up before the frame, so the page is already drawn when a test body counts or
    // clicks its first widget.
    app().pages.settings = true;
    frame();
  }
  // The settings written so far, then forgets them.
  std::vector<std::string> written() {
    // The result follows the order of the keys below, not the order of writing, and a key with no
    // stored value adds no entry. A theme click therefore reads as "theme=..." and then
    // "animate=...".
    std::vector<std::string> out;
    for (const char* key : {"theme", "animate", "updates"})
      if (auto v = setting(key)) out.push_back(std::string(key) + "=" + *v);
    // Deleting the whole folder is what lets a later IsEmpty() prove that a click wrote nothing.
    // Without it, values from an earlier click would still be found.
    std::filesystem::remove_all(home.config() / "lorvey-remote");
    return out;
  }
};

// The theme and the animation choice are stored together, so picking a swatch also writes
// "animate=off", the state this fixture starts in, although no switch was touched.
TEST_F(SettingsPage, SwatchPicksTheThemeAndWritesBothLookSettings) {
  ASSERT_EQ(count("swatch"), 11);
  ASSERT_TRUE(click("swatch", 5));
  EXPECT_EQ(THEME_INDEX.load(), 5u);
  EXPECT_THAT(written(), ElementsAre(std::string("theme=") + THEMES[5].name, "animate=off"));

  // The chosen one again: nothing changes, nothing is written.
  ASSERT_TRUE(click("swatch", 5));
  EXPECT_EQ(THEME_INDEX.load(), 5u);
  EXPECT_THAT(written(), IsEmpty());

  // A different swatch after the ignored click must write both values again, even though the
  // animation choice is still the same.
  ASSERT_TRUE(click("swatch", 9));
  EXPECT_EQ(THEME_INDEX.load(), 9u);
  EXPECT_THAT(written(), ElementsAre(std::string("theme=") + THEMES[9].name, "animate=off"));
  ASSERT_TRUE(click("swatch", 0));
  EXPECT_THAT(written(), ElementsAre("theme=System", "animate=off"));
}

// No swatch is clicked here, so the expected name comes from theme 2, the one the fixture starts
// with. The switch flips on and back off, and the theme is written again both times.
TEST_F(SettingsPage, AnimationSwitchWritesItWithTheThemeName) {
  ASSERT_TRUE(click("switch", ANIMATIONS_SWITCH));
  EXPECT_TRUE(BUTTON_ANIMATIONS.load());
  EXPECT_THAT(written(), ElementsAre(std::string("theme=") + THEMES[2].name, "animate=on"));
  ASSERT_TRUE(click("switch", ANIMATIONS_SWITCH));
  EXPECT_FALSE(BUTTON_ANIMATIONS.load());
  EXPECT_THAT(written(), ElementsAre(std::string("theme=") + THEMES[2].name, "animate=off"));
}

// The exact match on one entry shows that neither look setting is written along with this one. The
// theme index is still 2 at the end.
TEST_F(SettingsPage, UpdateSwitchWritesOnlyItsSetting) {
  ASSERT_TRUE(app().settings_page.updates_on);
  ASSERT_TRUE(click("switch", UPDATES_SWITCH));
  EXPECT_FALSE(app().settings_page.updates_on);
  EXPECT_THAT(written(), ElementsAre("updates=off"));
  ASSERT_TRUE(click("switch", UPDATES_SWITCH));
  EXPECT_THAT(written(), ElementsAre("updates=on"));
  EXPECT_EQ(THEME_INDEX.load(), 2u);
}

TEST_F(SettingsPage, FailedStartAtLoginSpringsBackWithTheNotice) {
  // The replacement hook refuses the request, whichever way the switch goes, so the page has to
  // take back the change it was asked for.
  shell_hooks().set_run_at_login = [](bool) -> Result<void> { return fail(RUN_AT_LOGIN_FAILURE); };
  app().connection.current_tv = tv("10.0.0.7");
  frame();
  ASSERT_TRUE(click("switch", LOGIN_SWITCH));
  EXPECT_FALSE(app().settings_page.run_at_login);
  EXPECT_TRUE(app().status.notice_shown);
  EXPECT_EQ(app().status.text, RUN_AT_LOGIN_FAILURE);
  EXPECT_TRUE(shown("notice_text"));  // the window's notice box

  // The failed click left the switch off, so the next click has to ask for true and the one after
  // it for false. Had the page kept the refused state, the recorded order would be reversed.
  std::vector<bool> asked;
  shell_hooks().set_run_at_login = [&](bool on) -> Result<void> {
    asked.push_back(on);
    return {};
  };
  ASSERT_TRUE(click("switch", LOGIN_SWITCH));
  EXPECT_TRUE(app().settings_page.run_at_login);
  ASSERT_TRUE(click("switch", LOGIN_SWITCH));
  EXPECT_FALSE(app().settings_page.run_at_login);
  EXPECT_THAT(asked, ElementsAre(true, false));
}

// Choices the settings folder will not take: the window keeps them for
// this run, and the notice says once what could not be saved and why.
TEST_F(SettingsPage, ChoicesThatCannotBeSavedAreKeptAndTheNoticeSaysWhy) {
  app().connection.current_tv = tv("10.0.0.7");
  const std::filesystem::path folder = home.config() / "lorvey-remote";
  std::filesystem::create_directories(folder);
  // Read and execute without write lets the folder be entered and listed, while no new file can be
  // created in it.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  {
    test::FilePermissionsBind bind;
    ASSERT_TRUE(bind.ok());
    ASSERT_TRUE(click("switch", UPDATES_SWITCH));
    // The switch stays off although the write failed, unlike the start-at-login switch, which goes
    // back on failure.
    EXPECT_FALSE(app().settings_page.updates_on);
    // The sentence names the file of the setting, not just its folder, and ends with the system's
    // reason.
    const std::string updates =
        "Couldn't save your choice of update checks in " + (folder / "updates").string() + ": Permission denied.";
    EXPECT_EQ(app().status.text, updates);
    EXPECT_TRUE(app().status.notice_shown);
    frame();
    EXPECT_TRUE(shown("notice_text"));

    // A second failure replaces the first text. A swatch stores two settings, but the notice
    // speaks of the theme alone.
    ASSERT_TRUE(click("swatch", 5));
    EXPECT_EQ(THEME_INDEX.load(), 5u);
    EXPECT_EQ(app().status.text, "Couldn't save your theme in " + (folder / "theme").string() + ": Permission denied.");
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_THAT(written(), IsEmpty());
}

// Both clicks are made before the check, so the order of the opened pages is tested too. The
// licences page is the one tagged with this build's version, not the newest one.
TEST_F(SettingsPage, AboutLinksOpenTheProjectPages) {
  EXPECT_TRUE(shown("about_version"));
  ASSERT_TRUE(click(WEBSITE_TEXT));
  ASSERT_TRUE(click(LICENCES_TEXT));
  EXPECT_THAT(opened, ElementsAre("https://github.com/mervale/lorvey-remote",
                                  fmt::format("https://github.com/mervale/lorvey-remote/blob/v{}/"
                                              "THIRD-PARTY-LICENSES.md",
                                              OWN_VERSION)));
}

TEST_F(SettingsPage, LinksAreCentredOnTheMeasuredRow) {
  struct Case {
    float available, row, indent;
  };
  // A row as wide as the space or wider gets 0, never a negative indent. Otherwise it is half the
  // spare width, snapped to a fraction of a pixel: (300 - 191.4) / 2 = 54.3 becomes 54.3125, the
  // nearest sixteenth.
  const Case cases[] = {
      {150, 191.4f, 0},
      {191.4f, 191.4f, 0},
      {300, 191.4f, 54.3125f},
      {312, 191.4f, 60.3125f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(links_indent(c.available, c.row), c.indent) << c.available;

  // On the page the row is centred on the width of the font in use.
  float measured = 0;
  // The width depends on the font, so it is measured while frame() runs. If the hook were not
  // called, measured would stay 0 and the last check would fail.
  before_update = [&] { measured = links_row_width(); };
  frame();
  const ui::Rect website = rect_of(WEBSITE_TEXT);
  const ui::Rect licences = rect_of(LICENCES_TEXT);
  const ui::Rect version = rect_of("about_version");
  // The version label serves as the reference for the middle. The tolerance of one pixel leaves
  // room for the snapping of the indent.
  EXPECT_NEAR((website.min.x + licences.max.x) / 2, version.center().x, 1.0f);
  EXPECT_NEAR(licences.max.x - website.min.x, measured, 0.01f);
  EXPECT_GT(measured, 100.0f);
}

class HelpPage : public test::WindowUi {
 protected:
  void SetUp() override {
    WindowUi::SetUp();
    app().pages.help = true;
  }
};

TEST_F(HelpPage, WithoutATvStartsWithTheHeading) {
  frame();
  EXPECT_TRUE(shown(HELP_HEADING_TEXT));
  EXPECT_FALSE(shown("tv_name"));
  EXPECT_EQ(count("detail_label"), 0);
  for (const auto& [number, text] : HELP_STEPS) EXPECT_TRUE(shown(text)) << number;
  EXPECT_FALSE(shown(HELP_LIMITED_TEXT));
  EXPECT_TRUE(shown(HELP_CLOSING_TEXT));
}

// The address counts as a row, so a TV without details has 1 row and one with n details has n + 1.
// The limited flag adds the note but leaves the number of rows alone.
TEST_F(HelpPage, ListsTheTvsDetailsThenItsAddress) {
  struct Case {
    DeviceInfo device;
    int rows;
    bool limited_note;
  };
  DeviceInfo bare = tv("10.0.0.7");
  DeviceInfo reported = parse_device_info("10.0.0.8:8060", test::read_fixture("rokuecp__device-info-3500x.xml"));
  // With no details parsed, the second case would expect 1 row like the first and prove nothing
  // about the detail rows.
  ASSERT_FALSE(reported.details.empty());
  DeviceInfo limited = reported;
  limited.limited = true;
  const Case cases[] = {
      {bare, 1, false},
      {reported, static_cast<int>(reported.details.size()) + 1, false},
      {limited, static_cast<int>(reported.details.size()) + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.host);
    app().connection.current_tv = c.device;
    // The flag is set on the link as well as on the device, so the two agree in all three cases.
    app().connection.link.limited = c.device.limited;
    frame();
    EXPECT_TRUE(shown("tv_name"));
    EXPECT_EQ(count("detail_label"), c.rows);
    EXPECT_EQ(count("detail_value"), c.rows);
    EXPECT_EQ(shown(HELP_LIMITED_TEXT), c.limited_note);
    // The address row comes last, its value in line with the others.
    const ui::Rect last = rect_of("detail_value", c.rows - 1);
    EXPECT_EQ(last.min.x, rect_of("detail_value", 0).min.x);
  }
}

}  // namespace
}  // namespace lorvey
