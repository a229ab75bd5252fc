#pragma once
// Contrast as the screen shows it: colours composed the way the renderer
// blends them (8-bit sRGB, straight alpha for ImGui's own drawing,
// premultiplied for the painter's meshes), then measured with the look's
// WCAG luminance.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "look/theme.h"
#include "platform/ui/painter.h"

namespace lorvey::test {

// An opaque colour on screen, channels 0..255.
struct Rgb {
  float r = 0, g = 0, b = 0;
};

inline Rgb rgb_of(ui::Color opaque) { return Rgb{float(opaque.r), float(opaque.g), float(opaque.b)}; }

// `c` (premultiplied) drawn over `below`.
inline Rgb over(Rgb below, ui::Color c) {
  const float k = 1.0f - c.a / 255.0f;
  return Rgb{c.r + below.r * k, c.g + below.g * k, c.b + below.b * k};
}
// An ImGui vertex colour (straight alpha) drawn over `below`.
inline Rgb over_straight(Rgb below, ImU32 col) {
  const ImVec4 f = ImGui::ColorConvertU32ToFloat4(col);
  return Rgb{255 * f.x * f.w + below.r * (1 - f.w), 255 * f.y * f.w + below.g * (1 - f.w),
             255 * f.z * f.w + below.b * (1 - f.w)};
}

inline float luminance(Rgb c) {
  return relative_luminance(ui::Color{ui::quantise(c.r), ui::quantise(c.g), ui::quantise(c.b), 255});
}
inline float contrast(Rgb a, Rgb b) { return contrast_ratio(luminance(a), luminance(b)); }

// The colour at `p` of the painter mesh's triangle holding it (premultiplied,
// interpolated across the triangle as the renderer does), over `below`. The
// triangles of a mesh tile it: a point on a shared edge counts once.
inline Rgb over_mesh(Rgb below, const ui::DrawnShape& mesh, ImVec2 p) {
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const ui::MeshVertex& a = mesh.vertices[mesh.indices[i]];
    const ui::MeshVertex& b = mesh.vertices[mesh.indices[i + 1]];
    const ui::MeshVertex& c = mesh.vertices[mesh.indices[i + 2]];
    const float d = (b.pos.y - c.pos.y) * (a.pos.x - c.pos.x) + (c.pos.x - b.pos.x) * (a.pos.y - c.pos.y);
    if (d == 0) continue;
    const float wa = ((b.pos.y - c.pos.y) * (p.x - c.pos.x) + (c.pos.x - b.pos.x) * (p.y - c.pos.y)) / d;
    const float wb = ((c.pos.y - a.pos.y) * (p.x - c.pos.x) + (a.pos.x - c.pos.x) * (p.y - c.pos.y)) / d;
    const float wc = 1 - wa - wb;
    if (wa < 0 || wb < 0 || wc < 0) continue;
    auto mix = [&](std::uint8_t ua, std::uint8_t ub, std::uint8_t uc) {
      return ui::quantise(wa * ua + wb * ub + wc * uc);
    };
    return over(below, ui::Color{mix(a.color.r, b.color.r, c.color.r), mix(a.color.g, b.color.g, c.color.g),
                                 mix(a.color.b, b.color.b, c.color.b), mix(a.color.a, b.color.a, c.color.a)});
  }
  return below;
}

// The triangles of a painter mesh that may cover part of `r`, as a mesh.
inline ui::DrawnShape mesh_over(const ui::DrawnShape& mesh, const ui::Rect& r) {
  ui::DrawnShape out;
  out.source = mesh.source;
  out.vertices = mesh.vertices;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const ImVec2 a = mesh.vertices[mesh.indices[i]].pos, b = mesh.vertices[mesh.indices[i + 1]].pos,
                 c = mesh.vertices[mesh.indices[i + 2]].pos;
    if (std::max({a.x, b.x, c.x}) < r.min.x || std::min({a.x, b.x, c.x}) > r.max.x ||
        std::max({a.y, b.y, c.y}) < r.min.y || std::min({a.y, b.y, c.y}) > r.max.y)
      continue;
    out.indices.insert(out.indices.end(), {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]});
  }
  return out;
}

// The vertices of the glyphs a draw list holds inside `r`: text is drawn
// from the font atlas's glyphs; fills take its white pixel, smooth lines its
// baked line strips.
inline std::vector<ImDrawVert> glyph_vertices(const ImDrawList& list, const ui::Rect& r) {
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  auto glyph = [&](ImVec2 uv) {
    if (uv.x == atlas.TexUvWhitePixel.x && uv.y == atlas.TexUvWhitePixel.y) return false;
    for (const ImVec4& line : atlas.TexUvLines)
      if (uv.x >= std::min(line.x, line.z) && uv.x <= std::max(line.x, line.z) && uv.y >= std::min(line.y, line.w) &&
          uv.y <= std::max(line.y, line.w))
        return false;
    return true;
  };
  std::vector<ImDrawVert> out;
  for (const ImDrawVert& v : list.VtxBuffer)
    if (glyph(v.uv) && r.contains(v.pos)) out.push_back(v);
  return out;
}
// The colour of those glyphs.
inline std::optional<ImU32> glyph_colour(const ImDrawList& list, const ui::Rect& r) {
  const std::vector<ImDrawVert> glyphs = glyph_vertices(list, r);
  if (glyphs.empty()) return std::nullopt;
  return glyphs.front().col;
}

// The fill ImGui gave a window: the first thing its draw list holds.
inline ImU32 window_fill(const ImDrawList& list) { return list.VtxBuffer.empty() ? 0 : list.VtxBuffer[0].col; }

}  // namespace lorvey::test
