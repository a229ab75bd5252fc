#pragma once
// The window's own painted widgets: pill buttons with a shadow, hover and
// press fades, a click ripple and content that stays legible on the accent;
// the settings switch and the theme swatch in the same manner.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "look/icons.h"
#include "platform/ui/painter.h"

namespace lorvey {

// The "Animated buttons" preference. Off: fades jump, no press-in, no ripple.
extern std::atomic<bool> BUTTON_ANIMATIONS;

inline constexpr float HOVER_FADE_SECONDS = 0.15f;
inline constexpr float PRESS_FADE_SECONDS = 0.10f;
inline constexpr float RIPPLE_SECONDS = 0.45f;
inline constexpr float SWITCH_SECONDS = 0.18f;
inline constexpr float SWATCH_SELECT_SECONDS = 0.20f;

// What a widget did this frame. Each widget also reports itself to the
// test probe: text buttons by their text, icon buttons by the icon's name
// ("Home"), "switch" and "swatch".
struct WidgetResponse {
  ImGuiID id = 0;
  ui::Rect rect;
  bool visible = false;
  bool hovered = false;
  bool held = false;     // primary button held down on it
  bool clicked = false;  // primary click (also one made from the keyboard)
  bool changed = false;  // toggle_switch flipped its value
};

// The id of the next of our widgets in the current window: a per-frame
// sequence under the current ID stack, never the widget's text. Push an ID
// around lists whose length changes.
ImGuiID next_widget_id();

// The progress (0 to below 1) of the widget's click ripple; with `trigger`
// a new one starts now. None while no ripple runs or animations are off.
std::optional<float> ripple_progress(ImGuiID id, bool trigger);
// The widget's fade towards `on` over `seconds` (0 to 1), one of several under
// one id told apart by `salt`; it jumps while animations are off.
float widget_fade(ImGuiID id, std::uint32_t salt, bool on, float seconds);

// Corner radius of a pill of this height: nearest integer to height/2, 0..255.
float pill_radius(float height);

WidgetResponse icon_button(float width, float height, IconKind icon, float angle, bool selected,
                           std::optional<ui::Color> icon_colour = std::nullopt);
WidgetResponse text_button(float width, float height, std::string_view text, bool selected);
WidgetResponse menu_button(float width, float height, std::string_view text);
// 44 × 24; a click flips `value` and sets `changed`.
WidgetResponse toggle_switch(bool& value);
// 34 × 34 disc in `large` with a small disc in `small`; ring while selected.
WidgetResponse theme_swatch(ui::Color small, ui::Color large, bool selected);

}  // namespace lorvey
