/*
 * Lets the user pick a whole number by dragging a handle; value-to-position and position-to-value
 * use the same travel length, so they undo each other up to rounding. Each frame round_slider
 * reserves its space, takes the press state from ImGui, turns the pointer's x into a value and
 * then paints from that value, so the handle shows the new one at once. The caller owns the value;
 * the held flag and the hover fade are kept between frames under the widget's id.
 */
#include "look/slider.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "look/theme.h"
#include "platform/ui/anim.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

constexpr std::uint32_t SLIDER_HOVER_SALT = 1;

// Zero when the rectangle is no wider than the handle, so callers must test it before dividing.
float travel(const ui::Rect& rect) { return std::max(0.0f, rect.width() - 2 * SLIDER_HANDLE_RADIUS); }

}  // namespace

float slider_x_for(const ui::Rect& rect, int value, int min, int max) {
  // At least 1, so min == max does not divide by zero. With rect.min.x 0, width 216 and range
  // 0..100, travel is 200 and value 25 lands at 8 + 0.25·200 = 58.
  const float span = static_cast<float>(std::max(1, max - min));
  const float t = static_cast<float>(std::clamp(value, min, max) - min) / span;
  return rect.min.x + SLIDER_HANDLE_RADIUS + t * travel(rect);
}

int slider_value_at(const ui::Rect& rect, float x, int min, int max) {
  const float len = travel(rect);
  const float t = len > 0 ? std::clamp((x - rect.min.x - SLIDER_HANDLE_RADIUS) / len, 0.0f, 1.0f) : 0.0f;
  return min + static_cast<int>(std::lround(t * static_cast<float>(max - min)));
}

SliderResponse round_slider(float length, int& value, int min, int max) {
  SliderResponse out;
  WidgetResponse& r = out.widget;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  r.id = next_widget_id();
  const ImVec2 size(std::max(length, 2 * SLIDER_HANDLE_RADIUS), SLIDER_HEIGHT);
  r.rect = ui::Rect::from_min_size(window->DC.CursorPos, size);
  const ImRect bb(r.rect.min, r.rect.max);
  ImGui::ItemSize(size);
  if (window->SkipItems || !ImGui::ItemAdd(bb, r.id)) return out;
  r.visible = true;
  ui::probe("slider", r.rect, r.id);
  r.clicked = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &r.held, ImGuiButtonFlags_None);
  if (r.hovered || r.held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  // The stored flag must be read before this frame's state overwrites it: held then and not now
  // marks the end of a drag.
  bool* was_held = ImGui::GetStateStorage()->GetBoolRef(r.id, false);
  out.dragging = r.held;
  out.drag_ended = *was_held && !r.held;
  *was_held = r.held;
  if (r.held) {
    const int v = slider_value_at(r.rect, ImGui::GetIO().MousePos.x, min, max);
    if (v != value) {
      value = v;
      out.changed = true;
      ImGui::MarkItemEdited(r.id);
    }
  }

  const Palette p = current_palette();
  ui::Animations& anims = ui::animations();
  anims.set_enabled(BUTTON_ANIMATIONS.load(std::memory_order_relaxed));
  const float h = anims.animate_bool(ui::anim_key(r.id, SLIDER_HOVER_SALT), r.hovered || r.held, HOVER_FADE_SECONDS);
  ui::Painter painter = ui::Painter::window();
  const float cy = r.rect.center().y;
  const float hx = slider_x_for(r.rect, value, min, max);
  const ui::Rect rail{ImVec2(r.rect.min.x, cy - 2), ImVec2(r.rect.max.x, cy + 2)};
  painter.fill_rect(rail, 2, ui::mix(p.button, p.button_hover, h));
  painter.fill_rect(ui::Rect{rail.min, ImVec2(hx, rail.max.y)}, 2, p.accent);
  const float knob = SLIDER_HANDLE_RADIUS + h;
  painter.fill_circle(ImVec2(hx, cy + 1), knob, ui::Color::premul(0, 0, 0, 60));
  painter.fill_circle(ImVec2(hx, cy), knob, ui::Color::white());
  // The ring keeps the white knob visible on light panels.
  painter.stroke_circle(ImVec2(hx, cy), knob, 2, p.accent, ui::StrokeAlign::Inside);
  return out;
}

}  // namespace lorvey
