/*
 * Describes each icon as a short list of strokes, fills, rounded rectangles and rings, then paints
 * that list. Icons are written in unit coordinates around the centre of the rectangle, and Space
 * maps them to the screen, so one description serves every size. icon_shapes builds the list
 * without drawing, and paint_icon hands the shapes to the painter in list order, so a later shape
 * covers an earlier one.
 */
#include "look/icons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "look/theme.h"

namespace lorvey {

namespace {

using ui::PI;

// Unit coordinates of the icon space, mapped onto a rectangle.
class Space {
 public:
  // One unit is half the shorter side, so icons keep their proportions in a rectangle that is not
  // square. For 40 by 24 at the origin the centre is (20, 12) and the unit 12, so at(0.5, -0.5) is
  // (26, 6), y growing downwards.
  explicit Space(const ui::Rect& r) : c_(r.center()), w_(icon_unit(r)), sw_(icon_stroke_width(r)) {}

  ImVec2 at(float x, float y) const { return ImVec2(c_.x + x * w_, c_.y + y * w_); }
  float units(float u) const { return u * w_; }
  float sw() const { return sw_; }

  std::vector<ImVec2> points(std::initializer_list<ImVec2> unit_points) const {
    std::vector<ImVec2> out;
    out.reserve(unit_points.size());
    for (ImVec2 p : unit_points) out.push_back(at(p.x, p.y));
    return out;
  }
  std::vector<ImVec2> arc(float cx, float cy, float r, float a0, float a1) const {
    return arc_points(at(cx, cy), units(r), a0, a1);
  }

 private:
  ImVec2 c_;
  float w_;
  float sw_;
};

// `width` is in screen points already, not in icon units; callers pass sw() or a multiple of it.
IconShape stroke(std::vector<ImVec2> pts, float width) {
  IconShape s;
  s.type = IconShape::Type::Stroke;
  s.points = std::move(pts);
  s.width = width;
  return s;
}

IconShape fill(std::vector<ImVec2> pts) {
  IconShape s;
  s.type = IconShape::Type::Fill;
  s.points = std::move(pts);
  return s;
}

// The arguments go x0, x1, y0, y1, the smaller value first, because the rectangle is built from
// its min and max corners. The radius is not scaled, so the corners stay the same at any icon
// size.
IconShape filled_rect(const Space& sp, float x0, float x1, float y0, float y1, float radius_px) {
  IconShape s;
  s.type = IconShape::Type::FilledRect;
  s.rect = ui::Rect{sp.at(x0, y0), sp.at(x1, y1)};
  s.radius = radius_px;
  return s;
}

// The loop arrow of InstantReplay and Refresh: the arc, then its arrowhead
// at the arc's far end pointing on along it.
void add_loop_arrow(const Space& sp, std::vector<IconShape>& out) {
  // The arc covers the full circle less 0.9 radians, about 308 degrees, which leaves a gap near
  // the top for the arrowhead.
  const float a0 = -PI / 2 - 0.2f;
  const float a1 = 3 * PI / 2 - 1.1f;
  out.push_back(stroke(sp.arc(0, 0, 0.58f, a0, a1), sp.sw()));
  // d points from the centre to the arc's end, and t is d turned a quarter, the direction in which
  // the angle grows. The head has its tip 0.30 along t and its base corners 0.24 to either side
  // along d.
  const ImVec2 d(std::cos(a1), std::sin(a1));
  const ImVec2 t(-d.y, d.x);
  const ImVec2 e(0.58f * d.x, 0.58f * d.y);
  out.push_back(fill({sp.at(e.x + 0.30f * t.x, e.y + 0.30f * t.y), sp.at(e.x - 0.24f * d.x, e.y - 0.24f * d.y),
                      sp.at(e.x + 0.24f * d.x, e.y + 0.24f * d.y)}));
}

// The speaker is not convex (its outline turns the other way where the box
// meets the cone), so it goes as two convex fills: the box, then the cone.
void add_speaker(const Space& sp, std::vector<IconShape>& out) {
  // Both fills share the edge at x = -0.48, so they meet without a gap.
  out.push_back(fill(sp.points({{-0.72f, -0.20f}, {-0.48f, -0.20f}, {-0.48f, 0.20f}, {-0.72f, 0.20f}})));
  out.push_back(fill(sp.points({{-0.48f, -0.20f}, {-0.10f, -0.55f}, {-0.10f, 0.55f}, {-0.48f, 0.20f}})));
}

// Looked up by the numeric value of IconKind, so the order must follow the enum. A missing name
// would leave a null pointer, which a string_view cannot be made from.
constexpr const char* ICON_NAMES[ICON_COUNT] = {
    "Power",       "Home",       "Back",     "Options", "InstantReplay", "Rewind", "PlayPause", "Play",   "Pause",
    "FastForward", "VolumeDown", "VolumeUp", "Mute",    "Refresh",       "Send",   "Settings",  "Search", "Chevron"};

}  // namespace

std::string_view icon_name(IconKind icon) {
  // As an unsigned number, a negative value turns into a large one, so a single comparison covers
  // both ends.
  const auto i = static_cast<std::uint32_t>(icon);
  return i < ICON_COUNT ? ICON_NAMES[i] : "icon";
}

// The radius is the one on screen, since the number of segments is chosen from it and the sweep.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float a0, float a1) {
  return ui::arc_path(centre, radius, a0, a1, ui::arc_segments(radius, a0, a1));
}

float icon_unit(const ui::Rect& rect) { return std::min(rect.width(), rect.height()) / 2.0f; }

// The floor takes over when the unit is below about 11.4: a unit of 10 would give 1.4 and gets
// 1.6, while a unit of 20 gives 2.8.
float icon_stroke_width(const ui::Rect& rect) { return std::max(0.14f * icon_unit(rect), 1.6f); }

// `angle` is in radians and turns the Chevron alone. A value without a case yields an empty list.
std::vector<IconShape> icon_shapes(const ui::Rect& rect, IconKind icon, float angle) {
  const Space sp(rect);
  const float sw = sp.sw();
  std::vector<IconShape> out;
  switch (icon) {
    case IconKind::Power:
      // The arc leaves out 0.75 radians on either side of straight up, and the vertical bar stands
      // in that gap.
      out.push_back(stroke(sp.arc(0, 0.08f, 0.62f, -PI / 2 + 0.75f, 3 * PI / 2 - 0.75f), sw));
      out.push_back(stroke(sp.points({{0, -0.78f}, {0, -0.05f}}), sw));
      break;
    case IconKind::Home:
      out.push_back(stroke(sp.points({{-0.74f, 0.02f}, {0, -0.70f}, {0.74f, 0.02f}}), sw));
      out.push_back(stroke(sp.points({{-0.62f, -0.08f}, {-0.62f, 0.62f}, {0.62f, 0.62f}, {0.62f, -0.08f}}), sw));
      out.push_back(stroke(sp.points({{-0.18f, 0.62f}, {-0.18f, 0.20f}, {0.18f, 0.20f}, {0.18f, 0.62f}}), sw));
      break;
    case IconKind::Back: {
      // The arc's ends, (0.12, -0.30) and (0.12, 0.54), lie at the heights of the two single
      // points, so the stroke joins them with level lines. Moving the arc means moving those
      // points too.
      std::vector<ImVec2> path{sp.at(-0.55f, -0.30f)};
      const std::vector<ImVec2> arc = sp.arc(0.12f, 0.12f, 0.42f, -PI / 2, PI / 2);
      path.insert(path.end(), arc.begin(), arc.end());
      path.push_back(sp.at(-0.30f, 0.54f));
      out.push_back(stroke(std::move(path), sw));
      out.push_back(stroke(sp.points({{-0.25f, -0.62f}, {-0.58f, -0.30f}, {-0.25f, 0.02f}}), sw));
      break;
    }
    case IconKind::Options:
      out.push_back(stroke(sp.points({{0, -0.62f}, {0, 0.62f}}), sw));
      // The ends lie 0.62 from the centre at 30 degrees (0.62 times the cosine is 0.5369, times
      // the sine 0.31), as long as the upright bar, which makes an even six-armed star.
      out.push_back(stroke(sp.points({{0.5369f, -0.31f}, {-0.5369f, 0.31f}}), sw));
      out.push_back(stroke(sp.points({{0.5369f, 0.31f}, {-0.5369f, -0.31f}}), sw));
      break;
    case IconKind::InstantReplay:
      add_loop_arrow(sp, out);
      out.push_back(fill(sp.points({{-0.154f, -0.22f}, {-0.154f, 0.22f}, {0.22f, 0}})));
      break;
    case IconKind::Rewind:
      // The two triangles mirror those of FastForward; keep the numbers in step so that the pair
      // matches.
      out.push_back(fill(sp.points({{-0.024f, -0.42f}, {-0.024f, 0.42f}, {-0.696f, 0}})));
      out.push_back(fill(sp.points({{0.696f, -0.42f}, {0.696f, 0.42f}, {0.024f, 0}})));
      break;
    case IconKind::PlayPause:
      out.push_back(fill(sp.points({{-0.62f, -0.50f}, {-0.62f, 0.50f}, {0.10f, 0}})));
      out.push_back(filled_rect(sp, 0.22f, 0.38f, -0.50f, 0.50f, 1.0f));
      out.push_back(filled_rect(sp, 0.52f, 0.68f, -0.50f, 0.50f, 1.0f));
      break;
    case IconKind::Play:
      out.push_back(fill(sp.points({{-0.45f, -0.62f}, {-0.45f, 0.62f}, {0.62f, 0}})));
      break;
    case IconKind::Pause:
      out.push_back(filled_rect(sp, -0.38f, -0.14f, -0.575f, 0.575f, 2.0f));
      out.push_back(filled_rect(sp, 0.14f, 0.38f, -0.575f, 0.575f, 2.0f));
      break;
    case IconKind::FastForward:
      out.push_back(fill(sp.points({{-0.696f, -0.42f}, {-0.696f, 0.42f}, {-0.024f, 0}})));
      out.push_back(fill(sp.points({{0.024f, -0.42f}, {0.024f, 0.42f}, {0.696f, 0}})));
      break;
    case IconKind::VolumeDown:
      add_speaker(sp, out);
      out.push_back(stroke(sp.points({{0.24f, 0}, {0.72f, 0}}), sw));
      break;
    case IconKind::VolumeUp:
      add_speaker(sp, out);
      out.push_back(stroke(sp.points({{0.24f, 0}, {0.72f, 0}}), sw));
      out.push_back(stroke(sp.points({{0.48f, -0.24f}, {0.48f, 0.24f}}), sw));
      break;
    case IconKind::Mute:
      add_speaker(sp, out);
      out.push_back(stroke(sp.points({{0.24f, -0.24f}, {0.72f, 0.24f}}), sw));
      out.push_back(stroke(sp.points({{0.24f, 0.24f}, {0.72f, -0.24f}}), sw));
      break;
    case IconKind::Refresh:
      add_loop_arrow(sp, out);
      break;
    case IconKind::Send: {
      out.push_back(fill(sp.points({{-0.60f, -0.55f}, {0.65f, 0}, {-0.60f, 0.55f}})));
      // The notch is painted in the panel colour over the triangle, so it must be pushed second.
      // This gives a dented outline without a fill that is not convex.
      IconShape notch = fill(sp.points({{-0.60f, -0.12f}, {-0.05f, 0}, {-0.60f, 0.12f}}));
      notch.panel_colour = true;
      out.push_back(std::move(notch));
      break;
    }
    case IconKind::Settings: {
      out.push_back(stroke(sp.arc(0, 0, 0.36f, 0, 2 * PI), sw));
      // Eight teeth, 45 degrees apart, run from 0.50 to 0.74 and cross the ring at 0.58, which
      // ties them together.
      for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * PI / 4;
        const float c = std::cos(a), s = std::sin(a);
        out.push_back(stroke({sp.at(0.50f * c, 0.50f * s), sp.at(0.74f * c, 0.74f * s)}, 1.6f * sw));
      }
      IconShape ring;
      ring.type = IconShape::Type::Ring;
      ring.centre = sp.at(0, 0);
      ring.radius = sp.units(0.58f);
      ring.width = 1.2f * sw;
      out.push_back(std::move(ring));
      break;
    }
    case IconKind::Search: {
      out.push_back(stroke(sp.arc(-0.14f, -0.14f, 0.44f, 0, 2 * PI), sw));
      // The point on the lens circle at 45 degrees, about 0.17 on both axes, so the handle starts
      // on the rim.
      const float h = -0.14f + 0.44f * std::cos(PI / 4);
      out.push_back(stroke(sp.points({{h, h}, {0.66f, 0.66f}}), sw));
      break;
    }
    case IconKind::Chevron: {
      const float c = std::cos(angle), s = std::sin(angle);
      std::vector<ImVec2> pts;
      for (ImVec2 p : {ImVec2(-0.21f, 0.42f), ImVec2(0.21f, 0), ImVec2(-0.21f, -0.42f)}) {
        // Rotates the point about the centre. At angle 0 the tip (0.21, 0) points right; at PI / 2
        // it becomes (0, 0.21), which is down on the screen.
        pts.push_back(sp.at(p.x * c - p.y * s, p.x * s + p.y * c));
      }
      out.push_back(stroke(std::move(pts), sw));
      break;
    }
  }
  return out;
}

void paint_icon(ui::Painter& painter, const ui::Rect& rect, IconKind icon, float angle, ui::Color colour) {
  // Values outside the table draw nothing (they come from stored key tables).
  if (static_cast<std::uint32_t>(icon) >= ICON_COUNT) return;
  for (const IconShape& s : icon_shapes(rect, icon, angle)) {
    switch (s.type) {
      case IconShape::Type::Stroke:
        painter.polyline(s.points, s.width, colour);
        break;
      case IconShape::Type::Fill:
        // Needs a convex outline, which is why icon_shapes splits or overlays the shapes that are
        // not. The palette is read just for shapes in the panel colour.
        painter.fill_convex(s.points, s.panel_colour ? current_palette().panel : colour);
        break;
      case IconShape::Type::FilledRect:
        painter.fill_rect(s.rect, s.radius, colour);
        break;
      case IconShape::Type::Ring:
        painter.stroke_circle(s.centre, s.radius, s.width, colour);
        break;
    }
  }
}

}  // namespace lorvey
