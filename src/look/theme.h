#pragma once
// The palette every drawing routine asks for, the eleven named themes, and
// handing a palette to ImGui's style for its stock widgets.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/ui/painter.h"

struct ImGuiContext;

namespace lorvey {

struct Palette {
  ui::Color background;    // window background
  ui::Color panel;         // framed sections, popups, menus
  ui::Color button;        // resting fill of buttons and widgets
  ui::Color button_hover;  // hovered fill
  ui::Color accent;        // selected, pressed, links, selection outline
  ui::Color accent_dim;    // selection fill, pressed stock widgets, hover outline
  ui::Color text;
  ui::Color weak_text;
  ui::Color border;  // 1-pixel outlines
  bool light = false;

  friend bool operator==(const Palette&, const Palette&) = default;
};

struct Theme {
  const char* name;
  Palette palette;
};

inline constexpr std::size_t THEME_COUNT = 11;
// Themes from this index on have a moving background and translucent panels.
inline constexpr std::uint32_t FIRST_ANIMATED_THEME = 7;
extern const std::array<Theme, THEME_COUNT> THEMES;

// The hover text of the "System" swatch in the theme picker.
inline constexpr const char* SYSTEM_THEME_HINT = "System: light or dark as your desktop is set, in your accent color";

// No accent colour reported by the desktop.
inline constexpr std::uint32_t NO_ACCENT = 0xFFFFFFFFu;

// Process-wide look state; lives for the whole run and survives reopening
// the window. The desktop-settings watcher writes SYSTEM_DARK and
// SYSTEM_ACCENT from its own thread.
extern std::atomic<std::uint32_t> THEME_INDEX;    // 0..10, 0 = "System"
extern std::atomic<bool> SYSTEM_DARK;             // desktop in dark mode
extern std::atomic<std::uint32_t> SYSTEM_ACCENT;  // 0x00RRGGBB or NO_ACCENT
extern std::atomic<float> BACKGROUND_TIME;        // clock of the last background frame

// The palette of the chosen theme, computed afresh (cheap; call per colour).
Palette current_palette();
// The "System" theme's palette from SYSTEM_DARK and SYSTEM_ACCENT.
Palette system_palette();

// The same as pure functions of their inputs.
Palette system_palette_for(bool dark, std::uint32_t accent_rgb);
Palette theme_palette(std::uint32_t index, bool dark, std::uint32_t accent_rgb, float time);

// Index of the theme with exactly this name; 0 ("System") for any other text.
std::uint32_t theme_index_for_name(std::string_view name);

// WCAG 2 relative luminance of the colour's red, green and blue.
float relative_luminance(ui::Color c);
float contrast_ratio(float luminance_a, float luminance_b);

// Opaque white or black, whichever reads on this accent fill.
ui::Color contrast_color(ui::Color accent);

// `colour` itself when it reads at `ratio` on a backdrop of luminance
// `backdrop`, else mixed toward `toward` in steps of 8 % until it does, or
// until `most_steps` steps are taken.
ui::Color readable_colour(ui::Color colour, ui::Color toward, float backdrop, float ratio, int most_steps);

// Writes current_palette() into the context's style (colours, spacing,
// rounding). Called when the window opens and when the theme or the desktop's
// mode changes, not per frame.
void apply_theme(ImGuiContext* context);

}  // namespace lorvey
