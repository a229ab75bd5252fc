/*
 * Draws the round pad and reports the key clicked or held on it in the current frame. The pad is a
 * single ImGui button over a square; the button says whether the pointer is on it, and dpad_key_at
 * turns the pointer position into a key or nothing. The resulting keys drive the fades, the
 * ripples and the returned value. Painting goes from back to front: shadow, body, wedges with
 * arrows, dividers, centre disc, label, ripples.
 */
#include "look/direction_pad.h"

#include <array>
#include <cmath>

#include <imgui_internal.h>

#include "look/icons.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "platform/ui/anim.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::Rect;

using ui::PI;
constexpr float INNER_RATIO = 0.4f;

// Angles are in screen coordinates, where y grows downwards, so Down is +PI / 2 and Up is -PI / 2.
struct Wedge {
  std::string_view key;
  float angle;
  std::string_view probe_name;
};
// Drawing order.
constexpr std::array<Wedge, 4> WEDGES = {{
    {"Right", 0.0f, "dpad Right"},
    {"Down", PI / 2, "dpad Down"},
    {"Left", PI, "dpad Left"},
    {"Up", -PI / 2, "dpad Up"},
}};
constexpr std::string_view SELECT = "Select";

// Salts of the pad's fades (per key) and of its two ripples.
constexpr std::uint32_t HOVER_SALT = 0x100, PRESS_SALT = 0x200;
constexpr std::uint32_t CENTRE_RIPPLE = 0x301, RIM_RIPPLE = 0x302;

// The wedges get 1 to 4 and anything else 0, which is the value the centre uses by passing the
// bare HOVER_SALT and PRESS_SALT. This keeps the fades of the five keys apart under one widget id.
std::uint32_t key_salt(std::string_view key) {
  for (std::size_t i = 0; i < WEDGES.size(); ++i)
    if (WEDGES[i].key == key) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

void paint_ripple(ui::Painter& painter, ImGuiID id, std::uint32_t salt, bool trigger, ImVec2 c, float half,
                  const Palette& p) {
  // Called on every drawn frame, not just on the click, because a ripple has to be followed over
  // later frames.
  const std::optional<float> t = ripple_progress(ui::anim_key(id, salt), trigger);
  if (!t) return;
  const float e = ui::ease_out_cubic(*t);
  const Rect square = Rect::from_center_size(c, ImVec2(2 * half, 2 * half));
  // The corner radius is about half the side, so the square appears as a circle. As e goes from 0
  // to 1 it grows by 9 points, thins from 3 to 0.5 and fades out.
  painter.stroke_rect(square.expanded(9 * e), std::floor(half + 9 * e + 0.5f), 0.5f + 2.5f * (1 - e),
                      ui::scaled(p.accent, 0.75f * (1 - e)), ui::StrokeAlign::Outside);
}

ImVec2 along(ImVec2 c, float angle, float distance) {
  return ImVec2(c.x + distance * std::cos(angle), c.y + distance * std::sin(angle));
}

}  // namespace

std::optional<std::string_view> dpad_key_at(ImVec2 p, ImVec2 c, float outer_radius) {
  const float dx = p.x - c.x, dy = p.y - c.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  // Tested before the direction, so the centre needs no angle. With radius 100, an offset of (30,
  // -60) has d of about 67, past the disc's 40 and inside the rim, and the larger vertical part
  // makes it Up.
  if (d <= INNER_RATIO * outer_radius) return SELECT;
  if (d > outer_radius) return std::nullopt;
  if (std::fabs(dx) > std::fabs(dy)) return dx > 0 ? std::string_view("Right") : "Left";
  return dy > 0 ? std::string_view("Down") : "Up";
}

DpadKeys draw_dpad(float side, std::optional<std::string_view> flash) {
  DpadKeys out;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = next_widget_id();
  const Rect rect = Rect::from_min_size(window->DC.CursorPos, ImVec2(side, side));
  const ImRect bb(rect.min, rect.max);
  // Space is reserved before the early return, so a pad that is clipped away still keeps its place
  // in the layout.
  ImGui::ItemSize(rect.size());
  if (window->SkipItems || !ImGui::ItemAdd(bb, id)) return out;

  const ImVec2 c = rect.center();
  const float R = 0.5f * side;
  const float r = INNER_RATIO * R;
  const float mid = (R + r) / 2;
  ui::probe("dpad", rect, id);
  for (const Wedge& w : WEDGES)
    ui::probe(w.probe_name, Rect::from_center_size(along(c, w.angle, mid), ImVec2(8, 8)), id);
  ui::probe("dpad Select", Rect::from_center_size(c, ImVec2(8, 8)), id);

  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_None);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const std::optional<std::string_view> hovered_key = hovered ? dpad_key_at(mouse, c, R) : std::nullopt;
  // This is the key under the pointer now, not the one first pressed: dragging with the button
  // down moves it from wedge to wedge.
  out.held = held ? hovered_key : std::nullopt;
  if (clicked) out.clicked = dpad_key_at(mouse, c, R);

  const Palette p = current_palette();
  const bool animated = BUTTON_ANIMATIONS.load(std::memory_order_relaxed);
  const Color contrast = contrast_color(p.accent);
  ui::Painter painter = ui::Painter::window();
  painter.fill_circle(ImVec2(c.x, c.y + 3), R, Color::premul(0, 0, 0, p.light ? 22 : 70));
  painter.fill_circle(c, R, p.button);

  for (const Wedge& w : WEDGES) {
    const std::uint32_t salt = key_salt(w.key);
    // Both fades are asked for even on an idle wedge, so that a key just left or released can fade
    // out. An empty optional compares unequal to a key, so no pointer means no hover.
    const float h = widget_fade(id, HOVER_SALT + salt, hovered_key == w.key, HOVER_FADE_SECONDS);
    const float pr = widget_fade(id, PRESS_SALT + salt, out.held == w.key || flash == w.key, PRESS_FADE_SECONDS);
    // The wedge is one thick arc: with R = 100, r is 40, mid is 70 and the width 54, covering 43
    // to 97. At R = 10 or less nothing is left, hence the test for a positive width.
    const float width = R - r - 6;
    if ((h > 0 || pr > 0) && width > 0) {
      const Color fill = ui::mix(ui::mix(p.button, p.button_hover, h), p.accent, pr);
      painter.polyline(arc_points(c, mid, w.angle - PI / 4 + 0.05f, w.angle + PI / 4 - 0.05f), width, fill);
    }
    const float arrow = 0.32f * R;
    const ImVec2 at = along(c, w.angle, mid + (animated ? 4 * pr : 0));
    paint_icon(painter, Rect::from_center_size(at, ImVec2(arrow, arrow)), IconKind::Chevron, w.angle,
               ui::mix(p.text, contrast, pr));
  }

  for (float a : {PI / 4, 3 * PI / 4, 5 * PI / 4, 7 * PI / 4})
    painter.line(along(c, a, r + 2), along(c, a, R - 2), 3, p.panel);

  // Drawn over the inner ends of the wedges. The button disc that follows is 5 points smaller,
  // which leaves a ring of panel colour around it.
  painter.fill_circle(c, r + 1, p.panel);
  const float h = widget_fade(id, HOVER_SALT, hovered_key == SELECT, HOVER_FADE_SECONDS);
  const float pr = widget_fade(id, PRESS_SALT, out.held == SELECT || flash == SELECT, PRESS_FADE_SECONDS);
  const float disc = animated ? r - 4 - 2 * pr : r - 4;
  painter.fill_circle(c, disc, ui::mix(ui::mix(p.button, p.button_hover, h), p.accent, pr));
  const float text_size = 0.2f * R;
  const ui::Fonts* fonts = ui::current_fonts();
  ImFont* font = fonts != nullptr ? fonts->get(text_size) : nullptr;
  // Without a font set, or without a font of this size, the label falls back to ImGui's current
  // font.
  if (font == nullptr) font = ImGui::GetFont();
  const ImVec2 ok = font->CalcTextSizeA(text_size, FLT_MAX, 0, "OK");
  window->DrawList->AddText(font, text_size, ImVec2(c.x - ok.x / 2, c.y - ok.y / 2),
                            ui::to_imgui(ui::mix(p.text, contrast, pr)), "OK");

  // A click starts one ripple at most, and a click in a dead corner starts none because `clicked`
  // is empty there.
  const bool in_centre = out.clicked == SELECT;
  const bool in_rim = out.clicked.has_value() && !in_centre;
  paint_ripple(painter, id, CENTRE_RIPPLE, in_centre, c, r - 4, p);
  paint_ripple(painter, id, RIM_RIPPLE, in_rim, c, side / 2, p);

  // The hand appears over a key alone, so the corners of the square keep the normal pointer.
  if (hovered_key) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return out;
}

}  // namespace lorvey
