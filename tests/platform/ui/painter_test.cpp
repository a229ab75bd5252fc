/*
 * Checks the painter mostly through a recorder that keeps each shape as data, so geometry can be
 * compared without reading pixels. Painter::recording works without an ImGui frame; tests that
 * need style alpha, a window or its draw list run inside the harness. Points use screen axes with
 * y downwards, so a positive signed_area2 means clockwise as seen. Colours stay premultiplied
 * until they are converted to straight alpha for ImGui.
 */
#include "platform/ui/painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/ui/headless.h"

namespace lorvey::ui {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

TEST(PainterColour, QuantiseMixAndScale) {
  EXPECT_EQ(quantise(-3.0f), 0);
  EXPECT_EQ(quantise(254.4f), 254);
  EXPECT_EQ(quantise(254.5f), 255);
  EXPECT_EQ(quantise(1e9f), 255);
  // NaN fails every comparison, so a plain clamp could pass it on to an integer conversion that is
  // undefined for it.
  EXPECT_EQ(quantise(std::nanf("")), 0);
  // Halfway between two table colours, alpha included.
  EXPECT_EQ(mix(Color::rgb(0x4FD9A6), Color::rgb(0x58B6F5), 0.5f), Color::rgb(0x54C8CE));
  // Alpha is scaled along with the colour, as premultiplied values need: 16 x 0.72 = 11.52 rounds
  // to 12, and 255 x 0.72 = 183.6 to 184.
  EXPECT_EQ(scaled(Color::rgb(0x10201F), 0.72f), Color::premul(12, 23, 22, 184));
}

TEST(PainterColour, PremultipliedBecomesStraightAlpha) {
  // Straight colour is channel x 255 / alpha, rounded: 12 x 255 / 184 = 16.6 gives 17. At alpha 0
  // there is no colour to recover and the result is 0, with no division by zero.
  struct Case {
    Color in;
    ImU32 out;
  } cases[] = {
      {Color::rgb(0x336699), IM_COL32(0x33, 0x66, 0x99, 255)},
      {Color::premul(12, 23, 22, 184), IM_COL32(17, 32, 30, 184)},
      {Color::premul(0, 0, 0, 0), 0},
      {Color::premul(255, 255, 255, 128), IM_COL32(255, 255, 255, 128)},
      // Malformed (colour above alpha) saturates instead of wrapping.
      {Color::premul(200, 0, 0, 100), IM_COL32(255, 0, 0, 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(to_straight_u32(c.in), c.out);
}

TEST(PainterColour, StyleAlphaDimsDisabledPainting) {
  HeadlessHarness h;
  ImU32 normal = 0, dimmed = 0;
  h.frame([&] {
    normal = to_imgui(Color::rgb(0xFFFFFF));
    ImGui::BeginDisabled();
    dimmed = to_imgui(Color::rgb(0xFFFFFF));
    ImGui::EndDisabled();
  });
  EXPECT_EQ(normal >> IM_COL32_A_SHIFT, 255u);
  EXPECT_LT(dimmed >> IM_COL32_A_SHIFT, 255u);
  // The low 24 bits hold the colour. With straight alpha, dimming may change the alpha byte alone.
  EXPECT_EQ(dimmed & 0xFFFFFFu, 0xFFFFFFu);
}

TEST(Painter, ConvexFillsComeOutClockwiseOnScreen) {
  PaintRecorder rec;
  Painter p = Painter::recording(rec);
  const ImVec2 clockwise[] = {{0, 0}, {10, 0}, {10, 10}};
  const ImVec2 counter[] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const ImVec2 closed_again[] = {{0, 0}, {0, 10}, {10, 10}, {0, 0}};
  p.fill_convex(clockwise, Color::white());
  p.fill_convex(counter, Color::white());
  p.fill_convex(closed_again, Color::white());
  ASSERT_EQ(rec.shapes.size(), 3u);
  for (const DrawnShape& s : rec.shapes) {
    EXPECT_EQ(s.kind, ShapeKind::ConvexFill);
    // ImGui's anti-aliased edge depends on the winding and falls inside the shape when the points
    // run counter-clockwise.
    EXPECT_GT(signed_area2(s.points), 0);
  }
  EXPECT_EQ(rec.shapes[0].points[1].x, 10);  // already clockwise: untouched
  EXPECT_EQ(rec.shapes[1].points.size(), 4u);
  EXPECT_EQ(rec.shapes[2].points.size(), 3u);  // the repeated first point is dropped
}

TEST(Painter, RoundedRectangleKeepsPillRadius) {
  PaintRecorder rec;
  Painter p = Painter::recording(rec);
  const Rect r{{10, 20}, {110, 60}};  // 100 x 40
  p.fill_rect(r, 20, Color::white());
  p.fill_rect(r, 255, Color::white());  // limited to half the height
  p.fill_rect(r, 0, Color::white());
  ASSERT_EQ(rec.shapes.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const DrawnShape& s = rec.shapes[i];
    EXPECT_FLOAT_EQ(s.radius, 20);
    EXPECT_GT(signed_area2(s.points), 0);
    // A full half circle at each end: the path touches the left edge at the
    // middle height (ImGui's own rounding would stop a pixel short).
    float min_x = 1e9f, y_at_min = 0;
    for (ImVec2 q : s.points)
      if (q.x < min_x) min_x = q.x, y_at_min = q.y;
    EXPECT_NEAR(min_x, 10, 1e-3);
    EXPECT_NEAR(y_at_min, 40, 1e-3);
    for (ImVec2 q : s.points) {
      EXPECT_GE(q.x, 10 - 1e-3);
      EXPECT_LE(q.x, 110 + 1e-3);
    }
  }
  // Without a radius the path is just the four corners, with no arc points.
  EXPECT_EQ(rec.shapes[2].points.size(), 4u);
}

TEST(Painter, OutlineAlignmentMovesThePath) {
  PaintRecorder rec;
  Painter p = Painter::recording(rec);
  const Rect r{{0, 0}, {40, 40}};
  // A stroke is centred on its path, so alignment shifts the path by half the width. Outside, 3 /
  // 2 = 1.5 turns 0..40 into -1.5..41.5 and the radius 20 into 21.5, which keeps the corners
  // concentric; inside takes the same 1.5 away. The circle goes from 10 to 11.
  p.stroke_rect(r, 20, 3, Color::white(), StrokeAlign::Outside);
  p.stroke_rect(r, 20, 3, Color::white(), StrokeAlign::Inside);
  p.stroke_circle({0, 0}, 10, 2, Color::white(), StrokeAlign::Outside);
  ASSERT_EQ(rec.shapes.size(), 3u);
  EXPECT_EQ(rec.shapes[0].rect, (Rect{{-1.5f, -1.5f}, {41.5f, 41.5f}}));
  EXPECT_FLOAT_EQ(rec.shapes[0].radius, 21.5f);
  EXPECT_EQ(rec.shapes[1].rect, (Rect{{1.5f, 1.5f}, {38.5f, 38.5f}}));
  EXPECT_FLOAT_EQ(rec.shapes[1].radius, 18.5f);
  EXPECT_FLOAT_EQ(rec.shapes[2].radius, 11);
  EXPECT_TRUE(rec.shapes[0].closed);
  EXPECT_FLOAT_EQ(rec.shapes[0].width, 3);
}

TEST(Painter, ArcAndCircleSegmentCounts) {
  // This full circle is about 226 long, so its segments are just under 2 each. The quarter turn
  // below is only about 3 long and still gets 8.
  EXPECT_EQ(arc_segments(36, 0, 2 * kPi), 114);
  EXPECT_EQ(arc_segments(2, 0, kPi / 2), 8);
  auto pts = arc_path({0, 0}, 1, 0.3f, 2.0f, 8);
  // An open path needs one point more than it has segments, and the last one lies on the end
  // angle.
  ASSERT_EQ(pts.size(), 9u);
  EXPECT_FLOAT_EQ(pts.back().x, std::cos(2.0f));

  PaintRecorder rec;
  Painter p = Painter::recording(rec);
  p.fill_circle({50, 50}, 36, Color::white());
  p.arc({0, 0}, 36, 0, 2 * kPi, 2, Color::white());
  ASSERT_EQ(rec.shapes.size(), 2u);
  EXPECT_EQ(rec.shapes[0].segments(), 114);  // closed: one edge per point
  EXPECT_GT(signed_area2(rec.shapes[0].points), 0);
  // The arc stays open even over a full turn, so its end repeats the start: 115 points where the
  // filled circle has 114.
  EXPECT_EQ(rec.shapes[1].points.size(), 115u);
  EXPECT_EQ(rec.shapes[1].segments(), 114);
}

TEST(Painter, MeshesRejectBadIndexesAndBlendPremultiplied) {
  HeadlessHarness h;
  PaintRecorder rec;
  int callbacks = 0;
  h.frame([&] {
    // Paints into the window's real draw list as well, because the blend callbacks counted below
    // exist only there.
    Painter p(ImGui::GetWindowDrawList(), &rec);
    const MeshVertex v[3] = {
        {{0, 0}, Color::rgb(0xFF0000)}, {{10, 0}, Color::transparent()}, {{0, 10}, Color::premul(0, 0, 128, 128)}};
    // Index 3 is one past the last of three vertices. The whole mesh is refused and not even
    // recorded, so two shapes remain below.
    const std::uint32_t bad[3] = {0, 1, 3};
    const std::uint32_t good[3] = {0, 1, 2};
    p.mesh(v, bad);
    p.mesh(v, good);
    p.gradient_vertical(Rect{{0, 0}, {10, 10}}, Color::white(), Color::transparent());
    for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer) callbacks += cmd.UserCallback != nullptr;
  });
  ASSERT_EQ(rec.shapes.size(), 2u);
  EXPECT_EQ(rec.shapes[0].source, ShapeSource::Mesh);
  EXPECT_EQ(rec.shapes[1].source, ShapeSource::GradientRect);
  EXPECT_EQ(rec.shapes[1].vertices[2].color, Color::transparent());
  EXPECT_GE(callbacks, 3);  // blend switch before each mesh, reset after
}

TEST(Painter, ClipStackIntersects) {
  PaintRecorder rec;
  Painter p = Painter::recording(rec);
  p.push_clip(Rect{{0, 0}, {100, 100}});
  p.push_clip(Rect{{50, 50}, {200, 200}});
  EXPECT_EQ(p.clip_rect(), (Rect{{50, 50}, {100, 100}}));
  p.pop_clip();
  p.pop_clip();
  p.pop_clip();  // unbalanced: ignored
  // Clip changes are recorded like shapes: two pushes and two pops make four, so the third pop
  // left no trace.
  ASSERT_EQ(rec.shapes.size(), 4u);
  EXPECT_EQ(rec.shapes[1].kind, ShapeKind::PushClip);
  EXPECT_EQ(rec.shapes[3].kind, ShapeKind::PopClip);
}

TEST(Painter, ScopedRecordingSeesPaintersMadeElsewhere) {
  HeadlessHarness h;
  PaintRecorder rec;
  h.frame([&] {
    ScopedPaintRecording scope(rec);
    // This painter is not handed the recorder; it finds it through the scope, which must still be
    // alive at this point.
    Painter::window().line({0, 0}, {5, 5}, 2, Color::white());
  });
  ASSERT_EQ(rec.shapes.size(), 1u);
  EXPECT_EQ(rec.shapes[0].source, ShapeSource::Line);
  EXPECT_FLOAT_EQ(rec.shapes[0].width, 2);
}

}  // namespace
}  // namespace lorvey::ui
