/*
 * Draws a three-quarter arc whose start angle comes from the animation clock alone, so it keeps no
 * state between calls.
 */
#include "look/spinner.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include <imgui.h>

#include "look/theme.h"
#include "platform/ui/anim.h"
#include "platform/ui/probe.h"
#include "platform/ui/viewport.h"

namespace lorvey {

void busy_spinner(float size) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  if (!ImGui::IsItemVisible()) return;
  const ui::Rect rect = ui::Rect::from_min_size(pos, ImVec2(size, size));
  ui::probe("spinner", rect);
  constexpr float TAU = 2 * std::numbers::pi_v<float>;
  // One turn a second, the time taken modulo a turn so floats stay exact.
  const float start = static_cast<float>(std::fmod(ui::animations().now(), 1.0)) * TAU;
  // Taken off the radius below to leave room for the stroke: size 16 gives 8 − 2 = 6.
  const float width = 2.0f;
  ui::Painter painter = ui::Painter::window();
  painter.arc(rect.center(), size / 2 - width, start, start + 0.75f * TAU, width, current_palette().text);
  // Reached just when the spinner is visible, so a scrolled-away one stops asking for frames,
  // about 30 a second.
  if (ui::Viewport* viewport = ui::current_viewport())
    viewport->repaint().request_repaint_after(std::chrono::milliseconds(33));
}

}  // namespace lorvey
