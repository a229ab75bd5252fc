#pragma once
// The moving pictures behind the content in the animated themes.

#include "platform/ui/painter.h"

namespace lorvey {

// Paints the animated theme's picture into `rect` (points) of the current
// window, publishes BACKGROUND_TIME and asks for the next frame (33 ms
// focused, 100 ms unfocused, none when minimised). Other themes: nothing.
void paint_background(const ui::Rect& rect);
// The same over the whole current window, its inner margin included (ImGui
// clips a window's drawing half a margin in from its edges, so the clip is
// widened for the picture).
void paint_window_background();
// The same into a given painter; the clock is the animations' clock and the
// window is ui::current_viewport() (no frame requests without one).
void paint_background(ui::Painter& painter, const ui::Rect& rect);

}  // namespace lorvey
