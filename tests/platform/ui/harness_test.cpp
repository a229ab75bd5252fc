/*
 * Drives small ImGui screens without a real window, first to check the harness itself and then to
 * measure the layout helpers. A body given to set_ui runs again for steps and simulated input,
 * while frame runs the body it is handed. Bodies draw a widget and report it to the probe by name;
 * the test then uses that name to click the widget or read its rectangle. Time is moved by
 * advance, so fades can be checked at chosen moments.
 */
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "platform/ui/layout.h"

namespace lorvey::ui {
namespace {

bool probed_button(const char* label, ImVec2 size = ImVec2(0, 0)) {
  bool clicked = ImGui::Button(label, size);
  // Has to follow the button directly: the probe takes ImGui's last item, so a widget in between
  // would be filed under this label.
  probe_last_item(label);
  return clicked;
}

TEST(Harness, ClicksAPlainButtonByName) {
  HeadlessHarness h;
  int connects = 0, others = 0;
  h.set_ui([&] {
    if (probed_button("Connect")) ++connects;
    if (probed_button("Search again")) ++others;
  });
  ASSERT_TRUE(h.click("Connect"));
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(others, 0);
  EXPECT_FALSE(h.click("Missing"));
  // Three frames without input: a press that stayed down or was replayed would raise the count
  // again.
  h.step(3);
  EXPECT_EQ(connects, 1);  // one click, one response
}

TEST(Harness, SameLabelsWithTheirOwnIdsBothWork) {
  HeadlessHarness h;
  int clicks[2] = {0, 0};
  h.set_ui([&] {
    for (int i = 0; i < 2; ++i) {
      // Both buttons share a label, which alone would give them one ImGui id. The pushed index
      // separates the ids, while the probe files both under the same name and tells them apart by
      // order.
      ImGui::PushID(i);
      if (probed_button("Open")) ++clicks[i];
      ImGui::PopID();
    }
  });
  h.step();
  ASSERT_EQ(h.probe().count("Open"), 2);
  EXPECT_NE(h.probe().find("Open", 0)->id, h.probe().find("Open", 1)->id);
  ASSERT_TRUE(h.click("Open", 1));
  EXPECT_EQ(clicks[0], 0);
  EXPECT_EQ(clicks[1], 1);
  ASSERT_TRUE(h.click("Open", 0));
  EXPECT_EQ(clicks[0], 1);
  EXPECT_EQ(clicks[1], 1);
}

TEST(Harness, KeysAndTextReachImGui) {
  HeadlessHarness h;
  bool enter = false;
  std::string typed;
  char buf[64] = "";
  h.set_ui([&] {
    if (ImGui::IsKeyPressed(GLFW_KEY_H)) enter = true;
    ImGui::InputText("##box", buf, sizeof buf);
    probe_last_item("box");
    typed = buf;
  });
  h.press_key(GLFW_KEY_H);
  EXPECT_TRUE(enter);
  // The box accepts text once it has the focus, which this click gives it.
  ASSERT_TRUE(h.click("box"));
  // The quotes and the star are outside ASCII: 11 characters make 17 bytes of UTF-8, well within
  // the 64 of buf.
  h.type_text("Roku “TV” ★");
  h.step(2);
  EXPECT_EQ(typed, "Roku “TV” ★");
}

TEST(Harness, FakeClockDrivesAnimationsAndRecordsFrameRequests) {
  HeadlessHarness h;
  float value = -1;
  bool hovered = false;
  h.set_ui([&] {
    ImGui::Button("Hover me");
    probe_last_item("Hover me");
    hovered = ImGui::IsItemHovered();
    value = animations().animate_bool(ImGui::GetID("Hover me"), hovered, 0.15f);
  });
  // Lets the fade see the button unhovered first. An id first seen with its target already on
  // would start at 1 and never move.
  h.step();
  EXPECT_EQ(value, 0);
  h.repaint().clear();
  ASSERT_TRUE(h.hover("Hover me"));
  EXPECT_TRUE(hovered);
  EXPECT_GE(h.repaint().immediate(), 1);
  h.advance(0.075);
  h.step();
  EXPECT_NEAR(value, 0.875f, 1e-4);
  // 0.075 + 0.2 seconds is past the 0.15 of the fade, so the value stops at exactly 1.
  h.advance(0.2);
  h.step();
  EXPECT_EQ(value, 1);
  h.repaint().clear();
  h.step();
  EXPECT_EQ(h.repaint().total(), 0);
}

// Layout helpers, seen through the probe.
TEST(Layout, CenteredRowCentresItemsVertically) {
  HeadlessHarness h;
  h.frame([&] {
    CenteredRow row(40);
    // next takes the item's height and centres it in the row: 20 high in a row of 40 starts 10
    // down, 40 high starts at the top.
    row.next(20);
    ImGui::Button("a", ImVec2(50, 20));
    probe_last_item("a");
    row.next(40);
    ImGui::Button("b", ImVec2(30, 40));
    probe_last_item("b");
  });
  Rect a = h.probe().find("a")->rect, b = h.probe().find("b")->rect;
  EXPECT_FLOAT_EQ(a.center().y, b.center().y);
  EXPECT_FLOAT_EQ(b.min.x, a.max.x + ImGui::GetStyle().ItemSpacing.x);
}

TEST(Layout, RightToLeftAndCentring) {
  HeadlessHarness h;
  float right = 0;
  h.frame([&] {
    right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    {
      // Fills a strip 30 high from the right edge leftwards with gaps of 4. The block ends the
      // strip, so that the centred button lands below it.
      RightToLeft rtl(30, 4);
      rtl.place(ImVec2(26, 22));
      ImGui::Button("close", ImVec2(26, 22));
      probe_last_item("close");
      rtl.place(ImVec2(60, 30));
      ImGui::Button("next", ImVec2(60, 30));
      probe_last_item("next");
    }
    centre_next(100);
    ImGui::Button("mid", ImVec2(100, 20));
    probe_last_item("mid");
  });
  Rect close = h.probe().find("close")->rect, next = h.probe().find("next")->rect;
  EXPECT_FLOAT_EQ(close.max.x, right);
  EXPECT_FLOAT_EQ(next.max.x, close.min.x - 4);
  EXPECT_FLOAT_EQ(close.center().y, next.center().y);
  Rect mid = h.probe().find("mid")->rect;
  EXPECT_GT(mid.min.y, next.max.y);  // below the strip
  EXPECT_NEAR(mid.center().x, 400, 1.0);
}

TEST(Layout, WrapRowWrapsAtTheRightEdge) {
  HeadlessHarness h({.display = {300, 400}});
  int lines = 0;
  h.frame([&] {
    WrapRow wrap(10, 10);
    for (int i = 0; i < 5; ++i) {
      // The size is given before the tile is drawn, since the line break has to be decided first:
      // the third tile ends at 260, a fourth would end at 350.
      wrap.next(ImVec2(80, 20));
      ImGui::PushID(i);
      ImGui::Button("tile", ImVec2(80, 20));
      probe_last_item("tile");
      ImGui::PopID();
    }
    lines = wrap.lines();
  });
  // 284 points of room: three tiles (80 + 10 + 80 + 10 + 80) per line.
  EXPECT_EQ(lines, 2);
  Rect t2 = h.probe().find("tile", 2)->rect, t3 = h.probe().find("tile", 3)->rect;
  Rect t0 = h.probe().find("tile", 0)->rect;
  EXPECT_FLOAT_EQ(t2.min.y, t0.min.y);
  EXPECT_FLOAT_EQ(t3.min.x, t0.min.x);
  EXPECT_FLOAT_EQ(t3.min.y, t0.max.y + 10);
}

TEST(Layout, FrameKeepsContentsInsideItsMargins) {
  HeadlessHarness h;
  PaintRecorder rec;
  float avail = 0, window_right = 0;
  h.frame([&] {
    window_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    ScopedPaintRecording scope(rec);
    FrameStyle style;
    style.fill = Color::rgb(0x2B2B2B);
    style.outline = Color::rgb(0x3B3B3B);
    style.outline_width = 1;
    style.radius = 10;
    // The first two margins are horizontal, the last two vertical, as the checks on 12 and 14
    // below show.
    style.inner = Margins{12, 12, 14, 14};
    {
      FrameScope frame(style);
      avail = ImGui::GetContentRegionAvail().x;
      ImGui::Button("inside", ImVec2(-FLT_MIN, 0));  // full available width
      probe_last_item("inside");
    }
    ImGui::Button("after");
    probe_last_item("after");
  });
  Rect inside = h.probe().find("inside")->rect;
  // ImGui paints its buttons itself, not through a Painter, so the recorder holds the frame's own
  // shapes alone.
  ASSERT_EQ(rec.shapes.size(), 2u);  // fill, then outline
  const DrawnShape& fill = rec.shapes[0];
  EXPECT_EQ(fill.source, ShapeSource::FillRect);
  EXPECT_EQ(rec.shapes[1].source, ShapeSource::StrokeRect);
  EXPECT_FLOAT_EQ(fill.radius, 10);
  EXPECT_FLOAT_EQ(inside.min.x, fill.rect.min.x + 12);
  EXPECT_FLOAT_EQ(inside.max.x, fill.rect.max.x - 12);
  EXPECT_FLOAT_EQ(inside.min.y, fill.rect.min.y + 14);
  // No height was given: the fill ends 14 below the button, yet it comes first in the recording
  // because it lies behind the contents.
  EXPECT_FLOAT_EQ(fill.rect.max.y, inside.max.y + 14);
  EXPECT_FLOAT_EQ(fill.rect.max.x, window_right);
  EXPECT_FLOAT_EQ(avail, inside.width());
  EXPECT_GT(h.probe().find("after")->rect.min.y, fill.rect.max.y);
}

}  // namespace
}  // namespace lorvey::ui
