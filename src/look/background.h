#pragma once
// The moving pictures behind the content in the animated themes.

#include <cstdint>

#include "look/theme.h"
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

// The brightest the theme's picture makes the background where a band
// passes: its brightest band at its brightest, over `p.background`. The
// specks (stars, sparks, the shooting star) are left out. The background
// itself for the themes without a picture.
ui::Color brightest_backdrop(std::uint32_t theme, const Palette& p);
// A text drawn straight on the window's background, where the picture
// passes beneath it (the status line, the mini strip's line): `colour`,
// moved toward the palette's text colour as far as it takes to read at
// 4.5:1 there at every moment. Reads THEME_INDEX and current_palette().
ui::Color readable_on_background(ui::Color colour);

}  // namespace lorvey
