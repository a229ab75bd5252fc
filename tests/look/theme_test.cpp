/*
 * Pins the theme colours, the contrast maths and the ImGui style built from them. Tests that
 * depend on the current look write the process-wide theme index, system mode, system accent and
 * background clock, then call current_palette(), which works out its result from those values on
 * each call. LookState resets them around each test, so the order of tests doesn't matter.
 * ApplyTheme adds an ImGui context on top and checks what apply_theme writes into its style.
 */
#include "look/theme.h"

#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>

namespace lorvey {
namespace {

using ui::Color;

constexpr Color C(uint32_t hex) { return Color::rgb(hex); }

// Formats a colour for failure messages, in decimal despite the name. The longest text for byte
// values, "(255,255,255,255)", fits the buffer with room to spare.
std::string hex(Color c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
  return buf;
}

// The look's process-wide values, restored after each test.
class LookState : public ::testing::Test {
 protected:
  // Resetting before as well as after protects a test from values left by tests that don't use
  // this fixture.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The starting point is the System theme in light mode, with no accent chosen and the clock at
  // zero.
  static void reset() {
    THEME_INDEX = 0;
    SYSTEM_DARK = false;
    SYSTEM_ACCENT = NO_ACCENT;
    BACKGROUND_TIME = 0.0f;
  }
};

// The colours are 0xRRGGBB in the order of the table's columns. They share one type, so two
// swapped columns would still compile and show up only as failed comparisons.
struct Row {
  const char* name;
  uint32_t background, panel, button, button_hover, accent, accent_dim, text, weak_text, border;
};

// The theme table as published for the picker; rows 7..10 are animated.
constexpr Row TABLE[] = {
    {"System", 0x202020, 0x2B2B2B, 0x383838, 0x444444, 0x60CDFF, 0x1B4F6B, 0xF5F5F5, 0xA9A9A9, 0x3B3B3B},
    {"Violet", 0x0F0D16, 0x1B1726, 0x2A243A, 0x372F4B, 0x7C4DFF, 0x4A338F, 0xECE8F5, 0x9A93AD, 0x372F4B},
    {"Ocean", 0x0B1118, 0x14202C, 0x1F3142, 0x2A4157, 0x2F8FFF, 0x1F538A, 0xE6F1FA, 0x8FA3B5, 0x2A4157},
    {"Forest", 0x0C130F, 0x15211A, 0x213327, 0x2C4434, 0x22A95E, 0x1B6A40, 0xE6F4EA, 0x8EA89A, 0x2C4434},
    {"Sunset", 0x15100C, 0x241A14, 0x36281E, 0x473428, 0xF2672A, 0x8F4223, 0xF7ECE4, 0xB09D90, 0x473428},
    {"Rose", 0x150C11, 0x24151D, 0x37212C, 0x482C3A, 0xF0407E, 0x8F2C4C, 0xF8E8EF, 0xB294A3, 0x482C3A},
    {"Graphite", 0x101112, 0x1B1C1F, 0x2A2B2F, 0x37393E, 0x5F6B7A, 0x3F4651, 0xECEEF1, 0x989CA4, 0x37393E},
    {"Aurora", 0x0A1516, 0x10201F, 0x1A3432, 0x244541, 0x4FD9A6, 0x1F6F58, 0xE6F6F0, 0x8EAAA3, 0x244541},
    {"Starlight", 0x080A17, 0x10132A, 0x1C2040, 0x282D56, 0x8F9BFF, 0x444C9C, 0xE9EBFA, 0x969BBD, 0x282D56},
    {"Tide", 0x06141F, 0x0C2032, 0x123049, 0x1A405F, 0x3FB5E8, 0x1E6189, 0xE4F3FB, 0x8AA6B8, 0x1A405F},
    {"Ember", 0x160C08, 0x24130C, 0x381D12, 0x4A2819, 0xFF8A3D, 0x94481C, 0xFAECE3, 0xB59A8B, 0x4A2819},
};

TEST(Themes, TableRowsInPickerOrder) {
  // The sizes must match first, as the loop indexes TABLE by the position in THEMES.
  ASSERT_EQ(THEMES.size(), std::size(TABLE));
  for (size_t i = 0; i < THEMES.size(); ++i) {
    SCOPED_TRACE(TABLE[i].name);
    const Row& r = TABLE[i];
    const Palette& p = THEMES[i].palette;
    EXPECT_STREQ(THEMES[i].name, r.name);
    EXPECT_EQ(p.background, C(r.background));
    EXPECT_EQ(p.panel, C(r.panel));
    EXPECT_EQ(p.button, C(r.button));
    EXPECT_EQ(p.button_hover, C(r.button_hover));
    EXPECT_EQ(p.accent, C(r.accent));
    EXPECT_EQ(p.accent_dim, C(r.accent_dim));
    EXPECT_EQ(p.text, C(r.text));
    EXPECT_EQ(p.weak_text, C(r.weak_text));
    EXPECT_EQ(p.border, C(r.border));
    // This holds for row 0 too: the table has the dark System palette, and the light one comes
    // from system_palette().
    EXPECT_FALSE(p.light);
    EXPECT_EQ(theme_index_for_name(r.name), i);
  }
  // An unknown name gives 0, the same index as "System", so the result alone can't tell the two
  // apart.
  EXPECT_EQ(theme_index_for_name("ocean"), 0u);  // case counts
  EXPECT_EQ(theme_index_for_name(""), 0u);
}

TEST_F(LookState, PlainThemesAreTheirTableRowAtAnyTime) {
  // Row 0 is left out because it follows the system mode and accent, and rows 7 to 10 because they
  // change the panel and, in two cases, the accent.
  for (uint32_t i = 1; i <= 6; ++i) {
    SCOPED_TRACE(THEMES[i].name);
    THEME_INDEX = i;
    for (float t : {0.0f, 1.3f, 1000.0f}) {
      BACKGROUND_TIME = t;
      EXPECT_EQ(current_palette(), THEMES[i].palette);
    }
  }
}

// For Aurora, the panel 0x10201F is (16, 32, 31). Times 0.72 it rounds to (12, 23, 22), and the
// alpha of 255 becomes 184.
TEST_F(LookState, AnimatedThemesHaveTranslucentPanels) {
  // (premultiplied) panel times 0.72, alpha included; the rest as in the table
  const struct {
    uint32_t index;
    Color panel;
  } cases[] = {
      {7, Color::premul(12, 23, 22, 184)},
      {8, Color::premul(12, 14, 30, 184)},
      {9, Color::premul(9, 23, 36, 184)},
      {10, Color::premul(26, 14, 9, 184)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(THEMES[c.index].name);
    THEME_INDEX = c.index;
    const Palette p = current_palette();
    EXPECT_EQ(p.panel, c.panel) << hex(p.panel);
    // Starting from the table row and replacing two slots means that a change in any other slot
    // fails the comparison.
    Palette expected = THEMES[c.index].palette;
    expected.panel = c.panel;
    // Copying the result's own accent takes it out of this check; AccentPulseOfAuroraAndEmber pins
    // it instead.
    expected.accent = p.accent;  // pulses in two of them
    EXPECT_EQ(p, expected);
  }
}

TEST_F(LookState, AccentPulseOfAuroraAndEmber) {
  constexpr float PI = 3.14159265358979f;
  // The accent moves between the table colour and a second colour by 0.5 + 0.5 sin(speed × time),
  // with speed 0.4 for Aurora and 2.0 for Ember. At time 0 Aurora is halfway: red lies between
  // 0x4F and 0x58, 83.5, which rounds to 0x54.
  const struct {
    uint32_t index;
    float time;
    Color accent;
  } cases[] = {
      {7, 0.0f, C(0x54C8CE)},                 // halfway to #58B6F5
      {7, (PI / 2) / 0.4f, C(0x58B6F5)},      // crest
      {7, (3 * PI / 2) / 0.4f, C(0x4FD9A6)},  // trough
      {10, 0.0f, C(0xFF9E54)},
      {10, (PI / 2) / 2.0f, C(0xFFB26B)},
      {10, (3 * PI / 2) / 2.0f, C(0xFF8A3D)},
      {8, 0.0f, C(0x8F9BFF)},  // Starlight and Tide keep their accent
      {8, 2.0f, C(0x8F9BFF)},
      {9, 0.0f, C(0x3FB5E8)},
      {9, 2.0f, C(0x3FB5E8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << THEMES[c.index].name << " at " << c.time);
    THEME_INDEX = c.index;
    BACKGROUND_TIME = c.time;
    EXPECT_EQ(current_palette().accent, c.accent) << hex(current_palette().accent);
  }
}

TEST_F(LookState, SystemThemeFollowsModeAndAccent) {
  // Each step moves the system accent 8% further towards white in dark mode or black in light
  // mode, counted from the given colour. Three steps on 0x0078D4 are 24%: red 0 becomes 61 (0x3D)
  // and green 120 becomes 152 (0x98).
  const struct {
    bool dark;
    uint32_t accent;
    Color want_accent, want_dim;
  } cases[] = {
      {true, NO_ACCENT, C(0x60CDFF), C(0x1B4F6B)}, {false, NO_ACCENT, C(0x005FB8), C(0xCFE4F7)},
      {true, 0x0078D4, C(0x3D98DE), C(0x31516A)},   // lightened three steps
      {false, 0x0078D4, C(0x0078D4), C(0xCCE4F6)},  // 4.53:1 already
      {true, 0x000000, C(0xA3A3A3), Color{}},       // eight steps
      {false, 0xFFFFFF, C(0x707070), Color{}},      // seven steps
      {true, 0xFFFFFF, C(0xFFFFFF), Color{}},       // meets the ratio at once
      {false, 0xFFFF00, C(0x707000), Color{}},      // seven steps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dark " << c.dark << " accent " << std::hex << c.accent);
    SYSTEM_DARK = c.dark;
    SYSTEM_ACCENT = c.accent;
    const Palette p = current_palette();
    EXPECT_EQ(p, system_palette());
    EXPECT_EQ(p.accent, c.want_accent) << hex(p.accent);
    // An empty Color in the table means that the row has no fixed dim colour to compare.
    if (c.want_dim != Color{}) {
      EXPECT_EQ(p.accent_dim, c.want_dim) << hex(p.accent_dim);
    }
    // Without a system accent the dim colours are fixed values that don't follow this mix, so
    // those rows are skipped.
    if (c.accent != NO_ACCENT) {
      // In light mode the panel is white, so 0x0078D4 goes 80% of the way there: 0 becomes 204
      // (0xCC) and 120 becomes 228 (0xE4).
      EXPECT_EQ(p.accent_dim, ui::mix(p.accent, p.panel, c.dark ? 0.65f : 0.80f));
    }
    EXPECT_EQ(p.light, !c.dark);
  }
}

TEST_F(LookState, SystemFixedSlotsPerMode) {
  SYSTEM_DARK = true;
  Palette dark = current_palette();
  EXPECT_EQ(dark, THEMES[0].palette);  // row 0 is the dark System palette

  // The mode is read on each call, so the next palette is the light one without any refresh step.
  SYSTEM_DARK = false;
  const Palette light = current_palette();
  // The values follow the column order of the theme table, with the light flag last.
  const Palette want{C(0xF3F3F3), C(0xFFFFFF), C(0xF0F0F0), C(0xE4E4E4), C(0x005FB8),
                     C(0xCFE4F7), C(0x1A1A1A), C(0x5E5E5E), C(0xE3E3E3), true};
  EXPECT_EQ(light, want);

  // Never a pulse or translucency for System, whatever the clock says.
  BACKGROUND_TIME = 5.0f;
  EXPECT_EQ(current_palette(), want);
}

TEST(Contrast, LuminanceAndRatio) {
  EXPECT_FLOAT_EQ(relative_luminance(C(0xFFFFFF)), 1.0f);
  EXPECT_FLOAT_EQ(relative_luminance(C(0x000000)), 0.0f);
  // Both luminances get 0.05 added before dividing: 1.05 / 0.05 = 21, the largest ratio possible.
  EXPECT_NEAR(contrast_ratio(1.0f, 0.0f), 21.0f, 1e-5f);
  // The darker colour comes first here and the lighter one first above, so the ratio must not
  // depend on the order of its arguments.
  EXPECT_NEAR(contrast_ratio(relative_luminance(C(0x0078D4)), 1.0f), 4.53f, 0.005f);
}

// The rule is not simply the higher contrast. White on 0x22A95E reaches about 3.0:1 and is kept
// although black would contrast more; on 0x3FB5E8 white reaches about 2.3:1 and black is used.
TEST(Contrast, ContentColourPerAccent) {
  const uint32_t on_white[] = {0x005FB8, 0x7C4DFF, 0x2F8FFF, 0x22A95E, 0xF2672A, 0xF0407E, 0x5F6B7A};
  const uint32_t on_black[] = {0x60CDFF, 0x4FD9A6, 0x8F9BFF, 0xFF8A3D, 0x3FB5E8};
  for (uint32_t a : on_white) EXPECT_EQ(contrast_color(C(a)), Color::white()) << std::hex << a;
  for (uint32_t a : on_black) EXPECT_EQ(contrast_color(C(a)), Color::black()) << std::hex << a;
}

// ImGui keeps straight alpha; compare through that.
void expect_colour(const ImVec4& got, Color want) {
  // Colour values are premultiplied, so ImGui's channels are multiplied by alpha before comparing.
  // For a red of 9 at alpha 184, ImGui holds about 0.049, and 0.049 × 0.722 is 9/255.
  const float a = want.a / 255.0f;
  EXPECT_NEAR(got.w, a, 1e-3f);
  // With zero alpha the products below are about zero whatever ImGui holds, so alpha is the one
  // channel worth comparing.
  if (want.a == 0) return;
  EXPECT_NEAR(got.x * a, want.r / 255.0f, 2e-3f);
  EXPECT_NEAR(got.y * a, want.g / 255.0f, 2e-3f);
  EXPECT_NEAR(got.z * a, want.b / 255.0f, 2e-3f);
}

class ApplyTheme : public LookState {
 protected:
  void SetUp() override {
    LookState::SetUp();
    // With no context current yet, ImGui makes the new one current, which is what lets the tests
    // call GetStyle() directly.
    context_ = ImGui::CreateContext();
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    LookState::TearDown();
  }
  ImGuiContext* context_ = nullptr;
};

TEST_F(ApplyTheme, LightSystemGivesLightStyleWithWhiteFields) {
  apply_theme(context_);
  const ImGuiStyle& s = ImGui::GetStyle();
  // Fields are white in light mode, not the palette's button colour 0xF0F0F0; the dark test below
  // expects the button colour.
  expect_colour(s.Colors[ImGuiCol_FrameBg], Color::white());
  expect_colour(s.Colors[ImGuiCol_WindowBg], C(0xF3F3F3));
  expect_colour(s.Colors[ImGuiCol_PopupBg], C(0xFFFFFF));
  expect_colour(s.Colors[ImGuiCol_Text], C(0x1A1A1A));
  expect_colour(s.Colors[ImGuiCol_TextSelectedBg], C(0xCFE4F7));
  expect_colour(s.Colors[ImGuiCol_ScrollbarBg], C(0xF0F0F0));
  EXPECT_EQ(s.ItemSpacing.x, 8);
  EXPECT_EQ(s.ItemSpacing.y, 8);
  EXPECT_EQ(s.FramePadding.x, 12);
  // Solved for the padding this is 8.75, which brings a line of 14.5 px text to a 32 px high
  // control.
  EXPECT_FLOAT_EQ(14.5f + 2 * s.FramePadding.y, 32.0f);  // body text, no font loaded
  EXPECT_EQ(s.WindowRounding, 10);
  EXPECT_EQ(s.PopupRounding, 8);
  EXPECT_EQ(s.FrameRounding, 6);
  EXPECT_EQ(s.WindowBorderSize, 1);
}

TEST_F(ApplyTheme, DarkAndAnimatedThemes) {
  THEME_INDEX = 2;  // Ocean
  apply_theme(context_);
  // This is a reference into the context's style, so it also shows the result of the later
  // apply_theme call.
  const ImGuiStyle& s = ImGui::GetStyle();
  expect_colour(s.Colors[ImGuiCol_FrameBg], C(0x1F3142));  // button, not white
  expect_colour(s.Colors[ImGuiCol_WindowBg], C(0x0B1118));
  expect_colour(s.Colors[ImGuiCol_ButtonActive], C(0x1F538A));
  expect_colour(s.Colors[ImGuiCol_Border], C(0x2A4157));

  THEME_INDEX = 9;  // Tide: translucent popups
  apply_theme(context_);
  expect_colour(s.Colors[ImGuiCol_PopupBg], Color::premul(9, 23, 36, 184));

  // Only the given context changes, and the current one stays current.
  ImGuiContext* other = ImGui::CreateContext();
  // CreateContext leaves an already current context in place, so the switch has to be explicit.
  ImGui::SetCurrentContext(other);
  const ImVec4 before = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  THEME_INDEX = 4;  // Sunset
  apply_theme(context_);
  EXPECT_EQ(ImGui::GetCurrentContext(), other);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, before.x);
  // Destroying the current context leaves none current, so context_ must be selected again before
  // GetStyle() can be used.
  ImGui::DestroyContext(other);
  ImGui::SetCurrentContext(context_);
  expect_colour(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], C(0x15100C));
}

}  // namespace
}  // namespace lorvey
