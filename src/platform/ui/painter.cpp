/*
 * Turns lines, rectangles, circles, arcs and meshes into points or triangles and sends them to an
 * ImGui draw list, a recorder, or both. The outline and fill methods build a DrawnShape and pass
 * it to emit(), which draws and then records it; meshes and clips talk to the list and the
 * recorder themselves. Colours are premultiplied: they are converted to straight alpha for ImGui's
 * own primitives, while meshes keep them and switch the blend function around their triangles.
 * Curves are flattened here, with segment counts that follow the radius.
 */
#include "platform/ui/painter.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace lorvey::ui {
namespace {

// Set for the length of a ScopedPaintRecording and read when a Painter is built, so code that
// makes its own Painter on this thread is recorded without being handed a recorder.
thread_local PaintRecorder* scoped_recorder = nullptr;

// Largest gap between a corner's true arc and its chords, in points.
constexpr float kCornerError = 0.2f;

// Our meshes carry premultiplied colours; blend them as such, then let the
// backend restore its own state.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

bool same_point(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

}  // namespace

// Rounds to the nearest by adding a half and truncating: 127.5 gives 128. The range is checked
// before the cast because converting an out-of-range float to an integer is undefined.
std::uint8_t quantise(float channel) {
  float v = channel + 0.5f;
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Blending premultiplied channels weights each colour by its alpha, so a transparent end adds no
// tint. A t outside 0 to 1 extrapolates and quantise() clamps the result.
Color mix(Color a, Color b, float t) {
  auto m = [t](std::uint8_t x, std::uint8_t y) {
    return quantise(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t);
  };
  return Color{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// All four channels are scaled, since fading a premultiplied colour must keep colour and alpha in
// step: opaque white at 0.5 becomes 128 in each.
Color scaled(Color c, float k) {
  return Color{quantise(c.r * k), quantise(c.g * k), quantise(c.b * k), quantise(c.a * k)};
}

// Divides the alpha back out, with a / 2 added to round: channel 64 at alpha 128 gives (16320 +
// 64) / 128 = 128. A channel above its alpha would exceed 255 and is capped. Zero alpha returns
// early, as it cannot be divided by.
ImU32 to_straight_u32(Color c) {
  if (c.a == 0) return 0;
  auto un = [a = c.a](std::uint8_t v) -> ImU32 {
    unsigned s = (static_cast<unsigned>(v) * 255u + a / 2u) / a;
    return std::min(s, 255u);
  };
  return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

// GetColorU32 also multiplies in the style's global Alpha, so shapes drawn through here fade with
// the window.
ImU32 to_imgui(Color c) { return ImGui::GetColorU32(to_straight_u32(c)); }

Rect Rect::intersect(const Rect& o) const {
  Rect r{ImVec2(std::max(min.x, o.min.x), std::max(min.y, o.min.y)),
         ImVec2(std::min(max.x, o.max.x), std::min(max.y, o.max.y))};
  if (r.max.x < r.min.x) r.max.x = r.min.x;
  if (r.max.y < r.min.y) r.max.y = r.min.y;
  return r;
}

// Shoelace sum, twice the area. With y pointing down it is positive for points that run clockwise
// on screen, which fill_convex() relies on.
float signed_area2(std::span<const ImVec2> p) {
  float sum = 0;
  for (std::size_t i = 0, n = p.size(); i < n; ++i) {
    const ImVec2& a = p[i];
    const ImVec2& b = p[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// About one segment for every 2 points of arc length: a full circle of radius 20 gives 63. The
// negated test also sends NaN to the minimum of 8, and the cap keeps the cast in range.
int arc_segments(float radius, float a0, float a1) {
  float n = std::ceil(std::fabs(a1 - a0) * radius * 0.5f);
  if (!(n >= 8.0f)) return 8;
  return static_cast<int>(std::min(n, 4096.0f));
}

// Returns segments + 1 points, both ends included. The last uses a1 itself, so rounding can't
// shift the end; over a full turn it repeats the first point and callers drop it.
std::vector<ImVec2> arc_path(ImVec2 c, float radius, float a0, float a1, int segments) {
  segments = std::max(segments, 1);
  std::vector<ImVec2> pts;
  pts.reserve(static_cast<std::size_t>(segments) + 1);
  for (int i = 0; i <= segments; ++i) {
    float a = i == segments ? a1 : a0 + (a1 - a0) * static_cast<float>(i) / segments;
    pts.emplace_back(c.x + radius * std::cos(a), c.y + radius * std::sin(a));
  }
  return pts;
}

// A chord spanning an angle s strays from its arc by radius * (1 - cos(s / 2)); this solves for
// the s that gives kCornerError. Radius 8 gives a step of about 0.448, so 4 segments per quarter
// turn. Zero means a square corner.
int corner_segments(float radius) {
  if (radius < 0.5f) return 0;
  float step = 2.0f * std::acos(1.0f - std::min(kCornerError / radius, 1.0f));
  int n = static_cast<int>(std::ceil((PI / 2) / step));
  return std::clamp(n, 2, 32);
}

std::vector<ImVec2> rounded_rect_path(const Rect& r, float radius) {
  float w = r.width(), h = r.height();
  // The inner max keeps the upper bound from falling below zero for an inverted rectangle, which
  // std::clamp does not allow.
  radius = std::clamp(radius, 0.0f, std::max(0.0f, std::min(w, h) / 2));
  int n = corner_segments(radius);
  std::vector<ImVec2> pts;
  if (n == 0) {
    pts = {r.min, ImVec2(r.max.x, r.min.y), r.max, ImVec2(r.min.x, r.max.y)};
    return pts;
  }
  pts.reserve(4 * (static_cast<std::size_t>(n) + 1));
  const ImVec2 centres[4] = {ImVec2(r.min.x + radius, r.min.y + radius), ImVec2(r.max.x - radius, r.min.y + radius),
                             ImVec2(r.max.x - radius, r.max.y - radius), ImVec2(r.min.x + radius, r.max.y - radius)};
  // Corners run from top left clockwise on screen, each arc starting where the side before it
  // ends. Fills need this order, so centres and starts must change together.
  const float starts[4] = {PI, 1.5f * PI, 0.0f, 0.5f * PI};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i <= n; ++i) {
      float a = starts[k] + (PI / 2) * static_cast<float>(i) / n;
      ImVec2 p(centres[k].x + radius * std::cos(a), centres[k].y + radius * std::sin(a));
      // Where two corners meet (a full pill side) the points coincide.
      if (!pts.empty() && std::fabs(pts.back().x - p.x) < 1e-4f && std::fabs(pts.back().y - p.y) < 1e-4f) continue;
      pts.push_back(p);
    }
  }
  // The loop compares neighbours only. In a wide pill the last corner ends where the first began,
  // on the left side, and that repeat is removed here.
  if (pts.size() > 1 && std::fabs(pts.front().x - pts.back().x) < 1e-4f &&
      std::fabs(pts.front().y - pts.back().y) < 1e-4f)
    pts.pop_back();
  return pts;
}

// Keeps the recorder that was active, so scopes can nest; they must end in reverse order on the
// same thread.
ScopedPaintRecording::ScopedPaintRecording(PaintRecorder& recorder) : previous_(scoped_recorder) {
  scoped_recorder = &recorder;
}
ScopedPaintRecording::~ScopedPaintRecording() { scoped_recorder = previous_; }

// An explicit recorder wins over the scoped one. The choice is made once, so a Painter built
// before a recording scope opens is not captured by it.
Painter::Painter(ImDrawList* list, PaintRecorder* recorder)
    : list_(list), recorder_(recorder ? recorder : scoped_recorder) {}

Painter Painter::window() { return Painter(ImGui::GetWindowDrawList()); }

void Painter::emit(DrawnShape shape) {
  // Fully transparent shapes are not drawn but are still recorded below. Recording comes last
  // because it moves the points away.
  if (list_ && shape.color.a != 0) {
    switch (shape.kind) {
      case ShapeKind::Polyline:
        if (shape.points.size() >= 2)
          list_->AddPolyline(shape.points.data(), static_cast<int>(shape.points.size()), to_imgui(shape.color),
                             shape.closed ? ImDrawFlags_Closed : 0, shape.width);
        break;
      case ShapeKind::ConvexFill:
        if (shape.points.size() >= 3)
          list_->AddConvexPolyFilled(shape.points.data(), static_cast<int>(shape.points.size()), to_imgui(shape.color));
        break;
      default:
        break;
    }
  }
  if (recorder_) recorder_->shapes.push_back(std::move(shape));
}

void Painter::line(ImVec2 a, ImVec2 b, float width, Color color) {
  DrawnShape s;
  s.kind = ShapeKind::Polyline;
  s.source = ShapeSource::Line;
  s.points = {a, b};
  s.width = width;
  s.color = color;
  emit(std::move(s));
}

void Painter::polyline(std::span<const ImVec2> points, float width, Color color, bool closed) {
  DrawnShape s;
  s.kind = ShapeKind::Polyline;
  s.source = ShapeSource::Polyline;
  s.points.assign(points.begin(), points.end());
  // The closed flag already draws the edge back to the start, so a repeated point would add an
  // edge of no length.
  if (closed && s.points.size() > 2 && same_point(s.points.front(), s.points.back())) s.points.pop_back();
  s.closed = closed;
  s.width = width;
  s.color = color;
  emit(std::move(s));
}

void Painter::fill_convex(std::span<const ImVec2> points, Color color) {
  DrawnShape s;
  s.kind = ShapeKind::ConvexFill;
  s.source = ShapeSource::ConvexFill;
  s.points.assign(points.begin(), points.end());
  // A repeated closing point makes a zero-length edge with no normal.
  if (s.points.size() > 3 && same_point(s.points.front(), s.points.back())) s.points.pop_back();
  // ImGui's anti-aliased fill expects clockwise points; in the other order its soft fringe would
  // fall on the wrong side of the edge.
  if (signed_area2(s.points) < 0) std::reverse(s.points.begin(), s.points.end());
  s.closed = true;
  s.color = color;
  emit(std::move(s));
}

void Painter::fill_rect(const Rect& r, float radius, Color color) {
  if (r.empty()) return;
  DrawnShape s;
  s.kind = ShapeKind::ConvexFill;
  s.source = ShapeSource::FillRect;
  s.rect = r;
  s.radius = std::clamp(radius, 0.0f, std::min(r.width(), r.height()) / 2);
  s.points = rounded_rect_path(r, s.radius);
  s.closed = true;
  s.color = color;
  emit(std::move(s));
}

void Painter::stroke_rect(const Rect& r, float radius, float width, Color color, StrokeAlign align) {
  // A stroke is centred on its path, so the path moves by half the width to put the stroke's edge
  // on the rectangle. The radius moves too, keeping the corners concentric: an inside stroke of 2
  // on radius 8 runs at 7.
  float shift = align == StrokeAlign::Outside ? width / 2 : align == StrokeAlign::Inside ? -width / 2 : 0.0f;
  Rect path = r.expanded(shift);
  // An inside stroke wider than the rectangle turns its path inside out; nothing is drawn or
  // recorded then.
  if (path.width() < 0 || path.height() < 0) return;
  DrawnShape s;
  s.kind = ShapeKind::Polyline;
  s.source = ShapeSource::StrokeRect;
  s.rect = path;
  s.radius = std::clamp(radius + shift, 0.0f, std::min(path.width(), path.height()) / 2);
  s.points = rounded_rect_path(path, s.radius);
  s.closed = true;
  s.width = width;
  s.color = color;
  emit(std::move(s));
}

void Painter::fill_circle(ImVec2 center, float radius, Color color) {
  if (!(radius > 0)) return;
  DrawnShape s;
  s.kind = ShapeKind::ConvexFill;
  s.source = ShapeSource::FillCircle;
  s.center = center;
  s.radius = radius;
  s.points = arc_path(center, radius, 0, 2 * PI, arc_segments(radius, 0, 2 * PI));
  s.points.pop_back();  // the last point repeats the first
  s.closed = true;
  s.color = color;
  emit(std::move(s));
}

void Painter::stroke_circle(ImVec2 center, float radius, float width, Color color, StrokeAlign align) {
  // Radius 10 with an inside stroke of 4 runs at 8 and covers 6 to 10. An inside stroke at least
  // twice the radius leaves no path and is skipped.
  float r = radius + (align == StrokeAlign::Outside ? width / 2 : align == StrokeAlign::Inside ? -width / 2 : 0.0f);
  if (!(r > 0)) return;
  DrawnShape s;
  s.kind = ShapeKind::Polyline;
  s.source = ShapeSource::StrokeCircle;
  s.center = center;
  s.radius = r;
  s.points = arc_path(center, r, 0, 2 * PI, arc_segments(r, 0, 2 * PI));
  s.points.pop_back();
  s.closed = true;
  s.width = width;
  s.color = color;
  emit(std::move(s));
}

void Painter::arc(ImVec2 center, float radius, float a0, float a1, float width, Color color, int segments) {
  DrawnShape s;
  s.kind = ShapeKind::Polyline;
  s.source = ShapeSource::Arc;
  s.center = center;
  s.radius = radius;
  s.points = arc_path(center, radius, a0, a1, segments > 0 ? segments : arc_segments(radius, a0, a1));
  s.width = width;
  s.color = color;
  emit(std::move(s));
}

void Painter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) {
  // Indices form separate triangles. All checks come before any output, so a bad mesh is neither
  // drawn nor recorded, even in part.
  if (indices.size() % 3 != 0) return;
  for (std::uint32_t i : indices)
    if (i >= vertices.size()) return;  // a bad index would read past the vertices
  if (list_ && !indices.empty()) {
    // Meshes bypass to_imgui(), so the style's Alpha is applied here, to all four channels. The
    // recorded copy keeps the colours as passed.
    const float alpha = ImGui::GetStyle().Alpha;
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // Callbacks run at render time, in list order, so this blend covers just the triangles added
    // before the reset below.
    list_->AddCallback(premultiplied_blend, nullptr);
    auto col = [alpha](Color c) {
      Color d = alpha >= 1.0f ? c : scaled(c, alpha);
      return IM_COL32(d.r, d.g, d.b, d.a);
    };
    // 16-bit indices: large meshes go as chunks of independent triangles.
    if (vertices.size() <= 16384) {
      list_->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
      // Read after PrimReserve, which may begin a new vertex offset and restart this counter.
      ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
      for (const MeshVertex& v : vertices) list_->PrimWriteVtx(v.pos, uv, col(v.color));
      for (std::uint32_t i : indices) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    } else {
      // A multiple of 3, so no triangle is cut between chunks. Each index gets its own vertex:
      // 30000 indices go as 12288, 12288 and 5424.
      constexpr std::size_t kChunk = 3 * 4096;
      for (std::size_t start = 0; start < indices.size(); start += kChunk) {
        std::size_t n = std::min(kChunk, indices.size() - start);
        list_->PrimReserve(static_cast<int>(n), static_cast<int>(n));
        for (std::size_t k = 0; k < n; ++k) {
          const MeshVertex& v = vertices[indices[start + k]];
          // The index goes first, because PrimWriteVtx advances _VtxCurrentIdx.
          list_->PrimWriteIdx(static_cast<ImDrawIdx>(list_->_VtxCurrentIdx));
          list_->PrimWriteVtx(v.pos, uv, col(v.color));
        }
      }
    }
    list_->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  }
  if (recorder_) {
    DrawnShape s;
    s.kind = ShapeKind::Mesh;
    s.source = ShapeSource::Mesh;
    s.vertices.assign(vertices.begin(), vertices.end());
    s.indices.assign(indices.begin(), indices.end());
    recorder_->shapes.push_back(std::move(s));
  }
}

void Painter::gradient_corners(const Rect& r, Color tl, Color tr, Color br, Color bl) {
  if (r.empty()) return;
  const MeshVertex v[4] = {{r.min, tl}, {ImVec2(r.max.x, r.min.y), tr}, {r.max, br}, {ImVec2(r.min.x, r.max.y), bl}};
  const std::uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  // The recorder is set aside while mesh() draws, so the gradient is recorded once, as a
  // GradientRect, and not also as a plain mesh.
  PaintRecorder* keep = recorder_;
  recorder_ = nullptr;
  mesh(v, idx);
  recorder_ = keep;
  if (recorder_) {
    DrawnShape s;
    s.kind = ShapeKind::Mesh;
    s.source = ShapeSource::GradientRect;
    s.rect = r;
    s.vertices.assign(std::begin(v), std::end(v));
    s.indices.assign(std::begin(idx), std::end(idx));
    recorder_->shapes.push_back(std::move(s));
  }
}

void Painter::gradient_vertical(const Rect& r, Color top, Color bottom) {
  gradient_corners(r, top, top, bottom, bottom);
}

void Painter::push_clip(const Rect& r, bool intersect_with_current) {
  // Worked out before the push, since clip_rect() would afterwards return the new clip. The list
  // gets the unclipped r and does its own intersection.
  Rect applied = intersect_with_current ? r.intersect(clip_rect()) : r;
  if (list_) list_->PushClipRect(r.min, r.max, intersect_with_current);
  // Kept without a recorder too: pop_clip() uses it to tell whether this Painter has a clip to
  // pop. A clip pushed through one Painter can't be popped through another.
  record_clips_.push_back(applied);
  if (recorder_) {
    DrawnShape s;
    s.kind = ShapeKind::PushClip;
    s.source = ShapeSource::Clip;
    s.clip = applied;
    recorder_->shapes.push_back(std::move(s));
  }
}

void Painter::pop_clip() {
  if (record_clips_.empty()) return;  // unbalanced: ImGui would assert
  record_clips_.pop_back();
  if (list_) list_->PopClipRect();
  if (recorder_) {
    DrawnShape s;
    s.kind = ShapeKind::PopClip;
    s.source = ShapeSource::Clip;
    recorder_->shapes.push_back(std::move(s));
  }
}

// The list's clip comes first, as it includes clips pushed outside this Painter. With no list and
// no clips the result is a huge finite rectangle, so intersecting with it leaves ordinary
// rectangles unchanged.
Rect Painter::clip_rect() const {
  if (list_) return Rect{list_->GetClipRectMin(), list_->GetClipRectMax()};
  if (!record_clips_.empty()) return record_clips_.back();
  constexpr float big = 1e9f;
  return Rect{ImVec2(-big, -big), ImVec2(big, big)};
}

}  // namespace lorvey::ui
