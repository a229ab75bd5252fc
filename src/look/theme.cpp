/*
 * Works out the colours in use from four process-wide atomics and hands them to ImGui.
 * current_palette reads the atomics and passes them to theme_palette, a pure function that either
 * takes a row of the theme table or builds the "System" palette from the desktop's mode and
 * accent. No palette is cached, so a changed setting shows at the next call. ImGui's style is a
 * copy, however: apply_theme must run again after a change, and a pulsing accent does not reach
 * the stock widgets between those runs.
 */
#include "look/theme.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace lorvey {

using ui::Color;
using ui::quantise;

namespace {

constexpr Color C(std::uint32_t hex) { return Color::rgb(hex); }

// background, panel, button, button_hover, accent, accent_dim, text,
// weak_text, border, light
constexpr Palette row(std::uint32_t bg, std::uint32_t panel, std::uint32_t button, std::uint32_t hover,
                      std::uint32_t accent, std::uint32_t dim, std::uint32_t text, std::uint32_t weak,
                      std::uint32_t border) {
  return Palette{C(bg), C(panel), C(button), C(hover), C(accent), C(dim), C(text), C(weak), C(border), false};
}

constexpr Palette SYSTEM_DARK_FIXED =
    row(0x202020, 0x2B2B2B, 0x383838, 0x444444, 0x60CDFF, 0x1B4F6B, 0xF5F5F5, 0xA9A9A9, 0x3B3B3B);

// A lambda, because row() leaves `light` false and the flag has to be set while the value is still
// a constant.
constexpr Palette SYSTEM_LIGHT_FIXED = [] {
  Palette p = row(0xF3F3F3, 0xFFFFFF, 0xF0F0F0, 0xE4E4E4, 0x005FB8, 0xCFE4F7, 0x1A1A1A, 0x5E5E5E, 0xE3E3E3);
  p.light = true;
  return p;
}();

// Mixes toward `target`, per channel, alpha included.
Color pulse(Color accent, Color target, float speed, float time) {
  // Moves the sine from −1..1 to 0..1. One cycle takes 2π / speed: about 15.7 at speed 0.4 and 3.1
  // at speed 2. At time 0 the mix is already halfway, not at the table's accent.
  const float s = std::sin(speed * time) * 0.5f + 0.5f;
  return ui::mix(accent, target, s);
}

// Undoes the sRGB transfer curve: luminance weights hold for linear light, not for stored channel
// values.
float linear_channel(std::uint8_t c) {
  const float v = static_cast<float>(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

// A theme's position here is its THEME_INDEX, and the rows from FIRST_ANIMATED_THEME on get
// translucent panels, so inserting or moving a row changes both. Row 0 supplies the name;
// theme_palette builds its colours elsewhere.
const std::array<Theme, THEME_COUNT> THEMES{{
    {"System", SYSTEM_DARK_FIXED},
    {"Violet", row(0x0F0D16, 0x1B1726, 0x2A243A, 0x372F4B, 0x7C4DFF, 0x4A338F, 0xECE8F5, 0x9A93AD, 0x372F4B)},
    {"Ocean", row(0x0B1118, 0x14202C, 0x1F3142, 0x2A4157, 0x2F8FFF, 0x1F538A, 0xE6F1FA, 0x8FA3B5, 0x2A4157)},
    {"Forest", row(0x0C130F, 0x15211A, 0x213327, 0x2C4434, 0x22A95E, 0x1B6A40, 0xE6F4EA, 0x8EA89A, 0x2C4434)},
    {"Sunset", row(0x15100C, 0x241A14, 0x36281E, 0x473428, 0xF2672A, 0x8F4223, 0xF7ECE4, 0xB09D90, 0x473428)},
    {"Rose", row(0x150C11, 0x24151D, 0x37212C, 0x482C3A, 0xF0407E, 0x8F2C4C, 0xF8E8EF, 0xB294A3, 0x482C3A)},
    {"Graphite", row(0x101112, 0x1B1C1F, 0x2A2B2F, 0x37393E, 0x5F6B7A, 0x3F4651, 0xECEEF1, 0x989CA4, 0x37393E)},
    {"Aurora", row(0x0A1516, 0x10201F, 0x1A3432, 0x244541, 0x4FD9A6, 0x1F6F58, 0xE6F6F0, 0x8EAAA3, 0x244541)},
    {"Starlight", row(0x080A17, 0x10132A, 0x1C2040, 0x282D56, 0x8F9BFF, 0x444C9C, 0xE9EBFA, 0x969BBD, 0x282D56)},
    {"Tide", row(0x06141F, 0x0C2032, 0x123049, 0x1A405F, 0x3FB5E8, 0x1E6189, 0xE4F3FB, 0x8AA6B8, 0x1A405F)},
    {"Ember", row(0x160C08, 0x24130C, 0x381D12, 0x4A2819, 0xFF8A3D, 0x94481C, 0xFAECE3, 0xB59A8B, 0x4A2819)},
}};

std::atomic<std::uint32_t> THEME_INDEX{0};
std::atomic<bool> SYSTEM_DARK{false};
std::atomic<std::uint32_t> SYSTEM_ACCENT{NO_ACCENT};
std::atomic<float> BACKGROUND_TIME{0.0f};

// Alpha is ignored, so the result describes a colour on screen only if that colour is opaque.
float relative_luminance(Color c) {
  return 0.2126f * linear_channel(c.r) + 0.7152f * linear_channel(c.g) + 0.0722f * linear_channel(c.b);
}

// The order of the arguments does not matter. Equal luminances give 1; white against black gives
// 1.05 / 0.05 = 21.
float contrast_ratio(float a, float b) { return (std::max(a, b) + 0.05f) / (std::min(a, b) + 0.05f); }

Color contrast_color(Color accent) {
  // Perceived brightness times 1000, in whole numbers from 0 to 255000. Violet's accent 0x7C4DFF
  // gives 111345 and gets white; Ember's 0xFF8A3D gives 164205 and gets black.
  const int weight = 299 * accent.r + 587 * accent.g + 114 * accent.b;
  return weight < 151000 ? Color::white() : Color::black();
}

Color readable_colour(Color colour, Color toward, float backdrop, float ratio, int most_steps) {
  Color out = colour;
  // Each step mixes from the original colour, not from the last result, so step 3 is exactly 24 %
  // of the way. When the steps run out, the last mix is returned even if it is still below
  // `ratio`.
  for (int k = 1; k <= most_steps && contrast_ratio(relative_luminance(out), backdrop) < ratio; ++k)
    out = ui::mix(colour, toward, std::min(1.0f, 0.08f * static_cast<float>(k)));
  return out;
}

Palette system_palette_for(bool dark, std::uint32_t accent_rgb) {
  Palette p = dark ? SYSTEM_DARK_FIXED : SYSTEM_LIGHT_FIXED;
  // Must come before the mask below, which would turn NO_ACCENT into plain white.
  if (accent_rgb == NO_ACCENT) return p;

  // The desktop's accent, lightened (dark) or darkened (light) until it
  // reads on the panel at 4.5:1, at most 80 % of the way.
  const Color accent = readable_colour(Color::rgb(accent_rgb & 0xFFFFFFu), dark ? Color::white() : Color::black(),
                                       relative_luminance(p.panel), 4.5f, 10);
  p.accent = accent;
  // Derived from the adjusted accent, so the selection fill keeps its hue: 65 % of the way to the
  // panel in dark mode, 80 % in light.
  p.accent_dim = ui::mix(accent, p.panel, dark ? 0.65f : 0.80f);
  return p;
}

Palette theme_palette(std::uint32_t index, bool dark, std::uint32_t accent_rgb, float time) {
  // An index from nowhere falls back to "System" rather than reading past the table.
  if (index == 0 || index >= THEME_COUNT) return system_palette_for(dark, accent_rgb);
  const Theme& theme = THEMES[index];
  Palette p = theme.palette;
  // Painter colours are premultiplied, so scaling all channels gives the same hue at 72 % opacity.
  if (index >= FIRST_ANIMATED_THEME) p.panel = ui::scaled(p.panel, 0.72f);
  // A string_view makes == compare the text, not the pointers. The pulse hangs on these exact
  // names: renaming either theme stops its accent moving.
  const std::string_view name = theme.name;
  if (name == "Aurora") p.accent = pulse(p.accent, C(0x58B6F5), 0.4f, time);
  if (name == "Ember") p.accent = pulse(p.accent, C(0xFFB26B), 2.0f, time);
  return p;
}

Palette system_palette() {
  return system_palette_for(SYSTEM_DARK.load(std::memory_order_relaxed), SYSTEM_ACCENT.load(std::memory_order_relaxed));
}

Palette current_palette() {
  // Four separate relaxed loads: each value is whole, but nothing orders them, so mode and accent
  // written together may be seen one call apart.
  return theme_palette(THEME_INDEX.load(std::memory_order_relaxed), SYSTEM_DARK.load(std::memory_order_relaxed),
                       SYSTEM_ACCENT.load(std::memory_order_relaxed), BACKGROUND_TIME.load(std::memory_order_relaxed));
}

// Case counts. An unknown name and "System" both give 0, so callers cannot tell them apart.
std::uint32_t theme_index_for_name(std::string_view name) {
  for (std::uint32_t i = 0; i < THEME_COUNT; ++i) {
    if (name == THEMES[i].name) return i;
  }
  return 0;
}

namespace {

// ImGui keeps straight alpha.
ImVec4 straight(Color c) {
  // Without this, a fully transparent colour would divide by zero.
  if (c.a == 0) return ImVec4(0, 0, 0, 0);
  const float a = static_cast<float>(c.a);
  // Dividing by alpha undoes the premultiplying: red 92 at alpha 184 becomes 0.5 at opacity 0.72.
  // The limit of 1 catches a channel above its alpha.
  return ImVec4(std::min(1.0f, c.r / a), std::min(1.0f, c.g / a), std::min(1.0f, c.b / a), a / 255.0f);
}

}  // namespace

void apply_theme(ImGuiContext* context) {
  // GetStyle and GetIO act on the current context, so the target is made current for the duration
  // and the caller's context is put back at the end.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  const Palette p = current_palette();
  ImGuiStyle& st = ImGui::GetStyle();

  // The mode's stock colours first, so nothing of the previous theme stays.
  if (p.light) {
    ImGui::StyleColorsLight(&st);
  } else {
    ImGui::StyleColorsDark(&st);
  }

  // Interactive widgets are at least 32 high: frame height = font + 2·pad.
  const ImGuiIO& io = ImGui::GetIO();
  // Used when the context has no font yet.
  float font_size = 14.5f;
  // Fonts are baked at points × content scale and drawn at 1 / scale.
  if (io.FontDefault != nullptr) {
    font_size = io.FontDefault->FontSize * io.FontGlobalScale;
  } else if (io.Fonts != nullptr && !io.Fonts->Fonts.empty()) {
    font_size = io.Fonts->Fonts[0]->FontSize * io.FontGlobalScale;
  }
  st.ItemSpacing = ImVec2(8, 8);
  // A 14.5 font gets 8.75 above and below, 32 in all. A 24 font would get 4, so the minimum of 6
  // applies and the frame grows to 36.
  st.FramePadding = ImVec2(12, std::max(6.0f, (32.0f - font_size) / 2.0f));
  st.WindowRounding = 10;
  st.ChildRounding = 6;
  st.PopupRounding = 8;
  st.FrameRounding = 6;
  st.ScrollbarRounding = 6;
  st.TabRounding = 6;
  st.GrabMinSize = 18;
  st.GrabRounding = 9;  // the slider handle is round
  st.WindowBorderSize = 1;
  st.PopupBorderSize = 1;
  st.ChildBorderSize = 1;
  st.FrameBorderSize = 1;

  // Entries not set below keep the stock light or dark value.
  ImVec4* c = st.Colors;
  const ImVec4 none(0, 0, 0, 0);
  c[ImGuiCol_Text] = straight(p.text);
  c[ImGuiCol_TextDisabled] = straight(p.weak_text);
  c[ImGuiCol_WindowBg] = straight(p.background);
  // Transparent, so child regions show the window's background, including one painted behind them.
  c[ImGuiCol_ChildBg] = none;
  c[ImGuiCol_PopupBg] = straight(p.panel);
  c[ImGuiCol_Border] = straight(p.border);
  c[ImGuiCol_BorderShadow] = none;
  c[ImGuiCol_FrameBg] = p.light ? ImVec4(1, 1, 1, 1) : straight(p.button);
  c[ImGuiCol_FrameBgHovered] = straight(p.button_hover);
  c[ImGuiCol_FrameBgActive] = straight(p.accent_dim);
  c[ImGuiCol_TitleBg] = straight(p.panel);
  c[ImGuiCol_TitleBgActive] = straight(p.panel);
  c[ImGuiCol_TitleBgCollapsed] = straight(p.panel);
  c[ImGuiCol_MenuBarBg] = straight(p.panel);
  c[ImGuiCol_ScrollbarBg] = straight(p.button);
  c[ImGuiCol_ScrollbarGrab] = straight(p.button_hover);
  c[ImGuiCol_ScrollbarGrabHovered] = straight(p.accent_dim);
  c[ImGuiCol_ScrollbarGrabActive] = straight(p.accent);
  c[ImGuiCol_CheckMark] = straight(p.accent);
  c[ImGuiCol_SliderGrab] = straight(p.accent);
  c[ImGuiCol_SliderGrabActive] = straight(p.accent);
  c[ImGuiCol_Button] = straight(p.button);
  c[ImGuiCol_ButtonHovered] = straight(p.button_hover);
  c[ImGuiCol_ButtonActive] = straight(p.accent_dim);
  c[ImGuiCol_Header] = straight(p.accent_dim);
  c[ImGuiCol_HeaderHovered] = straight(p.button_hover);
  c[ImGuiCol_HeaderActive] = straight(p.accent_dim);
  c[ImGuiCol_Separator] = straight(p.border);
  c[ImGuiCol_SeparatorHovered] = straight(p.accent_dim);
  c[ImGuiCol_SeparatorActive] = straight(p.accent);
  c[ImGuiCol_ResizeGrip] = straight(p.button);
  c[ImGuiCol_ResizeGripHovered] = straight(p.button_hover);
  c[ImGuiCol_ResizeGripActive] = straight(p.accent_dim);
  c[ImGuiCol_Tab] = straight(p.button);
  c[ImGuiCol_TabHovered] = straight(p.button_hover);
  c[ImGuiCol_TabActive] = straight(p.accent_dim);
  c[ImGuiCol_TabUnfocused] = straight(p.button);
  c[ImGuiCol_TabUnfocusedActive] = straight(p.button_hover);
  c[ImGuiCol_PlotLines] = straight(p.accent);
  c[ImGuiCol_PlotHistogram] = straight(p.accent);
  c[ImGuiCol_TableHeaderBg] = straight(p.panel);
  c[ImGuiCol_TableBorderStrong] = straight(p.border);
  c[ImGuiCol_TableBorderLight] = straight(p.border);
  c[ImGuiCol_TableRowBg] = none;
  c[ImGuiCol_TableRowBgAlt] = straight(p.button);
  c[ImGuiCol_TextSelectedBg] = straight(p.accent_dim);
  c[ImGuiCol_DragDropTarget] = straight(p.accent);
  c[ImGuiCol_NavHighlight] = straight(p.accent);

  ImGui::SetCurrentContext(previous);
}

}  // namespace lorvey
