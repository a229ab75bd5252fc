#pragma once
// Fonts given as bytes and baked for the window's content scale. Text sizes
// are logical points; glyphs are rasterised at points × scale and drawn at
// 1/scale, so text stays sharp on scaled screens.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/text.h"

namespace lorvey::ui {

struct FontFace {
  Bytes data;             // the whole font file
  int index = 0;          // face index inside a collection
  std::string name;       // for reports, e.g. "DejaVu Sans Bold"
};

struct FontSource {
  std::optional<FontFace> regular;   // absent: ImGui's own font
  std::optional<FontFace> bold;      // absent: the regular face
  // Faces merged behind the regular (and bold) face for glyphs it lacks.
  std::vector<FontFace> fallbacks;
};

// fontconfig's match for the desktop's sans-serif face and its bold, read
// as bytes, plus a face for any needed glyph the match lacks. Looked up
// once per process; empty source when fontconfig finds nothing.
const FontSource& system_fonts();

// The sizes baked: every size the window's texts use.
std::span<const float> font_sizes();
// The code points the texts need beyond ASCII: · − … “ ” • ★ × ✕ U+FFFD
// and the rest of the ranges below.
std::span<const ImWchar> font_glyph_ranges();

inline constexpr float kSmallSize = 12.5f;
inline constexpr float kBodySize = 14.5f;
inline constexpr float kHeadingSize = 20.0f;

class Fonts {
 public:
  // Rebuilds the current context's atlas from `source` for `scale` (GPU
  // texture not included: the caller re-uploads it). Keeps the bytes alive
  // as long as the atlas uses them.
  void install(FontSource source, float scale);
  // The same faces for a new content scale.
  void rebuild(float scale);
  bool installed() const { return !regular_.empty(); }

  // The baked font nearest to `size` points (bold: the bold face).
  ImFont* get(float size, bool bold = false) const;
  ImFont* small() const { return get(kSmallSize); }
  ImFont* body() const { return get(kBodySize); }
  ImFont* heading() const { return get(kHeadingSize); }
  ImFont* strong(float size = kBodySize) const { return get(size, true); }

  float scale() const { return scale_; }
  // Whether a face from the system is in use (else ImGui's own font).
  bool system_face() const { return source_.regular.has_value(); }
  const FontSource& source() const { return source_; }

 private:
  struct Baked {
    float size;
    ImFont* font;
  };
  FontSource source_;
  float scale_ = 1.0f;
  std::vector<Baked> regular_;
  std::vector<Baked> bold_;
};

// The fonts of the window being drawn (run_native and the harness install
// them); null when none. UI thread.
Fonts* current_fonts();
class ScopedFonts {
 public:
  explicit ScopedFonts(Fonts& f);
  ~ScopedFonts();
  ScopedFonts(const ScopedFonts&) = delete;
  ScopedFonts& operator=(const ScopedFonts&) = delete;

 private:
  Fonts* previous_;
};

// PushFont for the lifetime of the scope (nullptr: no change).
class ScopedFont {
 public:
  explicit ScopedFont(ImFont* font) : pushed_(font != nullptr) {
    if (pushed_) ImGui::PushFont(font);
  }
  ~ScopedFont() {
    if (pushed_) ImGui::PopFont();
  }
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  bool pushed_;
};

}  // namespace lorvey::ui
