/*
 * Tests the channel list as a grid of tiles, from plain helpers up to whole frames. The first
 * tests call the helpers for geometry, name filtering, pinning and tile text directly. The
 * ChannelGrid fixture then fills the app state with seven channels and draws them without a real
 * window; its tests find tiles by channel name, click them and read back the commands sent, the
 * pinned ids, the saved setting or the shapes drawn. A click changes the state at once, but tiles
 * take their new places in the next frame, so a step comes before a check of position.
 */
#include "main/channel_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "look/theme.h"
#include "screen_contrast.h"
#include "tools_fixture.h"

namespace lorvey::test::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ids count up from 11 in list order, so the third name has id 13. The grid tests rely on this
// when they expect a launch of 13 or a pin of 15.
std::vector<ChannelInfo> channels_named(std::initializer_list<const char*> names) {
  std::vector<ChannelInfo> out;
  int id = 11;
  for (const char* n : names) out.push_back(ChannelInfo{std::to_string(id++), n});
  return out;
}

// Copies the ids out of a list of pointers, so lists compare by value and a failure prints ids.
// The channels pointed to have to outlive the call.
std::vector<std::string> ids_of(const std::vector<const ChannelInfo*>& list) {
  std::vector<std::string> out;
  for (const ChannelInfo* c : list) out.push_back(c->id);
  return out;
}

TEST(ChannelGridGeometry, ColumnsAndTileSizeFollowTheWidth) {
  struct Row {
    float width;
    int columns;
    float tile_width, tile_height;
  };
  // The figures fit gaps of 8 and as many columns as leave tiles 88 wide, but no fewer than three
  // and no more than six. At 376 four fit: (376 - 3 * 8) / 4 = 88. Widths round down, so 279.9
  // gives 87.97 and then 87. Heights are three quarters of the width, rounded: 94 gives 70.5 and
  // then 71. A width of 0 keeps three columns and yields negative sizes, -16 / 3 going down to -6.
  const Row rows[] = {{279.9f, 3, 87, 65}, {280, 3, 88, 66}, {346, 3, 110, 83},   {376, 4, 88, 66}, {400, 4, 94, 71},
                      {472, 5, 88, 66},    {568, 6, 88, 66}, {1000, 6, 160, 120}, {0, 3, -6, -5}};
  for (const Row& r : rows) {
    const ChannelGridGeometry g = channel_grid_geometry(r.width);
    EXPECT_EQ(g.columns, r.columns) << r.width;
    EXPECT_EQ(g.tile_width, r.tile_width) << r.width;
    EXPECT_EQ(g.tile_height, r.tile_height) << r.width;
  }
}

TEST(ChannelFilter, MatchesNamesOnlyWhateverTheCase) {
  // The literal for ÉCOLE is split because a hex escape takes in every hex digit that follows, and
  // C is one.
  const std::vector<ChannelInfo> channels = {{"12", "The Weather Channel"},
                                             {"837", "YouTube"},
                                             {"2213", "Roku Media Player"},
                                             {"31",
                                              "\xC3\x89"
                                              "COLE TV"},
                                             {"32", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 1"},  // ΟΔΟΣ 1
                                             {"33", "\xC4\xB0stanbul"},
                                             {"34", "bad \xFF byte"}};
  struct Row {
    const char* filter;
    std::vector<std::string> ids;
  };
  // Blanks around the filter are dropped: no name has two spaces before Weather, yet that row
  // finds 12. A hit on one word is not enough, so "player x" finds nothing although one name ends
  // in Player.
  const Row rows[] = {
      {"", {"12", "837", "2213", "31", "32", "33", "34"}},
      {" \t\xE2\x80\x83 ", {"12", "837", "2213", "31", "32", "33", "34"}},  // blanks only
      {"  WEATHER ", {"12"}},
      {"youtube", {"837"}},
      {"837", {}},  // an id, but no name
      {"\xC3\xA9"
       "cole",
       {"31"}},                                      // école finds ÉCOLE
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", {"32"}},  // οδος with final sigma
      {"i\xCC\x87stan", {"33"}},                     // İ lowers to i and a dot above
      {"\xEF\xBF\xBD", {"34"}},                      // a stray byte reads as U+FFFD
      {"player x", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(ids_of(filter_channels(channels, r.filter)), r.ids) << r.filter;
}

// A sigma that ends a word folds to the final form, one at the start or alone to the ordinary
// form. The row above that finds ΟΔΟΣ by a typed final sigma needs this, since name and filter
// must fold to the same bytes.
TEST(ChannelFilter, FoldsSigmaByItsPlaceInTheWord) {
  EXPECT_EQ(fold_for_match("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(fold_for_match("\xCE\xA3"), "\xCF\x83");                                  // alone: σ
}

TEST(Favorites, PinnedFirstInTheTvsOrderAndToggledByFirstMatch) {
  // The ids are 11 to 14. Pins given as 14 then 12 come out as 12 then 14: the order of pinning
  // has no effect on the grid.
  const auto channels = channels_named({"A", "B", "C", "D"});
  auto list = filter_channels(channels, "");
  sort_favorites_first(list, {"14", "12"});  // D, then B pinned
  EXPECT_THAT(ids_of(list), ElementsAre("12", "14", "11", "13"));

  std::vector<std::string> ids = {"5", "7", "5"};
  toggle_favorite(ids, "5");
  EXPECT_THAT(ids, ElementsAre("7", "5"));  // the first one only: still pinned
  // An id not in the list goes to its end, so the saved order is the order of pinning.
  toggle_favorite(ids, "9");
  EXPECT_THAT(ids, ElementsAre("7", "5", "9"));
  // Ids are parted by newlines with none after the last, and no pins give empty text.
  EXPECT_EQ(format_favorites(ids), "7\n5\n9");
  EXPECT_EQ(format_favorites({}), "");
}

TEST(ChannelTile, TooltipOffersWhatARightClickDoes) {
  EXPECT_EQ(channel_tile_tooltip("Weather", false), "Weather\nRight-click to pin to the top");
  EXPECT_EQ(channel_tile_tooltip("Weather", true), "Weather\nRight-click to unpin");
  // The TV's address is part of the id, so equal channel ids on two TVs do not share an image.
  EXPECT_EQ(channel_icon_id("192.168.1.20:8060", "12"), "bytes://channel/192.168.1.20:8060/12.img");
}

// Of the 360 width the tiles get 344. Four columns would leave 80 for a tile, under the 88 wanted,
// so the grid has three.
class ChannelGrid : public ToolsUi {
 protected:
  ChannelGrid() : ToolsUi(ImVec2(360, 900)) {}  // 3 columns
  // Gives ids from 11 for Weather to 17 for Tubi. The list is drawn from app in each frame, so a
  // test changes app and then steps.
  void SetUp() override {
    app.channels.list = channels_named({"Weather", "YouTube", "Netflix", "Roku Media Player", "Plex", "PBS", "Tubi"});
    show([this](AppState& a) { draw_channel_list(a, &h.images()); });
  }
};

// A pinned tile's star reads at 3:1 whatever icon its badge covers: measured
// on the frame drawn, in every theme, over a grid of the colour cube and
// the plain tile. The star lies wholly on its badge.
TEST_F(ChannelGrid, ThePinnedStarReadsOverAnyIcon) {
  // Netflix is the one pinned tile, so a frame has a single badge to find.
  app.channels.favorite_ids = {"13"};
  struct Look {
    std::uint32_t theme;
    bool dark;
  };
  // Theme 0 is tried with the system both light and dark, the others once with it light.
  std::vector<Look> looks = {{0, false}, {0, true}};
  for (std::uint32_t i = 1; i < THEME_COUNT; ++i) looks.push_back({i, false});
  for (const Look& look : looks) {
    SCOPED_TRACE(::testing::Message() << THEMES[look.theme].name << (look.dark ? " dark" : ""));
    THEME_INDEX = look.theme;
    SYSTEM_DARK = look.dark;
    ui::PaintRecorder paint;
    {
      // Recording stops at the end of this block, so paint holds just the one frame drawn in the
      // theme set above.
      ui::ScopedPaintRecording recording(paint);
      h.step();
    }
    // The badge is recognised by its radius of 9, so a new badge size has to be entered here too.
    const auto badge = std::find_if(paint.shapes.begin(), paint.shapes.end(), [](const ui::DrawnShape& s) {
      return s.source == ui::ShapeSource::FillCircle && s.radius == 9;
    });
    ASSERT_NE(badge, paint.shapes.end());
    // The box is 40 wide and the badge 18, so a star that stuck out of its badge would still be
    // picked up and fail the distance check below.
    const ui::Rect around = ui::Rect::from_center_size(badge->center, ImVec2(40, 40));
    std::vector<ImDrawVert> star;
    for (int i = 0; i < h.draw_data()->CmdListsCount; ++i) {
      const std::vector<ImDrawVert> found = test::glyph_vertices(*h.draw_data()->CmdLists[i], around);
      star.insert(star.end(), found.begin(), found.end());
    }
    ASSERT_FALSE(star.empty());
    for (const ImDrawVert& v : star) {
      EXPECT_LE(std::hypot(v.pos.x - badge->center.x, v.pos.y - badge->center.y), badge->radius);
    }

    // The plain tile's colour comes first, then six values a channel from 0 to 255 in steps of 51,
    // which makes 216 more.
    std::vector<test::Rgb> icons = {test::rgb_of(current_palette().button)};
    for (float r = 0; r <= 255; r += 51)
      for (float g = 0; g <= 255; g += 51)
        for (float b = 0; b <= 255; b += 51) icons.push_back(test::Rgb{r, g, b});
    float least = 1e9f;
    for (const test::Rgb& icon : icons) {
      // Layers are blended in drawing order: the badge over the icon, then the star over that. The
      // contrast is between the last two results, and the worst one counts.
      const test::Rgb beneath = test::over(icon, badge->color);
      least = std::min(least, test::contrast(test::over_straight(beneath, star.front().col), beneath));
    }
    EXPECT_GE(least, 3.0f);
  }
  THEME_INDEX = 0;
  SYSTEM_DARK = false;
}

TEST_F(ChannelGrid, ClickOpensTheChannelOnTheCurrentTv) {
  choose("192.168.1.20");
  ASSERT_TRUE(click("Netflix"));
  EXPECT_THAT(commands(), ElementsAre("Launch 13 @192.168.1.20"));
  // No file at all, since a launch leaves the pins alone. Pins that were saved and then removed
  // leave an empty file instead.
  EXPECT_EQ(setting_file("favorites"), std::nullopt);

  app.connection.current_tv.reset();  // without a TV the click is dropped
  ASSERT_TRUE(click("Netflix"));
  // The launch checked above is not listed again: commands() gives what was sent since it was last
  // asked.
  EXPECT_THAT(commands(), IsEmpty());

  // A limited TV refuses launches, so a click opens nothing; pinning is
  // the program's own and still works.
  choose("192.168.1.20", true);
  ASSERT_TRUE(click("Netflix"));
  EXPECT_THAT(commands(), IsEmpty());
  ASSERT_TRUE(click("Netflix", 0, ImGuiMouseButton_Right));
  EXPECT_THAT(app.channels.favorite_ids, ElementsAre("13"));
  EXPECT_EQ(setting_file("favorites"), "13");
}

TEST_F(ChannelGrid, RightClickPinsAndUnpinsAndSavesAtOnce) {
  choose("192.168.1.20");
  // Taken before anything is pinned, so it is the place of the first tile.
  const ui::Rect first = rect_of("Weather");
  ASSERT_TRUE(click("Plex", 0, ImGuiMouseButton_Right));
  EXPECT_THAT(app.channels.favorite_ids, ElementsAre("15"));
  EXPECT_EQ(setting_file("favorites"), "15");
  // The click was handled in a frame laid out with the old pins; one more frame shows the new
  // order.
  h.step();
  EXPECT_EQ(rect_of("Plex"), first);  // moved to the front

  ASSERT_TRUE(click("Tubi", 0, ImGuiMouseButton_Right));
  EXPECT_EQ(setting_file("favorites"), "15\n17");
  ASSERT_TRUE(click("Plex", 0, ImGuiMouseButton_Right));
  ASSERT_TRUE(click("Tubi", 0, ImGuiMouseButton_Right));
  EXPECT_THAT(app.channels.favorite_ids, IsEmpty());
  EXPECT_EQ(setting_file("favorites"), "");
  EXPECT_THAT(commands(), IsEmpty());  // pinning opens nothing
}

TEST_F(ChannelGrid, DisabledRegionIgnoresClicks) {
  // With a full TV chosen, the disabled region is the one thing left to stop the launch.
  choose("192.168.1.20");
  // Takes the place of the drawing set in SetUp.
  show([this](AppState& a) {
    ImGui::BeginDisabled();
    draw_channel_list(a, &h.images());
    ImGui::EndDisabled();
  });
  ASSERT_TRUE(click("Netflix"));
  ASSERT_TRUE(click("Netflix", 0, ImGuiMouseButton_Right));
  EXPECT_THAT(commands(), IsEmpty());
  EXPECT_THAT(app.channels.favorite_ids, IsEmpty());
}

TEST_F(ChannelGrid, SevenChannelsInThreeColumnsMakeRowsOfThreeThreeAndOne) {
  h.step();
  // 344 gives tiles of 109 by 82, so with the gap of 8 rows are 90 apart.
  const ChannelGridGeometry g = channel_grid_geometry(360 - 16);
  ASSERT_EQ(g.columns, 3);
  const char* names[] = {"Weather", "YouTube", "Netflix", "Roku Media Player", "Plex", "PBS", "Tubi"};
  for (int i = 0; i < 7; ++i) {
    const ui::Rect r = rect_of(names[i]);
    EXPECT_EQ(r.width(), g.tile_width);
    EXPECT_EQ(r.height(), g.tile_height);
    // Tubi, with i = 6, belongs in column 0 of row 2, 180 below Weather.
    EXPECT_FLOAT_EQ(r.min.x, rect_of("Weather").min.x + static_cast<float>(i % 3) * (g.tile_width + 8)) << i;
    EXPECT_FLOAT_EQ(r.min.y, rect_of("Weather").min.y + static_cast<float>(i / 3) * (g.tile_height + 8)) << i;
  }
}

TEST_F(ChannelGrid, FilterBoxNarrowsTheTilesAndSaysWhenNothingMatches) {
  app.channels.filter = "zzz";
  h.step();
  EXPECT_EQ(count(NO_CHANNEL_MATCH_TEXT), 1);
  EXPECT_EQ(count(CHANNEL_FILTER_HINT), 1);  // the box stays to fix the filter
  EXPECT_EQ(count("Weather"), 0);

  app.channels.filter.clear();
  // An empty box is found by its hint; the click gives it the focus that the typing needs.
  ASSERT_TRUE(click(CHANNEL_FILTER_HINT));
  h.type_text("TU");
  h.step(2);
  EXPECT_EQ(app.channels.filter, "TU");
  EXPECT_EQ(count("YouTube"), 1);
  EXPECT_EQ(count("Tubi"), 1);
  EXPECT_EQ(count("Weather"), 0);
  EXPECT_EQ(count(NO_CHANNEL_MATCH_TEXT), 0);
}

TEST_F(ChannelGrid, EmptyListExplainsWhyWithoutAFilterBox) {
  struct Row {
    bool chosen, limited;
    std::string_view text;
  };
  const Row rows[] = {{true, true, LIMITED_CHANNEL_LIST_TEXT},
                      {true, false, NO_CHANNEL_LIST_TEXT},
                      {false, false, NO_TV_CHANNELS_TEXT}};
  app.channels.list.clear();
  for (const Row& r : rows) {
    // Drops the TV of the row before, so the last row really runs without one.
    app.connection.current_tv.reset();
    if (r.chosen) choose("192.168.1.20", r.limited);
    h.step();
    EXPECT_EQ(count("CHANNELS"), 1);
    EXPECT_EQ(count(r.text), 1) << r.limited;
    EXPECT_EQ(count(CHANNEL_FILTER_HINT), 0);
  }
}

TEST_F(ChannelGrid, IconShownFromTheCacheUnderTheTvAndChannelId) {
  choose("192.168.1.20");
  // Bytes that no decoder accepts, so the icon is asked for and then fails.
  app.channels.icons["12"] = std::make_shared<const Bytes>("not an image");
  h.step();
  const std::string id = channel_icon_id("192.168.1.20", "12");
  // One frame is enough for the tile to request its icon. Channel 11 has no bytes, so nothing was
  // requested for it.
  EXPECT_NE(h.images().lookup(id).state, ui::ImageCache::State::Missing);
  EXPECT_EQ(h.images().lookup(channel_icon_id("192.168.1.20", "11")).state, ui::ImageCache::State::Missing);
  h.images().wait_idle();
  h.step(2);
  EXPECT_EQ(h.images().lookup(id).state, ui::ImageCache::State::Failed);
  ASSERT_TRUE(click("YouTube"));  // a tile whose icon fails still works
  EXPECT_THAT(commands(), ElementsAre("Launch 12 @192.168.1.20"));
}

TEST_F(ChannelGrid, FiveThousandChannelsWithFiveHundredPinnedDrawOnlyTheRowsInView) {
  choose("192.168.1.20");
  app.channels.list.clear();
  for (int i = 0; i < 5000; ++i)
    app.channels.list.push_back(ChannelInfo{fmt::format("c{}", i), fmt::format("Channel {:04}", i)});
  // Pins 4999, 4989 and so on down to 9, the reverse of the TV's order, so the grid can't just
  // follow the list of pins.
  for (int i = 4999; i >= 0; i -= 10) app.channels.favorite_ids.push_back(fmt::format("c{}", i));  // 500, last first
  const ImVec2 size(360, 900);
  ui::HeadlessHarness low(low_window_options(size));
  float scroll = 0, at = 0;
  // scroll and at are captured by reference: the test sets the first to move the list and reads
  // the second to turn a place on screen into one in the whole list.
  low.set_ui([&] { at = low_window(size, scroll, [&] { draw_channel_list(app, &low.images()); }); });
  auto tiles = [&] {
    std::vector<ui::ProbedWidget> out;
    for (const ui::ProbedWidget& w : low.probe().widgets())
      if (w.name.starts_with("Channel ")) out.push_back(w);
    return out;
  };
  // Pinned first in the TV's order, then the rest; only the rows in view.
  low.step(2);
  std::vector<ui::ProbedWidget> shown = tiles();
  // At 90 a row, a height of 900 shows about ten rows or 30 tiles; the bounds of 9 and 45 leave
  // room for the rest of the window and for part rows.
  ASSERT_GE(shown.size(), 9u);
  EXPECT_LE(shown.size(), 45u);
  EXPECT_EQ(shown[0].name, "Channel 0009");
  EXPECT_EQ(shown[1].name, "Channel 0019");
  const ui::Rect first = shown[0].rect;
  EXPECT_LT(fullest_draw_list(low.draw_data()), 30000);

  // The last tile, 1,666 rows down, stands where the grid puts it.
  scroll = -1;
  low.step(3);
  shown = tiles();
  ASSERT_FALSE(shown.empty());
  EXPECT_LE(shown.size(), 45u);
  const ChannelGridGeometry g = channel_grid_geometry(360 - 16);
  ASSERT_EQ(g.columns, 3);
  // Channel 4999 is pinned, so 4998 ends the list. Its index is 4999 = 1666 * 3 + 1, which is row
  // 1666 and the middle column.
  EXPECT_EQ(shown.back().name, "Channel 4998");
  EXPECT_EQ(shown.back().rect.min.y + at, first.min.y + 1666 * (g.tile_height + 8));
  EXPECT_EQ(shown.back().rect.min.x, first.min.x + g.tile_width + 8);

  // Pinning it there moves it up among the pinned at once.
  ASSERT_TRUE(low.click("Channel 4998", 0, ImGuiMouseButton_Right));
  EXPECT_EQ(app.channels.favorite_ids.size(), 501u);
  // The new pin went to the end of the saved text, so its start is unchanged.
  EXPECT_EQ(setting_file("favorites")->substr(0, 15), "c4999\nc4989\nc49");
  low.step();
  EXPECT_EQ(tiles().back().name, "Channel 4997");
  scroll = 0;
  low.step(2);
  shown = tiles();
  ASSERT_GE(shown.size(), 9u);
  EXPECT_EQ(shown[0].name, "Channel 0009");
  EXPECT_THAT(commands(), IsEmpty());
}

// The tile's fill: the palette's button colour, tile-sized.
float tile_fill_top(const ui::PaintRecorder& recorder, const ui::Rect& tile) {
  const ui::Color fill = current_palette().button;
  // Takes the first fill as wide as the tile, with the same left edge and a top from 0 to 3 above
  // the resting place, so it finds the tile at rest, lifted or between.
  for (const ui::DrawnShape& s : recorder.shapes)
    if (s.source == ui::ShapeSource::FillRect && s.color == fill && s.rect.width() == tile.width() &&
        s.rect.min.x == tile.min.x && s.rect.min.y <= tile.min.y && s.rect.min.y >= tile.min.y - 3)
      return s.rect.min.y;
  ADD_FAILURE() << "no tile fill";
  return 0;
}

TEST_F(ChannelGrid, HoverLiftsTheTileAtOnceOrOverAFifteenthOfASecond) {
  const ui::Rect tile = rect_of("PBS");
  ui::PaintRecorder recorder;
  ui::ScopedPaintRecording recording(recorder);

  BUTTON_ANIMATIONS.store(false);
  h.move_mouse(tile.center());
  // Shapes pile up over frames; without this the fill of an earlier frame could be found first.
  recorder.clear();
  h.step();
  EXPECT_FLOAT_EQ(tile_fill_top(recorder, tile), tile.min.y - 3);

  BUTTON_ANIMATIONS.store(true);
  h.move_mouse(ImVec2(1, 1));
  h.step();
  h.advance(1);
  h.step();  // rested unhovered
  h.move_mouse(tile.center());
  // This frame notices the mouse and starts the lift, so the time added next counts from here.
  // After 0.075 s the tile is half of its 3 up.
  h.step();
  h.advance(0.075);
  recorder.clear();
  h.step();
  EXPECT_NEAR(tile_fill_top(recorder, tile), tile.min.y - 1.5f, 0.05f);
  h.advance(0.2);
  recorder.clear();
  h.step();
  EXPECT_FLOAT_EQ(tile_fill_top(recorder, tile), tile.min.y - 3);
}

}  // namespace
}  // namespace lorvey::test::tools
