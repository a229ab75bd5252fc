#pragma once
// Fonts given as bytes and baked for the window's content scale. Text sizes
// are logical points; glyphs are rasterised at points × scale and drawn at
// 1/scale, so text stays sharp on scaled screens.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/text.h"

namespace lorvey::ui {

struct FontFace {
  Bytes data;        // the whole font file
  int index = 0;     // face index inside a collection
  std::string name;  // for reports, e.g. "DejaVu Sans Bold"
};

struct FontSource {
  std::optional<FontFace> regular;  // absent: ImGui's own font
  std::optional<FontFace> bold;     // absent: the regular face
  // Faces merged behind the regular (and bold) face for glyphs it lacks.
  std::vector<FontFace> fallbacks;
};

// fontconfig's match for the desktop's sans-serif face and its bold, read
// as bytes, plus a face for any needed glyph the match lacks. Looked up
// once per process; empty source when fontconfig finds nothing.
const FontSource& system_fonts();

// The sizes there are: every size the window's texts use.
std::span<const float> font_sizes();

inline constexpr float kSmallSize = 12.5f;
inline constexpr float kBodySize = 14.5f;
inline constexpr float kHeadingSize = 20.0f;

class Fonts {
 public:
  // Rebuilds the current context's atlas from `source` for `scale` with
  // every size (GPU texture not included: the caller re-uploads it). Keeps
  // the bytes alive as long as the atlas uses them.
  void install(FontSource source, float scale);
  // The same with only the body size baked now; every other size is baked
  // when a frame first asks for it (bake_asked).
  void install_on_demand(FontSource source, float scale);
  // The sizes baked so far, for a new content scale.
  void rebuild(float scale);
  // Bakes the sizes that frames asked for since the last call and were not
  // baked yet; true when the atlas changed, so the caller re-uploads its
  // texture and draws that frame again.
  bool bake_asked();
  bool installed() const { return !baked_.empty(); }

  // The font for `size` points (bold: the bold face): the nearest of
  // font_sizes() (bold sizes for the bold face). Until that size is baked,
  // the nearest baked one stands in and the size is asked for.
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
  struct Size {
    float points;
    bool bold;
    bool operator==(const Size&) const = default;
  };
  struct Baked {
    Size size;
    ImFont* font;
  };
  Size size_for(float points, bool bold) const;
  ImFont* find(Size size) const;

  FontSource source_;
  float scale_ = 1.0f;
  std::vector<Size> wanted_;
  std::vector<Baked> baked_;
  mutable std::vector<Size> asked_;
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
