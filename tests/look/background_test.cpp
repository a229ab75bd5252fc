/*
 * Checks the animated backgrounds in two layers. The BackgroundMath tests call the pure functions
 * for stars, sparks, waves and ribbons with a given time and compare positions, colours and mesh
 * layout with worked numbers. The PaintBackground tests paint whole frames with a fake clock and a
 * recorder, then look at the shapes, the clip and the repaint requests. Both layers rest on hashes
 * of the item number, which make the pictures repeatable. Painting an animated theme also stores
 * its time in the global BACKGROUND_TIME, which the palette's pulse follows, so the fixture resets
 * it after each test.
 */
#include "look/background.h"

#include <cmath>

#include <gtest/gtest.h>

#include "look/background_math.h"
#include "look/theme.h"
#include "platform/ui/anim.h"
#include "platform/ui/viewport.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::Rect;
using ui::ShapeSource;
using namespace std::chrono_literals;

// The expected positions below are worked out for this size and change with it.
const Rect SMALL{ImVec2(0, 0), ImVec2(400, 300)};

TEST(BackgroundMath, UnitHashOfTheFirstItem) {
  // These values feed the later tests: 0.11725 × 400 = 46.90 and 0.14014 × 300 = 42.04 are the
  // centre of the first star.
  const struct {
    uint32_t stream;
    float value;
  } cases[] = {
      {HASH_X, 0.11725f}, {HASH_Y, 0.14014f}, {HASH_SIZE, 0.18323f}, {HASH_PHASE, 0.28028f}, {HASH_SPEED, 0.89099f}};
  for (const auto& c : cases) EXPECT_NEAR(unit_hash(0, c.stream), c.value, 5e-6f) << std::hex << c.stream;
  // Stays within 0..1 and differs between items.
  for (uint32_t i = 0; i < 1000; ++i) {
    const float u = unit_hash(i, HASH_X);
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
  EXPECT_NE(unit_hash(1, HASH_X), unit_hash(2, HASH_X));
  // 0.5 + 1.5 × 0.89099 is about 1.836. With a hash within 0..1 the factor stays between 0.5 and
  // 2.
  EXPECT_NEAR(speed_factor(0), 0.5f + 1.5f * 0.89099f, 1e-5f);
}

TEST(BackgroundMath, ItemCounts) {
  // The uncapped figures fit one star per 4,500 square px (120,000 / 4,500 = 26.7) and one spark
  // per 9 px of width (400 / 9 = 44.4), both rounded down. Sparks ignore the height and stay
  // within 24 to 140, so even an empty rectangle gets the minimum of each.
  const struct {
    float w, h;
    int stars, sparks;
  } cases[] = {
      {400, 300, 40, 44},      // 26 stars from the area, raised to the floor
      {1200, 1000, 240, 133},  // 266, capped
      {100, 300, 40, 24},     {0, 0, 40, 24}, {3000, 3000, 240, 140},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(star_count(c.w, c.h), c.stars) << c.w << "x" << c.h;
    EXPECT_EQ(spark_count(c.w), c.sparks) << c.w;
  }
}

TEST(BackgroundMath, RepaintCadence) {
  using O = std::optional<bool>;
  // A minimised window gets no repaint whatever its focus. An unknown state counts as focused and
  // not minimised, so the animation keeps running where the platform reports nothing.
  const struct {
    O focused, minimised;
    std::optional<int> ms;
  } cases[] = {
      {true, false, 33},         {O{}, O{}, 33}, {false, false, 100}, {false, O{}, 100}, {true, true, std::nullopt},
      {O{}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(background_repaint_delay(c.focused, c.minimised), c.ms);
}

TEST(BackgroundMath, FirstStarAndTheShootingStar) {
  const Dot star = star_at(0, SMALL, 0);
  EXPECT_NEAR(star.centre.x, 46.90f, 0.005f);
  EXPECT_NEAR(star.centre.y, 42.04f, 0.005f);
  EXPECT_NEAR(star.radius, 0.78f, 0.005f);
  EXPECT_EQ(star.color, Color::premul(195, 199, 226, 226));

  // Brightness stays within 0.15..0.90 of the bluish white.
  for (float t : {0.0f, 0.7f, 3.3f, 100.0f}) {
    for (uint32_t i = 0; i < 40; ++i) {
      const Color c = star_at(i, SMALL, t).color;
      // 0.15 × 255 = 38.25 and 0.90 × 255 = 229.5, which round to 38 and 230.
      ASSERT_GE(c.a, 38);
      ASSERT_LE(c.a, 230);
      ASSERT_LE(c.r, c.b);
    }
  }

  // The streak lasts 1.1 s, so 0.55 s is halfway: it has moved by (160, 30) from its start and its
  // alpha has dropped from 255 to 128. At 1.1 s it is already gone.
  const struct {
    float t;
    std::optional<Streak> streak;
  } cases[] = {
      {0.0f, Streak{{-6, 0}, {20, 9}, 1.5f, Color::white()}},
      {0.55f, Streak{{154, 30}, {180, 39}, 1.5f, Color::premul(128, 128, 128, 128)}},
      {7.0f, Streak{{-6, 0}, {20, 9}, 1.5f, Color::white()}},  // every 7 s
      {1.1f, std::nullopt},
      {4.0f, std::nullopt},
      {6.99f, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const std::optional<Streak> got = shooting_star(SMALL, c.t);
    ASSERT_EQ(got.has_value(), c.streak.has_value());
    // Both are empty here, since the line above stops the test on a mismatch, and there is nothing
    // to compare.
    if (!got) continue;
    EXPECT_NEAR(got->from.x, c.streak->from.x, 0.01f);
    EXPECT_NEAR(got->from.y, c.streak->from.y, 0.01f);
    EXPECT_NEAR(got->to.x, c.streak->to.x, 0.01f);
    EXPECT_NEAR(got->to.y, c.streak->to.y, 0.01f);
    EXPECT_EQ(got->width, 1.5f);
    EXPECT_EQ(got->color, c.streak->color);
  }
}

TEST(BackgroundMath, SparksRiseAndFade) {
  const Dot s0 = spark_at(0, SMALL, 0);
  // The height is the star's hash measured from the bottom: 300 − 42.04 = 257.96. The radius is
  // 1.2 + 1.3 × 0.18323 = 1.438.
  EXPECT_NEAR(s0.centre.x, 52.79f, 0.01f);
  EXPECT_NEAR(s0.centre.y, 257.96f, 0.01f);
  EXPECT_NEAR(s0.radius, 1.438f, 0.001f);
  EXPECT_EQ(s0.color, Color::premul(197, 108, 46, 197));

  // 18·s px per second upward, fading as it goes; back at the bottom after the top.
  const float speed = 18.0f * speed_factor(0);
  const Dot s1 = spark_at(0, SMALL, 1.0f);
  EXPECT_NEAR(s1.centre.y, 257.96f - speed, 0.01f);
  EXPECT_LT(s1.color.a, s0.color.a);
  // The speed is about 33.06 px per second, so the top is reached after about 7.8 s. Another 0.05
  // s is 1.65 px, which puts the spark just above the bottom edge again.
  const float top = 257.96f / speed;  // time when it reaches y = 0
  EXPECT_GT(spark_at(0, SMALL, top + 0.05f).centre.y, 290.0f);
  for (uint32_t i = 0; i < 44; ++i) {
    const Dot d = spark_at(i, SMALL, 2.5f);
    ASSERT_GE(d.radius, 1.2f);
    ASSERT_LE(d.radius, 2.5f + 1e-5f);
    ASSERT_GE(d.centre.y, 0.0f);
    ASSERT_LE(d.centre.y, 300.0f);
  }
}

TEST(BackgroundMath, TideWavesAndAuroraRibbons) {
  const BandMesh w0 = tide_wave(0, SMALL, 0);
  // 400 px in steps of 8 give 50 columns. They have 51 edges with a top and a bottom vertex each,
  // so 102 vertices, and two triangles per column, so 300 indices.
  ASSERT_EQ(band_columns(400), 50);
  ASSERT_EQ(w0.vertices.size(), 102u);
  ASSERT_EQ(w0.indices.size(), 300u);
  // Even vertices lie on the moving upper edge and odd ones on the bottom of the rectangle. Vertex
  // 100 is the top of the last edge, 2 × 50.
  EXPECT_FLOAT_EQ(w0.vertices[0].pos.y, 180.0f);
  EXPECT_FLOAT_EQ(w0.vertices[1].pos.y, 300.0f);
  EXPECT_FLOAT_EQ(w0.vertices[100].pos.x, 400.0f);
  EXPECT_EQ(w0.vertices[0].color, Color::premul(14, 36, 50, 61));
  EXPECT_EQ(w0.vertices[1].color, w0.vertices[0].color);
  EXPECT_FLOAT_EQ(tide_wave(1, SMALL, 0).vertices[0].pos.y, 219.0f);
  EXPECT_NEAR(tide_wave(0, SMALL, 1).vertices[0].pos.y, 187.05f, 0.01f);
  // Triangles (2c − 2, 2c − 1, 2c) and (2c − 1, 2c, 2c + 1).
  const std::vector<uint32_t> first{0, 1, 2, 1, 2, 3};
  EXPECT_EQ(std::vector<uint32_t>(w0.indices.begin(), w0.indices.begin() + 6), first);
  EXPECT_EQ(w0.indices.back(), 101u);

  const BandMesh r0 = aurora_ribbon(0, SMALL, 0);
  EXPECT_FLOAT_EQ(r0.vertices[0].pos.y, 0.08f * 300);
  EXPECT_EQ(r0.vertices[0].color, Color::premul(19, 64, 48, 77));
  EXPECT_EQ(r0.vertices[1].color, Color{});  // fades to nothing
  EXPECT_NEAR(r0.vertices[1].pos.y, 0.08f * 300 + 0.24f * 300 + 0.045f * 300 * std::sin(0.8f), 1e-3f);
  EXPECT_NEAR(aurora_ribbon(1, SMALL, 0).vertices[0].pos.y, 0.36f * 300 + 0.045f * 300 * std::sin(1.0f), 1e-3f);
  // A width that is not a multiple of 8 gets a last column past the edge.
  EXPECT_EQ(aurora_ribbon(2, Rect{ImVec2(0, 0), ImVec2(401, 10)}, 0).vertices.size(), 2u * 52);
}

// Paints with a fake clock and a recording window.
class PaintBackground : public ::testing::Test {
 protected:
  // Theme and time are globals, so values left behind would reach later tests in the same process.
  void TearDown() override {
    THEME_INDEX = 0;
    BACKGROUND_TIME = 0.0f;
  }
  // Paints one frame of a theme at time t and returns what was recorded. The test's own clip takes
  // the first and last shape, so whatever paint_background adds lies between them.
  std::vector<ui::DrawnShape> paint(uint32_t theme, double t, const Rect& r = SMALL) {
    THEME_INDEX = theme;
    clock.set(t);
    ui::ScopedAnimations sa(anims);
    ui::ScopedViewport sv(viewport);
    ui::PaintRecorder rec;
    ui::Painter painter = ui::Painter::recording(rec);
    painter.push_clip(Rect{ImVec2(-50, 100), ImVec2(1000, 1000)});
    paint_background(painter, r);
    painter.pop_clip();
    return rec.shapes;
  }
  static int count(const std::vector<ui::DrawnShape>& s, ShapeSource source) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [&](auto& d) { return d.source == source; }));
  }

  // Members are initialised in the order of declaration, and anims is built from clock, so clock
  // must come first.
  ui::FakeClock clock;
  ui::Animations anims{clock, nullptr};
  ui::RecordingViewport viewport;
};

TEST_F(PaintBackground, PicturePerAnimatedTheme) {
  // The circles match star_count and spark_count for SMALL. At 0.2 s the shooting star is within
  // its 1.1 s, and at 3.0 s it is not.
  const struct {
    uint32_t theme;
    double t;
    int circles, meshes, lines;
  } cases[] = {
      {8, 0.2, 40, 0, 1},                      // Starlight with its shooting star
      {8, 3.0, 40, 0, 0},  {7, 1.0, 0, 3, 0},  // Aurora
      {9, 1.0, 0, 3, 0},                       // Tide
      {10, 1.0, 44, 0, 0},                     // Ember
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(THEMES[c.theme].name);
    const auto shapes = paint(c.theme, c.t);
    EXPECT_EQ(count(shapes, ShapeSource::FillCircle), c.circles);
    EXPECT_EQ(count(shapes, ShapeSource::Mesh), c.meshes);
    EXPECT_EQ(count(shapes, ShapeSource::Line), c.lines);
    // Clipped to the rectangle within the clip in force.
    ASSERT_GE(shapes.size(), 3u);
    EXPECT_EQ(shapes[1].kind, ui::ShapeKind::PushClip);
    // The overlap of SMALL with the outer clip, which starts at y = 100, so the upper third of the
    // rectangle is cut off.
    EXPECT_EQ(shapes[1].clip, (Rect{ImVec2(0, 100), ImVec2(400, 300)}));
    EXPECT_EQ(shapes[shapes.size() - 2].kind, ui::ShapeKind::PopClip);
    EXPECT_FLOAT_EQ(BACKGROUND_TIME, static_cast<float>(c.t));
  }
}

TEST_F(PaintBackground, PlainThemesPaintNothingAndKeepTheClock) {
  BACKGROUND_TIME = 4.5f;
  for (uint32_t theme = 0; theme < FIRST_ANIMATED_THEME; ++theme) {
    EXPECT_EQ(paint(theme, 9.0).size(), 2u);  // the test's own clip only
  }
  // The frames were painted at 9.0, so an unchanged 4.5 shows that a plain theme does not write
  // the time.
  EXPECT_FLOAT_EQ(BACKGROUND_TIME, 4.5f);
  EXPECT_EQ(viewport.scheduler.total(), 0);
}

TEST_F(PaintBackground, FramesAt33msFocused100msUnfocusedNoneMinimised) {
  using O = std::optional<bool>;
  const struct {
    O focused, minimised;
    std::vector<std::chrono::milliseconds> delays;
  } cases[] = {
      {true, false, {33ms}},
      {O{}, O{}, {33ms}},
      {false, false, {100ms}},
      {true, true, {}},
  };
  for (const auto& c : cases) {
    // The rows share one viewport, so requests from the row before must go first.
    viewport.scheduler.clear();
    viewport.state_value.focused = c.focused;
    viewport.state_value.minimised = c.minimised;
    paint(10, 1.0);
    EXPECT_EQ(viewport.scheduler.delayed(), c.delays);
    // An immediate request would bring the next frame at once and defeat the delay.
    EXPECT_EQ(viewport.scheduler.immediate(), 0);
  }
}

TEST_F(PaintBackground, PulseFollowsThePaintedClock) {
  // The accent of Aurora follows the time of the last painted frame.
  paint(7, 0.0);
  // Taken as a copy between the two frames, because current_palette() gets no time argument and
  // its result moves on with the next paint.
  const Color at0 = current_palette().accent;
  EXPECT_EQ(at0, Color::rgb(0x54C8CE));
  paint(7, 2.0);
  EXPECT_NE(current_palette().accent, at0);
}

}  // namespace
}  // namespace lorvey
