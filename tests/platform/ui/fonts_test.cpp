#include "platform/ui/fonts.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/ui/headless.h"
#include "support/skip.h"

namespace lorvey::ui {
namespace {

constexpr ImWchar kNeeded[] = {0x00B7, 0x2212, 0x2026, 0x201C, 0x201D, 0x2022, 0x2605, 0x00D7, 0x2715, 0xFFFD};

TEST(Fonts, SystemFaceHasEveryNeededGlyphAtEverySize) {
  const FontSource& source = system_fonts();
  if (!source.regular) LORVEY_SKIP() << "fontconfig found no sans-serif face";
  HeadlessHarness h;
  h.fonts().install(source, 1.0f);
  EXPECT_TRUE(h.fonts().system_face());
  for (float size : font_sizes()) {
    ImFont* font = h.fonts().get(size);
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->FontSize, size);
    for (ImWchar c : kNeeded) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c << " at " << size;
    }
    EXPECT_EQ(font->FallbackChar, 0xFFFD);
  }
  if (source.bold) {
    EXPECT_NE(h.fonts().strong(), h.fonts().body());
  }
  EXPECT_EQ(ImGui::GetIO().FontDefault, h.fonts().body());
  // Every size reads its face's one copy of the file: the atlas holds none
  // of its own, before a rebuild and after.
  for (int round = 0; round < 2; ++round) {
    std::set<const void*> bytes;
    for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData) bytes.insert(cfg.FontData);
    EXPECT_EQ(bytes.size(), 1 + (source.bold ? 1u : 0u) + source.fallbacks.size());
    h.fonts().rebuild(2.0f);
  }
  h.step();  // the atlas draws
}

TEST(Fonts, BakedForTheScaleMeasuredInPoints) {
  HeadlessHarness h;
  h.fonts().install(system_fonts(), 1.0f);
  ImVec2 at1, at2;
  h.frame([&] {
    ScopedFont f(h.fonts().body());
    at1 = ImGui::CalcTextSize("Living room TV");
  });
  h.fonts().install(system_fonts(), 2.0f);
  h.frame([&] {
    ScopedFont f(h.fonts().body());
    at2 = ImGui::CalcTextSize("Living room TV");
  });
  EXPECT_FLOAT_EQ(h.fonts().body()->FontSize, 29.0f);  // 14.5 points at 2 pixels each
  EXPECT_NEAR(at2.x, at1.x, at1.x * 0.05f);            // the same width in points
  EXPECT_NEAR(at2.y, at1.y, 1.0f);
}

TEST(Fonts, NearestSizeAndFallbackFont) {
  HeadlessHarness h;  // ImGui's own font
  EXPECT_FALSE(h.fonts().system_face());
  EXPECT_EQ(h.fonts().get(12.4f), h.fonts().small());
  EXPECT_EQ(h.fonts().get(100), h.fonts().heading());
  EXPECT_EQ(h.fonts().strong(), h.fonts().body());  // no bold face: the regular one
  ASSERT_NE(h.fonts().body(), nullptr);
}

// The window bakes a size when a frame first asks for it: until then the
// nearest baked size of the same face stands in, and the frame is built
// again once it is baked.
TEST(Fonts, OnDemandBakesEachSizeAtItsFirstUse) {
  const FontSource& source = system_fonts();
  if (!source.regular || !source.bold) GTEST_SKIP() << "fontconfig found no sans-serif face with a bold";
  HeadlessHarness h;
  Fonts& fonts = h.fonts();
  fonts.install_on_demand(source, 1.0f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.body());
  EXPECT_FLOAT_EQ(fonts.body()->FontSize, kBodySize);
  EXPECT_FALSE(fonts.bake_asked());  // the body size is there from the start

  EXPECT_EQ(fonts.get(12.4f), fonts.body());  // stands in for 12.5
  EXPECT_EQ(fonts.strong(20), fonts.body());  // no bold baked: the regular face
  fonts.get(12.6f);                           // the same size, asked for once
  EXPECT_TRUE(fonts.bake_asked());
  EXPECT_FLOAT_EQ(fonts.small()->FontSize, kSmallSize);
  EXPECT_FLOAT_EQ(fonts.strong(20)->FontSize, 20.0f);
  EXPECT_NE(fonts.strong(20), fonts.body());
  EXPECT_FALSE(fonts.bake_asked());

  // Only what was asked for: the rest stays unbaked.
  EXPECT_EQ(fonts.get(10), fonts.small());
  EXPECT_TRUE(fonts.bake_asked());

  // A new content scale keeps every baked size, at the new scale.
  fonts.rebuild(2.0f);
  EXPECT_FLOAT_EQ(fonts.get(10)->FontSize, 20.0f);
  EXPECT_FLOAT_EQ(fonts.small()->FontSize, 25.0f);
  EXPECT_FALSE(fonts.bake_asked());
  h.step();  // the atlas draws
}

}  // namespace
}  // namespace lorvey::ui
