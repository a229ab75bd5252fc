/*
 * Checks the shapes that paint_icon records for each icon. The helper draw() paints one icon in
 * INK through a recording painter and hands back the recorded shapes, which the tests compare by
 * source, segment count, stroke width, colour and position. Expected coordinates scale with half
 * of the rect's smaller side, so a 200 px square makes one unit 100 px. Painting also reads the
 * process-wide THEME_INDEX, which the Send test changes and puts back.
 */
#include "look/icons.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "look/theme.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::DrawnShape;
using ui::Rect;
using ui::ShapeKind;
using ui::ShapeSource;

constexpr float PI = std::numbers::pi_v<float>;
const Color INK = Color::rgb(0x123456);

// INK is passed as the icon colour, so a shape in a different colour got it from somewhere other
// than the caller.
std::vector<DrawnShape> draw(IconKind icon, const Rect& r, float angle = 0) {
  ui::PaintRecorder rec;
  ui::Painter painter = ui::Painter::recording(rec);
  paint_icon(painter, r, icon, angle, INK);
  return rec.shapes;
}

// Every turn of the outline goes the same way.
bool convex(const std::vector<ImVec2>& p) {
  int sign = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    // The indices wrap around, so the two corners at the closing edge are tested too.
    const ImVec2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
    const float cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    // Points in a line or repeated points give a cross product near zero. They have no turning
    // direction, so they must not set or contradict the sign.
    if (std::fabs(cross) < 1e-6f) continue;
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.min.x, want.min.x, 1e-3f);
  EXPECT_NEAR(got.min.y, want.min.y, 1e-3f);
  EXPECT_NEAR(got.max.x, want.max.x, 1e-3f);
  EXPECT_NEAR(got.max.y, want.max.y, 1e-3f);
}

// One expected shape, listed in drawing order. The segment count is compared for polylines and
// convex fills; rectangles and circles carry a 0 that is not looked at.
struct Expect {
  ShapeSource source;
  int segments;  // edges of a polyline or outline; points of a fill
  float width;   // times the stroke width; 0 for fills
};

// A 200 × 200 square at the origin: one unit is 100 px, the stroke 14 px.
TEST(Icons, ShapesSegmentsAndWidthsPerIcon) {
  const ShapeSource P = ShapeSource::Polyline, F = ShapeSource::ConvexFill, R = ShapeSource::FillRect,
                    O = ShapeSource::StrokeCircle;
  const struct {
    IconKind icon;
    std::vector<Expect> shapes;
  } cases[] = {
      {IconKind::Power, {{P, 149, 1}, {P, 1, 1}}},
      {IconKind::Home, {{P, 2, 1}, {P, 3, 1}, {P, 3, 1}}},
      {IconKind::Back, {{P, 68, 1}, {P, 2, 1}}},
      {IconKind::Options, {{P, 1, 1}, {P, 1, 1}, {P, 1, 1}}},
      {IconKind::InstantReplay, {{P, 157, 1}, {F, 3, 0}, {F, 3, 0}}},
      {IconKind::Rewind, {{F, 3, 0}, {F, 3, 0}}},
      {IconKind::PlayPause, {{F, 3, 0}, {R, 0, 0}, {R, 0, 0}}},
      {IconKind::Play, {{F, 3, 0}}},
      {IconKind::Pause, {{R, 0, 0}, {R, 0, 0}}},
      {IconKind::FastForward, {{F, 3, 0}, {F, 3, 0}}},
      {IconKind::VolumeDown, {{F, 4, 0}, {F, 4, 0}, {P, 1, 1}}},
      {IconKind::VolumeUp, {{F, 4, 0}, {F, 4, 0}, {P, 1, 1}, {P, 1, 1}}},
      {IconKind::Mute, {{F, 4, 0}, {F, 4, 0}, {P, 1, 1}, {P, 1, 1}}},
      {IconKind::Refresh, {{P, 157, 1}, {F, 3, 0}}},
      {IconKind::Send, {{F, 3, 0}, {F, 3, 0}}},
      {IconKind::Settings,
       {{P, 114, 1},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {P, 1, 1.6f},
        {O, 0, 1.2f}}},
      {IconKind::Search, {{P, 139, 1}, {P, 1, 1}}},
      {IconKind::Chevron, {{P, 2, 1}}},
  };
  // An icon added to the enum without a row here fails at this count.
  ASSERT_EQ(std::size(cases), ICON_COUNT);
  const Rect square{ImVec2(0, 0), ImVec2(200, 200)};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    const std::vector<DrawnShape> got = draw(c.icon, square);
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.shapes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const DrawnShape& s = got[i];
      const Expect& e = c.shapes[i];
      EXPECT_EQ(s.source, e.source);
      if (e.source == P) {
        EXPECT_FALSE(s.closed);
        EXPECT_EQ(s.segments(), e.segments);
      }
      if (e.source == F) {
        EXPECT_EQ(static_cast<int>(s.points.size()), e.segments);
        EXPECT_GT(ui::signed_area2(s.points), 0.0f);  // one winding for the AA fill
        EXPECT_TRUE(convex(s.points));
      }
      // A gear spoke at 1.6 is expected to be 22.4 px wide, its circle at 1.2 to be 16.8 px, and a
      // fill to record 0.
      EXPECT_NEAR(s.width, e.width * 14.0f, 1e-4f);
      // The second shape of Send takes its colour from the theme's panel, not from the caller;
      // SendNotchInThePanelColourOfTheTheme covers it.
      if (!(c.icon == IconKind::Send && i == 1)) {
        EXPECT_EQ(s.color, INK);
      }
    }
  }
}

TEST(Icons, SpeakerIsABoxAndAConeNotOneConcavePolygon) {
  const Rect r{ImVec2(-100, -100), ImVec2(100, 100)};  // units map to 100 px around 0
  const std::vector<ImVec2> box{{-72, -20}, {-48, -20}, {-48, 20}, {-72, 20}};
  const std::vector<ImVec2> cone{{-48, -20}, {-10, -55}, {-10, 55}, {-48, 20}};
  for (IconKind icon : {IconKind::VolumeDown, IconKind::VolumeUp, IconKind::Mute}) {
    const std::vector<DrawnShape> got = draw(icon, r);
    ASSERT_GE(got.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      const std::vector<ImVec2>& want = k == 0 ? box : cone;
      ASSERT_EQ(got[k].points.size(), want.size());
      // Same corners, either winding.
      for (const ImVec2& w : want) {
        // A corner may sit at any index, since neither the starting point nor the direction is
        // fixed. With the counts equal and the wanted corners distinct, finding each one means the
        // outlines have the same corners.
        bool found = false;
        for (const ImVec2& p : got[k].points) found |= std::fabs(p.x - w.x) < 1e-3f && std::fabs(p.y - w.y) < 1e-3f;
        EXPECT_TRUE(found) << k << ": " << w.x << "," << w.y;
      }
    }
  }
}

TEST(Icons, ScaleToTheSmallerSideAroundTheCentre) {
  // Both rects have their centre at (150, 100) and a smaller side of 200, so the extra width must
  // not move or stretch a point.
  const Rect wide{ImVec2(0, 0), ImVec2(300, 200)};
  const Rect square{ImVec2(50, 0), ImVec2(250, 200)};
  for (uint32_t i = 0; i < ICON_COUNT; ++i) {
    const auto a = draw(static_cast<IconKind>(i), wide);
    const auto b = draw(static_cast<IconKind>(i), square);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].points.size(), b[k].points.size());
      for (size_t j = 0; j < a[k].points.size(); ++j) {
        EXPECT_FLOAT_EQ(a[k].points[j].x, b[k].points[j].x);
        EXPECT_FLOAT_EQ(a[k].points[j].y, b[k].points[j].y);
      }
    }
  }
  // Here w is half the smaller side and the stroke is 0.14 w: 50 gives 7.0. For 5 that would be
  // 0.7, so the lower limit of 1.6 applies.
  EXPECT_FLOAT_EQ(icon_stroke_width(Rect{ImVec2(0, 0), ImVec2(10, 10)}), 1.6f);    // w = 5
  EXPECT_FLOAT_EQ(icon_stroke_width(Rect{ImVec2(0, 0), ImVec2(100, 300)}), 7.0f);  // w = 50
}

TEST(Icons, ArcPointsOnePerTwoPixelsAtLeastEight) {
  const auto full = arc_points(ImVec2(10, 10), 36, 0, 2 * PI);
  // The arc is 2π × 36 ≈ 226.2 px long. At 2 px per segment that is 113.1, rounded up to 114
  // segments, and so 115 points with both ends included.
  ASSERT_EQ(full.size(), 115u);
  EXPECT_NEAR(full.back().x, full.front().x, 1e-4f);
  EXPECT_NEAR(full.back().y, full.front().y, 1e-4f);

  const auto tiny = arc_points(ImVec2(0, 0), 2, 0, PI / 2);
  // The length of 3.14 px would need just two segments; the minimum of eight gives nine points.
  ASSERT_EQ(tiny.size(), 9u);
  // The cosine of a float π/2 is tiny but not zero, and a comparison in float steps would reject a
  // plain 0 here.
  EXPECT_FLOAT_EQ(tiny.back().x, 2 * std::cos(PI / 2));
  EXPECT_FLOAT_EQ(tiny.back().y, 2.0f);

  // Backwards arcs run backwards.
  const auto back = arc_points(ImVec2(0, 0), 10, PI, 0);
  EXPECT_NEAR(back.front().x, -10, 1e-4f);
  EXPECT_NEAR(back.back().x, 10, 1e-4f);
}

TEST(Icons, ChevronTurnsAboutTheCentre) {
  const Rect r{ImVec2(-100, -100), ImVec2(100, 100)};
  // A quarter turn maps (x, y) to (-y, x), so (-21, 42) becomes (-42, -21). The points keep their
  // order, which is why they are compared index by index.
  const struct {
    float angle;
    std::vector<ImVec2> points;
  } cases[] = {
      {0, {{-21, 42}, {21, 0}, {-21, -42}}},       // right
      {PI / 2, {{-42, -21}, {0, 21}, {42, -21}}},  // down
      {PI, {{21, -42}, {-21, 0}, {21, 42}}},       // left
      {-PI / 2, {{42, 21}, {0, -21}, {-42, 21}}},  // up
  };
  for (const auto& c : cases) {
    const auto got = draw(IconKind::Chevron, r, c.angle);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].points.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[0].points[i].x, c.points[i].x, 1e-3f) << c.angle;
      EXPECT_NEAR(got[0].points[i].y, c.points[i].y, 1e-3f) << c.angle;
    }
  }
  // The angle turns nothing else.
  const Rect sq{ImVec2(0, 0), ImVec2(50, 50)};
  // The comparison is exact because the angle must not enter the calculation for this icon, not
  // even as a rotation that nearly cancels out.
  const auto turned = draw(IconKind::Play, sq, 1.0f), plain = draw(IconKind::Play, sq, 0);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(turned[0].points[i].x, plain[0].points[i].x);
    EXPECT_EQ(turned[0].points[i].y, plain[0].points[i].y);
  }
}

TEST(Icons, LoopArrowheadAndPauseBars) {
  const Rect r{ImVec2(-100, -100), ImVec2(100, 100)};
  const auto replay = draw(IconKind::InstantReplay, r);
  // The first corner is the tip, 30 px ahead of the arc's end along its direction. The other two
  // are the ends of the 48 px base.
  const ImVec2 head[] = {{-38.08f, -53.04f}, {-30.30f, -15.42f}, {-73.08f, -37.19f}};
  for (const ImVec2& w : head) {
    bool found = false;
    // The tolerance is 0.01 because the expected corners are rounded to two decimals.
    for (const ImVec2& p : replay[1].points) found |= std::fabs(p.x - w.x) < 0.01f && std::fabs(p.y - w.y) < 0.01f;
    EXPECT_TRUE(found) << w.x << "," << w.y;
  }
  // The arc ends where the arrowhead sits.
  const ImVec2 end = replay[0].points.back();
  // With y growing downwards, 3π/2 is the top of the circle, and the arc stops 1.1 rad before it.
  // That is about (-51.69, -26.31), the middle of the arrowhead's base.
  EXPECT_NEAR(end.x, 58 * std::cos(3 * PI / 2 - 1.1f), 1e-3f);
  EXPECT_NEAR(end.y, 58 * std::sin(3 * PI / 2 - 1.1f), 1e-3f);

  const auto pause = draw(IconKind::Pause, r);
  expect_rect(pause[0].rect, Rect{ImVec2(-38, -57.5f), ImVec2(-14, 57.5f)});
  EXPECT_EQ(pause[0].radius, 2.0f);
  const auto pp = draw(IconKind::PlayPause, r);
  expect_rect(pp[2].rect, Rect{ImVec2(52, -50), ImVec2(68, 50)});
  EXPECT_EQ(pp[2].radius, 1.0f);

  const auto gear = draw(IconKind::Settings, r);
  EXPECT_FLOAT_EQ(gear.back().radius, 58.0f);
  // Shape 0 is the ring polyline, so the spokes start at index 1 and index 3 is the third one. It
  // runs from 50 to 74 px below the centre.
  EXPECT_NEAR(gear[3].points[0].x, 50 * std::cos(PI / 2), 1e-3f);  // third spoke, straight down
  EXPECT_NEAR(gear[3].points[1].y, 74.0f, 1e-3f);
}

TEST(Icons, SendNotchInThePanelColourOfTheTheme) {
  const Rect r{ImVec2(0, 0), ImVec2(40, 40)};
  // The theme must be set before draw(), because the notch colour is looked up while painting.
  THEME_INDEX = 2;  // Ocean
  auto got = draw(IconKind::Send, r);
  EXPECT_EQ(got[0].color, INK);
  EXPECT_EQ(got[1].color, Color::rgb(0x14202C));
  THEME_INDEX = 9;  // Tide: translucent panel
  got = draw(IconKind::Send, r);
  // Tide's panel 0x0C2032 is (12, 32, 50). Times 0.72 and rounded it gives (9, 23, 36), and 255
  // becomes an alpha of 184.
  EXPECT_EQ(got[1].color, Color::premul(9, 23, 36, 184));
  // Later tests in the same process would otherwise start in Tide.
  THEME_INDEX = 0;
}

TEST(Icons, UnknownValueDrawsNothing) {
  // ICON_COUNT is one past the last icon, so this is the nearest value without a drawing.
  EXPECT_TRUE(draw(static_cast<IconKind>(ICON_COUNT), Rect{ImVec2(0, 0), ImVec2(20, 20)}).empty());
}

}  // namespace
}  // namespace lorvey
