/*
 * Checks the now-playing section from its text helpers up to the drawn widget. The first tests
 * call the time, status and progress functions directly; the Bar tests draw the section from one
 * NowPlaying value and look at the probe's widgets, the recorded shapes and the commands sent. A
 * change to that value shows only after h.step() or frame(), which steps too.
 */
#include "main/now_playing_bar.h"

#include <gtest/gtest.h>

#include "main/remote_panel.h"
#include "remote_fixture.h"

namespace lorvey::test::remote {
namespace {

using ui::DrawnShape;
using ui::ShapeSource;

TEST(PlayTime, MinutesBelowAnHourHoursFromThere) {
  // Time is cut down to whole seconds, never rounded up: 59'999 ms is still 0:59. Minutes get a
  // leading zero only behind an hour, so 3'725'000 ms, which is 3600 + 120 + 5 seconds, reads
  // 1:02:05.
  const std::pair<std::uint64_t, std::string_view> rows[] = {
      {0, "0:00"},
      {59'999, "0:59"},
      {60'000, "1:00"},
      {3'599'999, "59:59"},
      {3'600'000, "1:00:00"},
      {3'725'000, "1:02:05"},
      {36'000'000, "10:00:00"},
  };
  for (const auto& [ms, text] : rows) EXPECT_EQ(play_time_text(ms), text) << ms;
}

TEST(NowPlayingStatus, LabelPositionAndLength) {
  struct Row {
    PlayState state;
    std::uint64_t pos, dur;
    std::string_view text;
  };
  // 2'530'000 ms is 2530 seconds, 42 minutes and 10 seconds. With both position and length at zero
  // only the label is left.
  const Row rows[] = {
      {PlayState::playing, 60'000, 2'530'000, "Playing  \xC2\xB7  1:00 / 42:10"},
      {PlayState::paused, 5'000, 10'000, "Paused  \xC2\xB7  0:05 / 0:10"},
      {PlayState::playing, 5'000, 0, "Playing  \xC2\xB7  0:05"},  // live: no length
      {PlayState::playing, 0, 0, "Playing"},
      {PlayState::other, 0, 0, "Open"},
      {static_cast<PlayState>(7), 0, 0, "Open"},  // an unknown state reads as open
  };
  for (const Row& r : rows) EXPECT_EQ(now_playing_status(r.state, r.pos, r.dur), r.text);
  EXPECT_FLOAT_EQ(play_progress(30, 120), 0.25f);
  EXPECT_FLOAT_EQ(play_progress(500, 120), 1.0f);  // never beyond the end
  // A length of zero gives no progress instead of a division by zero.
  EXPECT_FLOAT_EQ(play_progress(5, 0), 0.0f);
}

class Bar : public RemoteUi {
 protected:
  void SetUp() override {
    RemoteUi::SetUp();
    choose(make_tv("192.168.1.40"));
    playing.app_id = "12";
    playing.app_name = "Netflix";
    playing.state = PlayState::playing;
    // 30 of 120 seconds, so the bar is a quarter full unless a test changes it.
    playing.position_ms = 30'000;
    playing.duration_ms = 120'000;
  }
  void show_bar() {
    // The lambda captures `this` and reads `playing` anew on each draw, so tests can edit the
    // field after show_bar().
    show([this](AppState& a) { draw_now_playing_section(a, playing); });
  }
  std::vector<DrawnShape> frame() {
    ui::PaintRecorder rec;
    {
      // The recording covers exactly one step and ends with this block, before the shapes are
      // handed out.
      ui::ScopedPaintRecording scope(rec);
      h.step();
    }
    return rec.shapes;
  }
  NowPlaying playing;
};

TEST_F(Bar, ShowsNameStatusAndAQuarterFullBar) {
  show_bar();
  const Palette p = current_palette();
  EXPECT_EQ(h.probe().count("Netflix"), 1);
  EXPECT_EQ(h.probe().count("Playing  \xC2\xB7  0:30 / 2:00"), 1);
  const auto shapes = frame();
  std::vector<DrawnShape> bars;
  // Height 4 picks out the progress bar: first its track in the button colour, then the filled
  // part in the accent colour.
  for (const DrawnShape& d : shapes)
    if (d.source == ShapeSource::FillRect && d.rect.height() == 4) bars.push_back(d);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].color, p.button);
  EXPECT_EQ(bars[1].color, p.accent);
  EXPECT_FLOAT_EQ(bars[1].rect.width(), bars[0].rect.width() * 0.25f);
}

TEST_F(Bar, NoLengthNoBarAndStateZeroHidesTheButton) {
  playing.duration_ms = 0;
  playing.position_ms = 5'000;
  show_bar();
  EXPECT_EQ(h.probe().count("Playing  \xC2\xB7  0:05"), 1);
  for (const DrawnShape& d : frame()) EXPECT_FALSE(d.source == ShapeSource::FillRect && d.rect.height() == 4);
  EXPECT_EQ(h.probe().count("Pause"), 1);
  playing.state = PlayState::paused;
  h.step();
  EXPECT_EQ(h.probe().count("Play"), 1);
  playing.state = PlayState::other;
  h.step();
  // A sum of zero means that neither name is present. The position stays in the status text even
  // without the button.
  EXPECT_EQ(h.probe().count("Play") + h.probe().count("Pause"), 0);
  EXPECT_EQ(h.probe().count("Open  \xC2\xB7  0:05"), 1);
}

// The text column is one width whatever it holds, so the button stays at
// the row's end: with or without a length, a position or a long name.
TEST_F(Bar, ThePlayPauseButtonKeepsItsPlace) {
  show_bar();
  // The reference comes from a frame with both position and length; the rows below take those away
  // or change the name and state.
  const auto reference = h.probe().find("Pause");
  ASSERT_TRUE(reference);
  struct Row {
    const char* what;
    std::uint64_t position, duration;
    PlayState state;
    std::string name;
  };
  const Row rows[] = {
      {"live", 5'000, 0, PlayState::playing, "Netflix"},
      {"nothing known", 0, 0, PlayState::playing, "Netflix"},
      {"paused", 30'000, 120'000, PlayState::paused, "Netflix"},
      {"a name longer than the column", 0, 0, PlayState::playing, std::string(200, 'W')},
      {"a short name", 0, 0, PlayState::playing, "TV"},
  };
  for (const Row& row : rows) {
    playing.position_ms = row.position;
    playing.duration_ms = row.duration;
    playing.state = row.state;
    playing.app_name = row.name;
    h.step();
    const auto button = h.probe().find(row.state == PlayState::playing ? "Pause" : "Play");
    ASSERT_TRUE(button) << row.what;
    // Both edges are compared exactly, so a shift or a change of width by a fraction of a pixel
    // fails.
    EXPECT_EQ(button->rect.min.x, reference->rect.min.x) << row.what;
    EXPECT_EQ(button->rect.max.x, reference->rect.max.x) << row.what;
  }
}

TEST_F(Bar, WithoutAnIconTheTileShowsHomeInWeakText) {
  show_bar();
  const Palette p = current_palette();
  int home_strokes = 0;
  // Strokes in another colour aren't counted, so the icon must be drawn in weak text to pass.
  for (const DrawnShape& d : frame())
    if (d.source == ShapeSource::Polyline && d.color == p.weak_text) ++home_strokes;
  EXPECT_EQ(home_strokes, 3);  // the Home icon's three strokes
}

TEST_F(Bar, ItsPlayPauseIsItsOwnWidgetBesideTheMediaRowsPlay) {
  show([this](AppState& a) {
    draw_remote(a);
    draw_now_playing_section(a, playing);
  });
  const auto media = h.probe().find("PlayPause");
  const auto bar = h.probe().find("Pause");
  ASSERT_TRUE(media && bar);
  // Both buttons send the same Play key, so the commands can't tell them apart; ids and ripples
  // can. A shared id would start the ripple on both.
  EXPECT_NE(media->id, bar->id);
  ASSERT_TRUE(h.click("Pause"));
  EXPECT_EQ(commands(), std::vector<std::string>{"Key Play @192.168.1.40"});
  // This has to be checked before the click on PlayPause below, which is aimed at that very
  // widget.
  EXPECT_FALSE(h.animations().ripple_start(media->id));
  EXPECT_TRUE(h.animations().ripple_start(bar->id));
  ASSERT_TRUE(h.click("PlayPause"));
  EXPECT_EQ(commands(), std::vector<std::string>{"Key Play @192.168.1.40"});
}

TEST_F(Bar, AnAppNameIsShownLiterally) {
  // Read as a format or an ImGui label, this name would lose its "%s%n" or the part from "##" on.
  playing.app_name = "%s%n##x";
  show_bar();
  EXPECT_EQ(h.probe().count("%s%n##x"), 1);
}

}  // namespace
}  // namespace lorvey::test::remote
