/*
 * Steps small UIs through headless frames and compares the shapes they paint with exact colours,
 * rectangles and radii. A test installs a UI callback, frame() runs it once under a paint
 * recorder, and of() and body() pick shapes from the result by source and paint order. Time moves
 * through advance(), so an input needs one frame to be seen before the clock moves and another to
 * show the result. The theme and animation switches are globals, set before and put back after
 * each test.
 */
#include "look/widgets.h"

#include <gtest/gtest.h>

#include "look/theme.h"
#include "platform/ui/headless.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::DrawnShape;
using ui::Rect;
using ui::ShapeSource;

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    THEME_INDEX = 1;  // Violet: dark, white content on its accent
    BUTTON_ANIMATIONS = true;
    // Read once, after the theme is set, so a test that changes THEME_INDEX later can't compare
    // against it.
    palette = current_palette();
    h.move_mouse(ImVec2(-100, -100));
  }
  void TearDown() override {
    THEME_INDEX = 0;
    BUTTON_ANIMATIONS = true;
  }

  // One frame; returns what our widgets painted in it.
  std::vector<DrawnShape> frame() {
    ui::PaintRecorder rec;
    {
      ui::ScopedPaintRecording scope(rec);
      h.step();
    }
    return rec.shapes;
  }
  // Keeps paint order, which the callers rely on when they ask for at(0), at(1) or back().
  static std::vector<DrawnShape> of(const std::vector<DrawnShape>& s, ShapeSource source) {
    std::vector<DrawnShape> out;
    for (const DrawnShape& d : s)
      if (d.source == source) out.push_back(d);
    return out;
  }
  // The shadow and the body are the first two rectangles of a pill.
  static DrawnShape body(const std::vector<DrawnShape>& s) { return of(s, ShapeSource::FillRect).at(1); }

  void show_button(bool selected = false, std::optional<Color> icon = std::nullopt) {
    // The arguments are captured by value, so a new look needs a new call. Each frame overwrites
    // last, while clicks adds up over the whole test.
    h.set_ui([this, selected, icon] {
      last = icon_button(100, 40, IconKind::Play, 0, selected, icon);
      clicks += last.clicked;
    });
  }

  ui::HeadlessHarness h;
  Palette palette;
  WidgetResponse last;
  int clicks = 0;
};

TEST_F(Widgets, HoverFadesIn150msEasedOut) {
  show_button();
  auto s = frame();
  EXPECT_EQ(body(s).color, palette.button);
  EXPECT_EQ(of(s, ShapeSource::FillRect).at(0).color, Color::premul(0, 0, 0, 70));  // dark shadow
  EXPECT_EQ(of(s, ShapeSource::FillRect).at(0).rect, last.rect.translated(0, 2));
  EXPECT_EQ(of(s, ShapeSource::FillRect).at(0).radius, 20.0f);
  // Drops the requests made so far, so the count below belongs to the fade.
  h.repaint().clear();

  h.move_mouse(last.rect.center());
  frame();  // the hover is seen; the fade starts from here
  EXPECT_TRUE(last.hovered);
  h.advance(0.075);
  s = frame();
  // Halfway in time: 1 + (0.5 − 1)³ = 0.875 of the way.
  EXPECT_EQ(body(s).color, ui::mix(palette.button, palette.button_hover, 0.875f));
  EXPECT_GT(h.repaint().immediate(), 0);  // frames while it moves
  h.advance(0.075);
  s = frame();
  EXPECT_EQ(body(s).color, palette.button_hover);

  h.repaint().clear();
  h.advance(1.0);
  frame();
  EXPECT_EQ(h.repaint().total(), 0);  // at rest nothing asks for frames
}

TEST_F(Widgets, PressPushesTheBodyInOver100ms) {
  show_button();
  h.move_mouse(ImVec2(58, 28));
  h.step(2);
  // The fade must have ended before the press, or the mix below would start from a colour short of
  // button_hover.
  h.advance(1.0);
  h.step();  // hover fade done
  h.mouse_down();
  frame();
  EXPECT_TRUE(last.held);
  h.advance(0.05);
  auto s = frame();
  const float p = 0.875f;
  const DrawnShape b = body(s);
  EXPECT_EQ(b.color, ui::mix(palette.button_hover, palette.accent, p));
  // 1.5 × 0.875 = 1.3125: each side shrinks by that and the whole moves down by as much, so the
  // top edge drops 2.625 while the bottom edge stays where it was.
  EXPECT_EQ(b.rect, last.rect.expanded(-1.5f * p).translated(0, 1.5f * p));
  // The content moves toward the contrast colour with it.
  EXPECT_EQ(of(s, ShapeSource::ConvexFill).back().color, ui::mix(palette.text, Color::white(), p));
  h.advance(0.05);
  s = frame();
  EXPECT_EQ(body(s).color, palette.accent);
  EXPECT_EQ(of(s, ShapeSource::ConvexFill).back().color, Color::white());
}

TEST_F(Widgets, ClickRippleGrowsAndFadesIn450ms) {
  show_button();
  ASSERT_TRUE(h.click("Play"));
  EXPECT_EQ(clicks, 1);
  // The release frame starts the ripple at the button's edge.
  auto ring = [&](const std::vector<DrawnShape>& s) { return of(s, ShapeSource::StrokeRect); };
  // Half of 0.45 s gives e = 0.875, so the width is 0.5 + 2.5 × 0.125 = 0.8125 and the accent is
  // scaled by 0.09375.
  h.advance(0.225);
  auto s = frame();
  ASSERT_EQ(ring(s).size(), 1u);
  const float e = 0.875f, width = 0.5f + 2.5f * (1 - e);
  const DrawnShape r = ring(s)[0];
  EXPECT_FLOAT_EQ(r.width, width);
  EXPECT_EQ(r.color, ui::scaled(palette.accent, 0.75f * (1 - e)));
  // The outline lies outside the grown rectangle.
  const Rect grown = last.rect.expanded(9 * e + width / 2);
  EXPECT_NEAR(r.rect.min.x, grown.min.x, 1e-4f);
  EXPECT_NEAR(r.rect.max.y, grown.max.y, 1e-4f);
  // round(20 + 7.875) along the outline's centre, within the pill's limit
  EXPECT_FLOAT_EQ(r.radius, std::min(28.0f + width / 2, r.rect.height() / 2));

  // Near its end: 9 px out, corner radius 29.
  h.advance(0.224);
  s = frame();
  ASSERT_EQ(ring(s).size(), 1u);
  EXPECT_NEAR(ring(s)[0].radius, 29.0f + 0.25f, 1e-3f);
  h.advance(0.001);
  EXPECT_TRUE(ring(frame()).empty());

  // A second click within the 0.45 s restarts it from the edge.
  h.click("Play");
  h.advance(0.3);
  h.click("Play");
  // No time passes after the click, so e is 0 and the width is the full 0.5 + 2.5. Without a
  // restart the ring, 0.3 s old, would be thinner.
  s = frame();
  ASSERT_EQ(ring(s).size(), 1u);
  EXPECT_FLOAT_EQ(ring(s)[0].width, 3.0f);
  EXPECT_EQ(clicks, 3);
}

TEST_F(Widgets, WithAnimationsOffEverythingJumpsAndNothingRipples) {
  BUTTON_ANIMATIONS = false;
  show_button();
  frame();
  h.move_mouse(last.rect.center());
  auto s = frame();
  EXPECT_EQ(body(s).color, palette.button_hover);  // at once
  h.mouse_down();
  s = frame();
  EXPECT_EQ(body(s).color, palette.accent);
  EXPECT_EQ(body(s).rect, last.rect);  // no press-in
  h.mouse_up();
  s = frame();
  EXPECT_TRUE(last.clicked);
  EXPECT_TRUE(of(s, ShapeSource::StrokeRect).empty());
  h.advance(0.1);
  EXPECT_TRUE(of(frame(), ShapeSource::StrokeRect).empty());
  // No clear() comes before this, so the hover, press and click above are covered too.
  EXPECT_EQ(h.repaint().total(), 0);
  EXPECT_FALSE(ripple_progress(last.id, true).has_value());
}

TEST_F(Widgets, SelectedShowsAccentAndContrastIgnoringTheIconColour) {
  const Color red = Color::rgb(0xFF0000);
  show_button(true, red);
  auto s = frame();
  EXPECT_EQ(body(s).color, palette.accent);
  EXPECT_EQ(of(s, ShapeSource::ConvexFill).back().color, Color::white());

  show_button(false, red);
  // The first frame after the switch starts the fade back, so it takes the second advance to bring
  // it to its end.
  h.advance(1.0);
  s = frame();
  h.advance(1.0);
  s = frame();
  EXPECT_EQ(body(s).color, palette.button);
  EXPECT_EQ(of(s, ShapeSource::ConvexFill).back().color, red);

  // A light theme's accent takes black content.
  THEME_INDEX = 9;  // Tide: #3FB5E8 is just bright enough
  show_button(true);
  // This frame starts the change and the one after the advance shows it finished.
  frame();
  h.advance(1.0);
  EXPECT_EQ(of(frame(), ShapeSource::ConvexFill).back().color, Color::black());
}

// Half the height, with halves rounded up and a cap of 255: 1000 would otherwise give 500.
TEST_F(Widgets, PillRadius) {
  EXPECT_EQ(pill_radius(40), 20.0f);
  EXPECT_EQ(pill_radius(41), 21.0f);  // 20.5 goes up
  EXPECT_EQ(pill_radius(0), 0.0f);
  EXPECT_EQ(pill_radius(1000), 255.0f);
}

TEST_F(Widgets, SwitchFlipsOnClickAndSlidesItsKnob) {
  bool on = false;
  WidgetResponse sw;
  int changes = 0;
  h.set_ui([&] {
    sw = toggle_switch(on);
    changes += sw.changed;
  });
  auto knob = [](const std::vector<DrawnShape>& s) { return of(s, ShapeSource::FillCircle).at(1); };
  auto s = frame();
  EXPECT_EQ(sw.rect.width(), 44.0f);
  EXPECT_EQ(sw.rect.height(), 24.0f);
  EXPECT_FLOAT_EQ(knob(s).center.x, sw.rect.min.x + 12);
  EXPECT_FLOAT_EQ(knob(s).radius, 9.0f);
  EXPECT_EQ(knob(s).color, Color::white());
  EXPECT_EQ(of(s, ShapeSource::FillCircle).at(0).color, Color::premul(0, 0, 0, 60));
  EXPECT_EQ(of(s, ShapeSource::FillRect).at(0).color, palette.button_hover);

  ASSERT_TRUE(h.click("switch"));
  EXPECT_TRUE(on);
  EXPECT_EQ(changes, 1);
  // Half of the 0.18 s slide. The knob travels 44 − 12 − 12 = 20 px, so it stands at 12 + 17.5 =
  // 29.5 from the left edge.
  h.advance(0.09);
  s = frame();
  EXPECT_NEAR(knob(s).center.x, sw.rect.min.x + 12 + 0.875f * 20, 1e-3f);
  EXPECT_FLOAT_EQ(knob(s).radius, 10.0f);  // hovered
  h.advance(0.09);
  s = frame();
  EXPECT_FLOAT_EQ(knob(s).center.x, sw.rect.max.x - 12);
  EXPECT_EQ(of(s, ShapeSource::FillRect).at(0).color, palette.accent);

  h.click("switch");
  EXPECT_FALSE(on);
  EXPECT_EQ(changes, 2);
}

TEST_F(Widgets, SameLabelTwiceAreTwoWidgets) {
  WidgetResponse first, second;
  int first_clicks = 0, second_clicks = 0;
  h.set_ui([&] {
    first = text_button(80, 32, "OK", false);
    second = text_button(80, 32, "OK", false);
    first_clicks += first.clicked;
    second_clicks += second.clicked;
  });
  h.step();
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(h.probe().count("OK"), 2);
  // The index counts from 0 in drawing order, so 1 is the second button.
  ASSERT_TRUE(h.click("OK", 1));
  EXPECT_EQ(first_clicks, 0);
  EXPECT_EQ(second_clicks, 1);
  ASSERT_TRUE(h.click("OK", 0));
  EXPECT_EQ(first_clicks, 1);
  EXPECT_EQ(second_clicks, 1);
  // Ids stay put from frame to frame, so fades belong to one widget.
  const ImGuiID id = first.id;
  h.step();
  EXPECT_EQ(first.id, id);
}

TEST_F(Widgets, MenuButtonAndDisabledRegion) {
  bool disabled = false;
  WidgetResponse menu;
  int clicks_seen = 0;
  h.set_ui([&] {
    // BeginDisabled needs its EndDisabled even when the flag is false, so both calls run in each
    // frame.
    ImGui::BeginDisabled(disabled);
    menu = menu_button(120, 32, "Input");
    ImGui::EndDisabled();
    clicks_seen += menu.clicked;
  });
  auto s = frame();
  // The chevron points down, right of the text, in the content colour.
  const auto chevron = of(s, ShapeSource::Polyline);
  ASSERT_EQ(chevron.size(), 1u);
  EXPECT_GT(chevron[0].points[1].y, chevron[0].points[0].y);
  EXPECT_EQ(chevron[0].color, palette.text);
  ASSERT_TRUE(h.click("Input"));
  EXPECT_EQ(clicks_seen, 1);

  disabled = true;
  // click() still finds the label and returns true; the disabled region keeps the widget from
  // reporting clicked.
  ASSERT_TRUE(h.click("Input"));
  EXPECT_EQ(clicks_seen, 1);
}

TEST_F(Widgets, SwatchRingWhileSelected) {
  bool selected = false;
  h.set_ui([&] { theme_swatch(palette.button, palette.accent, selected); });
  auto s = frame();
  auto discs = of(s, ShapeSource::FillCircle);
  ASSERT_EQ(discs.size(), 2u);
  EXPECT_FLOAT_EQ(discs[0].radius, 13.0f);
  EXPECT_EQ(discs[0].color, palette.accent);
  EXPECT_FLOAT_EQ(discs[1].radius, 0.45f * 13);
  EXPECT_EQ(discs[1].color, palette.button);
  EXPECT_TRUE(of(s, ShapeSource::StrokeCircle).empty());
  selected = true;
  // The change starts in the frame that first sees the selection; 0.2 s later the ring stands at
  // 16, 3 px outside the disc.
  frame();
  h.advance(0.2);
  s = frame();
  const auto ring = of(s, ShapeSource::StrokeCircle);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_FLOAT_EQ(ring[0].radius, 16.0f);
  EXPECT_EQ(ring[0].color, palette.text);
}

}  // namespace
}  // namespace lorvey
