#pragma once
// A horizontal slider with a round handle over whole numbers, painted like
// the other widgets (ImGui 1.86's own slider has a square grab). Pressing
// on the rail jumps the handle there and starts a drag.

#include "look/widgets.h"

namespace lorvey {

inline constexpr float SLIDER_HEIGHT = 20.0f;
inline constexpr float SLIDER_HANDLE_RADIUS = 8.0f;

struct SliderResponse {
  WidgetResponse widget;    // probed as "slider"
  bool changed = false;     // the value moved this frame
  bool dragging = false;    // the pointer is held down on it
  bool drag_ended = false;  // the drag ended this frame
};

// The handle centre travels from rect.min.x + radius to rect.max.x − radius.
float slider_x_for(const ui::Rect& rect, int value, int min, int max);
// The value under pointer position x, rounded and limited to min..max.
int slider_value_at(const ui::Rect& rect, float x, int min, int max);

// `length` wide, SLIDER_HEIGHT high; `value` follows the pointer while held.
SliderResponse round_slider(float length, int& value, int min, int max);

}  // namespace lorvey
