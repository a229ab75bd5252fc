#pragma once
// The window's icons, drawn as strokes and convex fills scaled to any
// rectangle: no icon images, no icon font.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ui/painter.h"

namespace lorvey {

// Stored by number in the remote's key tables: keep the order.
enum class IconKind : std::uint32_t {
  Power = 0,
  Home,
  Back,
  Options,
  InstantReplay,
  Rewind,
  PlayPause,
  Play,
  Pause,
  FastForward,
  VolumeDown,
  VolumeUp,
  Mute,
  Refresh,
  Send,
  Settings,
  Search,
  Chevron,
};
inline constexpr std::uint32_t ICON_COUNT = 18;

// The variant's name ("Home"); "icon" for a value outside the table.
std::string_view icon_name(IconKind icon);

// n + 1 points on the circle from a0 to a1, the last exactly at a1, with
// n = max(ceil(|a1 − a0|·radius·0.5), 8): one segment per two pixels of arc.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float a0, float a1);

// One shape of an icon in screen coordinates, in drawing order.
struct IconShape {
  enum class Type {
    Stroke,      // open polyline of `width`
    Fill,        // convex polygon
    FilledRect,  // `rect` with corner radius `radius` (pixels)
    Ring,        // circle outline: `centre`, `radius`, `width`
  };
  Type type = Type::Stroke;
  std::vector<ImVec2> points;
  ui::Rect rect;
  ImVec2 centre{0, 0};
  float radius = 0;
  float width = 0;
  bool panel_colour = false;  // the Send icon's notch
};

// Half the smaller side of the rectangle: one icon unit in pixels.
float icon_unit(const ui::Rect& rect);
// max(0.14·unit, 1.6) pixels.
float icon_stroke_width(const ui::Rect& rect);

// The shapes of `icon` in `rect`; `angle` turns the Chevron only.
std::vector<IconShape> icon_shapes(const ui::Rect& rect, IconKind icon, float angle);

// Paints `icon` into `rect` in `colour` (the Send notch in the palette's panel).
void paint_icon(ui::Painter& painter, const ui::Rect& rect, IconKind icon, float angle, ui::Color colour);

}  // namespace lorvey
