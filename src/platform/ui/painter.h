#pragma once
// Painting over ImDrawList with the geometry done here, not by ImGui:
// ImGui's rounded rectangle shaves a pixel off pill radii, its anti-aliased
// convex fill needs clockwise points, and its colours are straight alpha
// while ours are premultiplied. A recorder sees every shape as emitted.

#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include <imgui.h>

namespace lorvey::ui {

// Arcs and angles are in radians.
inline constexpr float PI = std::numbers::pi_v<float>;

// Four 8-bit channels, red, green, blue, alpha, premultiplied by alpha.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  // An opaque colour from 0xRRGGBB.
  static constexpr Color rgb(std::uint32_t hex) {
    return Color{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                 static_cast<std::uint8_t>(hex), 255};
  }
  // Channels already premultiplied.
  static constexpr Color premul(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return Color{r, g, b, a};
  }
  static constexpr Color transparent() { return Color{}; }
  static constexpr Color white() { return Color{255, 255, 255, 255}; }
  static constexpr Color black() { return Color{0, 0, 0, 255}; }

  friend constexpr bool operator==(Color, Color) = default;
};

// A computed channel to 8 bits: add 0.5, clamp to 0..255, drop the fraction.
std::uint8_t quantise(float channel);
// Per channel a·(1 − t) + b·t, alpha included, quantised.
Color mix(Color a, Color b, float t);
// All four channels times k, quantised (fading a premultiplied colour).
Color scaled(Color c, float k);

// Premultiplied to ImGui's straight alpha, through ImGui::GetColorU32 so the
// style alpha (disabled regions) dims it. Needs a current ImGui context.
ImU32 to_imgui(Color c);
// The same without a context and without the style alpha.
ImU32 to_straight_u32(Color c);

// An axis-aligned rectangle in points.
struct Rect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};

  static Rect from_min_size(ImVec2 min, ImVec2 size) { return Rect{min, ImVec2(min.x + size.x, min.y + size.y)}; }
  static Rect from_center_size(ImVec2 c, ImVec2 size) {
    return Rect{ImVec2(c.x - size.x / 2, c.y - size.y / 2), ImVec2(c.x + size.x / 2, c.y + size.y / 2)};
  }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 size() const { return ImVec2(width(), height()); }
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  bool contains(ImVec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  bool empty() const { return !(max.x > min.x && max.y > min.y); }
  // Grown by d on every side (negative shrinks).
  Rect expanded(float d) const { return Rect{ImVec2(min.x - d, min.y - d), ImVec2(max.x + d, max.y + d)}; }
  Rect expanded(float dx, float dy) const {
    return Rect{ImVec2(min.x - dx, min.y - dy), ImVec2(max.x + dx, max.y + dy)};
  }
  Rect translated(float dx, float dy) const {
    return Rect{ImVec2(min.x + dx, min.y + dy), ImVec2(max.x + dx, max.y + dy)};
  }
  Rect intersect(const Rect& o) const;
  friend bool operator==(const Rect& a, const Rect& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  }
};

// Where a closed outline's width lies relative to the shape's edge.
enum class StrokeAlign { Center, Inside, Outside };

// One vertex of a colour mesh.
struct MeshVertex {
  ImVec2 pos;
  Color color;
};

// What one painter call emitted, for tests.
enum class ShapeKind {
  Polyline,    // open or closed stroke (lines, arcs, outlines)
  ConvexFill,  // convex polygon (rects, circles, triangles)
  Mesh,        // triangles with per-vertex colours
  PushClip,
  PopClip,
};

// The call that produced a shape.
enum class ShapeSource {
  Line,
  Polyline,
  ConvexFill,
  FillRect,
  StrokeRect,
  FillCircle,
  StrokeCircle,
  Arc,
  Mesh,
  GradientRect,
  Clip,
};

struct DrawnShape {
  ShapeKind kind = ShapeKind::Polyline;
  ShapeSource source = ShapeSource::Polyline;
  // The points handed to ImGui (a fill's after winding normalisation; a
  // closed outline's without the repeated first point).
  std::vector<ImVec2> points;
  bool closed = false;
  float width = 0;  // stroke width; 0 for fills
  Color color;      // premultiplied, before the style alpha
  // For rectangles and circles: the shape as asked after clamping (the
  // radius actually used; for StrokeRect the rectangle of the path's centre
  // line after alignment).
  Rect rect;
  float radius = 0;
  ImVec2 center{0, 0};
  // Meshes.
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  // Clip rectangle pushed (PushClip).
  Rect clip;

  int segments() const {  // edges of the outline or polyline
    if (points.size() < 2) return 0;
    return static_cast<int>(points.size()) - (closed ? 0 : 1);
  }
};

// Twice the signed area in screen coordinates (y down): positive when the
// points run clockwise on screen, which is what ImGui's AA fill wants.
float signed_area2(std::span<const ImVec2> points);

// Collects what painters emit. Not thread-safe: UI thread only.
class PaintRecorder {
 public:
  std::vector<DrawnShape> shapes;
  void clear() { shapes.clear(); }
};

// While alive, every Painter made on this thread without an explicit
// recorder also records into `recorder` (widgets make their own painters).
class ScopedPaintRecording {
 public:
  explicit ScopedPaintRecording(PaintRecorder& recorder);
  ~ScopedPaintRecording();
  ScopedPaintRecording(const ScopedPaintRecording&) = delete;
  ScopedPaintRecording& operator=(const ScopedPaintRecording&) = delete;

 private:
  PaintRecorder* previous_;
};

class Painter {
 public:
  // Paints into `list` (may be null: record only, no ImGui context needed)
  // and records into `recorder` if given, else into the thread's scoped
  // recording if one is active.
  explicit Painter(ImDrawList* list, PaintRecorder* recorder = nullptr);
  // The current ImGui window's draw list (and the scoped recording).
  static Painter window();
  // Record only: nothing reaches ImGui.
  static Painter recording(PaintRecorder& recorder) { return Painter(nullptr, &recorder); }

  ImDrawList* draw_list() const { return list_; }

  // Straight segment / open or closed polyline of `width` points.
  void line(ImVec2 a, ImVec2 b, float width, Color color);
  void polyline(std::span<const ImVec2> points, float width, Color color, bool closed = false);
  // Convex polygon, any winding (normalised to clockwise on screen).
  void fill_convex(std::span<const ImVec2> points, Color color);

  // Rounded rectangle, every corner radius `radius`, limited to half the
  // smaller side (so height/2 gives a full pill, unlike ImGui's).
  void fill_rect(const Rect& r, float radius, Color color);
  void stroke_rect(const Rect& r, float radius, float width, Color color, StrokeAlign align = StrokeAlign::Center);

  void fill_circle(ImVec2 center, float radius, Color color);
  void stroke_circle(ImVec2 center, float radius, float width, Color color, StrokeAlign align = StrokeAlign::Center);
  // Circular arc stroke from angle a0 to a1 (radians, 0 along +x, growing
  // toward +y). segments 0 = one per two points of arc length, at least 8.
  void arc(ImVec2 center, float radius, float a0, float a1, float width, Color color, int segments = 0);

  // Triangles with per-vertex premultiplied colours, interpolated and
  // blended premultiplied (exact fades to transparent).
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices);
  void gradient_vertical(const Rect& r, Color top, Color bottom);
  void gradient_corners(const Rect& r, Color top_left, Color top_right, Color bottom_right, Color bottom_left);

  // Clip rectangle; intersected with the current one unless told not to.
  void push_clip(const Rect& r, bool intersect_with_current = true);
  void pop_clip();
  Rect clip_rect() const;

 private:
  void emit(DrawnShape shape);
  ImDrawList* list_;
  PaintRecorder* recorder_;
  std::vector<Rect> record_clips_;  // clip stack when recording only
};

// Points on a circle from a0 to a1: n + 1 points, the last exactly at a1.
std::vector<ImVec2> arc_path(ImVec2 center, float radius, float a0, float a1, int segments);
// The default arc segment count: max(ceil(|a1 − a0|·radius·0.5), 8).
int arc_segments(float radius, float a0, float a1);
// The closed outline of a rounded rectangle, clockwise on screen from the
// top-left corner; radius limited to half the smaller side.
std::vector<ImVec2> rounded_rect_path(const Rect& r, float radius);
// Segments per quarter circle of a corner of this radius (0 for radius < 0.5).
int corner_segments(float radius);

}  // namespace lorvey::ui
