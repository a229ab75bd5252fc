#include "look/direction_pad.h"

#include <gtest/gtest.h>

#include <string>

#include "look/theme.h"
#include "look/widgets.h"
#include "platform/ui/headless.h"

namespace lorvey {
namespace {

using ui::DrawnShape;
using ui::ShapeSource;

TEST(DpadKeyAt, CentreWedgesDiagonalsRadiiAndDeadCorners) {
  // Pad centred at (100, 100) with R = 100, so the "OK" disc has r = 40.
  const ImVec2 c(100, 100);
  struct Row {
    ImVec2 p;
    std::optional<std::string_view> key;
  };
  const Row rows[] = {
      {{100, 100}, "Select"}, {{139, 100}, "Select"}, {{140, 100}, "Select"},  // d = r is OK
      {{141, 100}, "Right"},  {{59, 100}, "Left"},    {{100, 141}, "Down"},
      {{100, 59}, "Up"},      {{200, 100}, "Right"},  {{100, 0}, "Up"},  // d = R
      {{200.5f, 100}, {}},    {{100, 200.5f}, {}},                       // just beyond R
      {{150, 150}, "Down"},   {{50, 150}, "Down"},                       // diagonals below
      {{150, 50}, "Up"},      {{50, 50}, "Up"},                          // and above
      {{160, 151}, "Right"},  {{151, 160}, "Down"},                      // just off them
      {{195, 195}, {}},       {{5, 5}, {}},           {{5, 195}, {}},    // dead corners
  };
  for (const Row& row : rows) EXPECT_EQ(dpad_key_at(row.p, c, 100), row.key) << row.p.x << "," << row.p.y;
}

class Pad : public ::testing::Test {
 protected:
  void SetUp() override {
    THEME_INDEX = 1;
    BUTTON_ANIMATIONS = true;
    h.move_mouse(ImVec2(-100, -100));
    h.set_ui([this] {
      ImGui::SetCursorScreenPos(ImVec2(50, 50));
      const DpadKeys k = draw_dpad(200, flash);
      if (k.clicked) clicked.push_back(std::string(*k.clicked));
      held = k.held ? std::string(*k.held) : std::string();
    });
    h.step();
  }
  void TearDown() override {
    THEME_INDEX = 0;
    BUTTON_ANIMATIONS = true;
  }
  std::vector<DrawnShape> frame() {
    ui::PaintRecorder rec;
    {
      ui::ScopedPaintRecording scope(rec);
      h.step();
    }
    return rec.shapes;
  }
  static int count(const std::vector<DrawnShape>& s, ShapeSource source) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [&](const DrawnShape& d) { return d.source == source; }));
  }

  ui::HeadlessHarness h;
  std::optional<std::string_view> flash;
  std::vector<std::string> clicked;
  std::string held;
};

TEST_F(Pad, EachAreaClicksItsKeyAndHoldsItWhileDown) {
  for (const char* key : {"Right", "Down", "Left", "Up", "Select"}) {
    clicked.clear();
    const std::string name = std::string("dpad ") + key;
    h.move_mouse(h.probe().find(name)->rect.center());
    h.step();
    h.mouse_down();
    h.step();
    EXPECT_EQ(held, key);
    EXPECT_TRUE(clicked.empty());  // nothing until the click completes
    h.mouse_up();
    h.step();
    EXPECT_EQ(clicked, std::vector<std::string>{key});
    EXPECT_EQ(held, "");
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  }
}

TEST_F(Pad, ACornerClickHitsNothingAndDrawsNoRipple) {
  const ui::Rect pad = h.probe().find("dpad")->rect;
  h.move_mouse(ImVec2(pad.min.x + 4, pad.max.y - 4));
  h.step();
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  h.mouse_down();
  h.step();
  EXPECT_EQ(held, "");
  h.mouse_up();
  auto s = frame();
  EXPECT_TRUE(clicked.empty());
  EXPECT_EQ(count(s, ShapeSource::StrokeRect), 0);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);

  // A rim click, by contrast, starts a ring around the whole pad.
  h.move_mouse(h.probe().find("dpad Up")->rect.center());
  h.step();
  h.mouse_down();
  h.step();
  h.mouse_up();
  s = frame();
  ASSERT_EQ(count(s, ShapeSource::StrokeRect), 1);
  for (const DrawnShape& d : s) {
    if (d.source == ShapeSource::StrokeRect) {
      // Radius R + 9·e at e = 0, recorded on the centre line of its
      // 3 px stroke that lies outside.
      EXPECT_FLOAT_EQ(d.radius, 100 + 1.5f);
    }
  }
}

TEST_F(Pad, SlidingWhileHeldMovesTheHeldKeyAndLeavingDropsIt) {
  h.move_mouse(h.probe().find("dpad Up")->rect.center());
  h.step();
  h.mouse_down();
  h.step();
  EXPECT_EQ(held, "Up");
  h.move_mouse(h.probe().find("dpad Left")->rect.center());
  h.step();
  EXPECT_EQ(held, "Left");
  h.move_mouse(ImVec2(400, 400));  // off the pad, button still down
  h.step();
  EXPECT_EQ(held, "");
  h.mouse_up();
  h.step();
  EXPECT_TRUE(clicked.empty());
}

TEST_F(Pad, AKeyboardSelectShowsTheOkDiscPressed) {
  const Palette p = current_palette();
  // r = 40: the disc is r − 4 at rest and 2 px smaller when pressed.
  auto ok_disc = [](const std::vector<DrawnShape>& s) {
    std::vector<DrawnShape> discs;
    for (const DrawnShape& d : s)
      if (d.source == ShapeSource::FillCircle && d.center.x == 150 && d.center.y == 150) discs.push_back(d);
    return discs.back();  // drawn last of the circles at the centre
  };
  DrawnShape disc = ok_disc(frame());
  EXPECT_FLOAT_EQ(disc.radius, 36);
  EXPECT_EQ(disc.color, p.button);

  flash = "Select";
  frame();
  h.advance(0.1);  // the press fade's full length
  disc = ok_disc(frame());
  EXPECT_FLOAT_EQ(disc.radius, 34);
  EXPECT_EQ(disc.color, p.accent);

  BUTTON_ANIMATIONS = false;  // no shrinking without animations
  disc = ok_disc(frame());
  EXPECT_FLOAT_EQ(disc.radius, 36);
  EXPECT_EQ(disc.color, p.accent);
}

}  // namespace
}  // namespace lorvey
