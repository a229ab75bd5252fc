/*
 * Finds the desktop's sans-serif faces through fontconfig and bakes them into ImGui's font atlas.
 * The lookup copies whole font files into a FontSource; Fonts keeps that source, and each rebuild
 * clears the atlas and bakes the wanted sizes at the current scale. Drawing code asks for a size
 * with get, which answers with the nearest baked font and notes a missing size, and bake_asked
 * later adds the noted sizes. The atlas reads the font bytes in place, so the source must outlive
 * its use there.
 */
#include "platform/ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/ui/imgui_version.h"

namespace lorvey::ui {
namespace {

constexpr float kSizes[] = {10.0f, 11.0f, 12.0f, 12.5f, 13.0f, 14.5f, 16.0f, 20.0f};
// Bold has no 10 or 11, so a request for bold 10 is served by bold 12.
constexpr float kBoldSizes[] = {12.0f, 12.5f, 13.0f, 14.5f, 16.0f, 20.0f};

// Latin text of names and titles, plus the signs the window's texts use.
constexpr ImWchar kRanges[] = {
    0x0020, 0x00FF,                  // Basic Latin, Latin-1 (· ×)
    0x0100, 0x017F,                  // Latin Extended-A
    0x2010, 0x2027,                  // dashes, quotes “ ”, bullet •, ellipsis …
    0x2030, 0x203A, 0x2190, 0x2193,  // arrows →
    0x2212, 0x2212,                  // minus −
    0x2264, 0x2265,                  // ≤ ≥
    0x23F5, 0x23F5,                  // ⏵
    0x2605, 0x2605,                  // ★
    0x2713, 0x2713,                  // ✓
    0x2715, 0x2715,                  // ✕
    0xFFFD, 0xFFFD,                  // replacement character
    0,
};

// Glyphs a face must have or get from a merged fallback.
constexpr char32_t kNeeded[] = {0x00B7, 0x2212, 0x2026, 0x201C, 0x201D, 0x2022,
                                0x2605, 0x00D7, 0x2715, 0x2713, 0x2192, 0xFFFD};

Fonts* installed_fonts = nullptr;

// Checks the leading tag of a TrueType, OpenType or collection file, so that other formats
// fontconfig may return don't reach the atlas.
bool looks_like_font(const Bytes& data) {
  if (data.size() < 12) return false;
  const char* p = data.data();
  return std::memcmp(p, "\x00\x01\x00\x00", 4) == 0 || std::memcmp(p, "true", 4) == 0 ||
         std::memcmp(p, "OTTO", 4) == 0 || std::memcmp(p, "ttcf", 4) == 0;
}

std::optional<Bytes> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A failed tellg gives -1 and is refused here together with empty files and those over 64 MiB.
  if (size <= 0 || size > (64 << 20)) return std::nullopt;
  in.seekg(0);
  Bytes data(static_cast<std::size_t>(size), '\0');
  if (!in.read(data.data(), size)) return std::nullopt;
  return data;
}

// Whoever receives a Match must destroy `pattern`, and may use `charset` only until then. The face
// and file name are copies and outlive it.
struct Match {
  FontFace face;
  std::string file;
  FcCharSet* charset = nullptr;  // owned by the pattern below
  FcPattern* pattern = nullptr;
};

// Fontconfig needs both substitutions before matching. They alter the pattern passed in, which
// stays the caller's, while the found pattern goes out with the Match. The file name points into
// that pattern, so each early exit destroys it only after its last use.
std::optional<Match> match(FcConfig* config, FcPattern* pattern) {
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, pattern, &result);
  if (!found) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch || !file) {
    FcPatternDestroy(found);
    return std::nullopt;
  }
  auto data = read_file(reinterpret_cast<const char*>(file));
  if (!data || !looks_like_font(*data)) {
    FcPatternDestroy(found);
    return std::nullopt;
  }
  Match m;
  m.file = reinterpret_cast<const char*>(file);
  m.face.data = std::move(*data);
  int index = 0;
  if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) m.face.index = index;
  FcChar8* name = nullptr;
  if (FcPatternGetString(found, FC_FULLNAME, 0, &name) == FcResultMatch && name)
    m.face.name = reinterpret_cast<const char*>(name);
  else if (FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch && name)
    m.face.name = reinterpret_cast<const char*>(name);
  // If this fails the charset stays null, and the lookup then treats every needed glyph as
  // missing.
  FcPatternGetCharSet(found, FC_CHARSET, 0, &m.charset);
  m.pattern = found;
  return m;
}

std::optional<Match> match_name(FcConfig* config, const char* name) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  if (!p) return std::nullopt;
  auto m = match(config, p);
  FcPatternDestroy(p);
  return m;
}

FontSource look_up_system_fonts(FcConfig* config) {
  FontSource source;
  auto regular = match_name(config, "sans-serif");
  if (!regular) return source;
  auto bold = match_name(config, "sans-serif:weight=bold");
  // Fontconfig answers with its closest face even when no bold exists. The same file as the
  // regular one is therefore taken as no bold, which also holds for a collection that keeps both
  // weights in one file.
  if (bold && bold->file != regular->file) source.bold = bold->face;

  // Needed glyphs that the face lacks: one more face that has them.
  FcCharSet* missing = FcCharSetCreate();
  for (char32_t c : kNeeded)
    if (!regular->charset || !FcCharSetHasChar(regular->charset, c)) FcCharSetAddChar(missing, c);
  if (FcCharSetCount(missing) > 0) {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (p) {
      // The charset steers the match toward a face that covers the missing glyphs, but the best
      // match may still be the regular file, which would add nothing.
      FcPatternAddCharSet(p, FC_CHARSET, missing);
      auto extra = match(config, p);
      if (extra && extra->file != regular->file) source.fallbacks.push_back(extra->face);
      if (extra) FcPatternDestroy(extra->pattern);
      FcPatternDestroy(p);
    }
  }
  FcCharSetDestroy(missing);
  source.regular = regular->face;
  // The patterns go last, since the regular charset belongs to its pattern and was read above.
  FcPatternDestroy(regular->pattern);
  if (bold) FcPatternDestroy(bold->pattern);
  return source;
}

// Every size of a face reads the one copy of its bytes in Fonts. The atlas
// copies bytes it does not own (a whole file per size), so it is handed
// them as its own and then told they are not, so it never frees them.
ImFont* add_face(ImFontAtlas& atlas, FontFace& face, float pixels, bool merge) {
  ImFontConfig cfg;
  cfg.FontData = face.data.data();
  cfg.FontDataSize = static_cast<int>(face.data.size());
  cfg.FontDataOwnedByAtlas = true;
  cfg.SizePixels = pixels;
  cfg.GlyphRanges = kRanges;
  cfg.FontNo = face.index;
  cfg.MergeMode = merge;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  // The face name is cut to 30 bytes so that the size still fits into the fixed buffer.
  std::snprintf(cfg.Name, sizeof cfg.Name, "%.30s %.1fpx", face.name.c_str(), pixels);
  ImFont* font = atlas.AddFont(&cfg);
  // AddFont has just appended its copy of the configuration, so the last entry is this face's.
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

}  // namespace

// The lookup runs once per process, and its result is kept even when nothing was found; rebuild
// then falls back to ImGui's built-in font.
const FontSource& system_fonts() {
  // A private configuration, dropped once the bytes are read.
  static const FontSource source = [] {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return FontSource{};
    FontSource found = look_up_system_fonts(config);
    FcConfigDestroy(config);
    return found;
  }();
  return source;
}

std::span<const float> font_sizes() { return kSizes; }

// Bakes every listed size up front: 8 regular ones and, with a bold face, 6 more.
void Fonts::install(FontSource source, float scale) {
  source_ = std::move(source);
  wanted_.clear();
  for (float size : kSizes) wanted_.push_back(Size{size, false});
  if (source_.bold)
    for (float size : kBoldSizes) wanted_.push_back(Size{size, true});
  rebuild(scale);
}

// Starts with the body size alone; others are added through get and bake_asked.
void Fonts::install_on_demand(FontSource source, float scale) {
  source_ = std::move(source);
  wanted_ = {Size{kBodySize, false}};
  rebuild(scale);
}

void Fonts::rebuild(float scale) {
  // The negated tests also catch NaN. The limits themselves, 0.25 and 8, fall back to 1 too.
  if (!(scale > 0.25f) || !(scale < 8.0f)) scale = 1.0f;
  scale_ = scale;
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& atlas = *io.Fonts;
  // This frees every ImFont handed out so far, so pointers from get must not be kept across a
  // rebuild.
  atlas.Clear();
  baked_.clear();
  asked_.clear();
  for (const Size& size : wanted_) {
    std::optional<FontFace>& face = size.bold ? source_.bold : source_.regular;
    // Rounds to half pixels: 12.5 points at scale 1.25 is 15.625, doubled 31.25, rounded 31, so
    // 15.5 pixels.
    const float px = std::round(size.points * scale * 2.0f) / 2.0f;
    ImFont* font = nullptr;
    if (face) {
      font = add_face(atlas, *face, px, false);
      // Merged faces join the font added just before them, so they must follow their main face
      // directly.
      for (FontFace& extra : source_.fallbacks) add_face(atlas, extra, px, true);
    } else {
      ImFontConfig cfg;
      cfg.SizePixels = px;
      font = atlas.AddFontDefault(&cfg);
    }
    baked_.push_back(Baked{size, font});
  }
  atlas.Build();
  // Glyphs are baked at screen pixels while layout counts in points: at scale 2 a 13-point font is
  // baked at 26 and drawn at half that.
  io.FontGlobalScale = 1.0f / scale;
  io.FontDefault = body();
}

// ImGui locks the atlas during a frame, so this belongs between frames. True means that fonts
// fetched earlier are gone.
bool Fonts::bake_asked() {
  if (asked_.empty()) return false;
  // Asked sizes join the wanted ones so that later rebuilds keep them; the rebuild itself empties
  // asked_.
  for (const Size& size : asked_)
    if (std::find(wanted_.begin(), wanted_.end(), size) == wanted_.end()) wanted_.push_back(size);
  rebuild(scale_);
  return true;
}

Fonts::Size Fonts::size_for(float points, bool bold) const {
  bold = bold && source_.bold;  // no bold face: the regular one
  std::span<const float> sizes = bold ? std::span<const float>(kBoldSizes) : std::span<const float>(kSizes);
  // Only a strictly closer size replaces the best, so a tie goes to the smaller one: 10.5 gives
  // 10.
  float best = sizes.front();
  for (float s : sizes)
    if (std::fabs(s - points) < std::fabs(best - points)) best = s;
  return Size{best, bold};
}

ImFont* Fonts::find(Size size) const {
  for (const Baked& b : baked_)
    if (b.size == size) return b.font;
  return nullptr;
}

ImFont* Fonts::get(float points, bool bold) const {
  if (baked_.empty()) return nullptr;
  const Size size = size_for(points, bold);
  if (ImFont* font = find(size)) return font;
  // Noted once, however many times the size is asked for before the next bake.
  if (std::find(asked_.begin(), asked_.end(), size) == asked_.end()) asked_.push_back(size);
  // Until it is baked: the nearest baked size, of the same face if any.
  const Baked* best = &baked_.front();
  // The penalty of 100 exceeds any difference between listed sizes, so the right weight wins
  // first. For bold 16, with regular 13 and bold 20 baked, the gaps are 103 and 4, and bold 20 is
  // used.
  auto gap = [&](const Baked& b) {
    return std::fabs(b.size.points - size.points) + (b.size.bold == size.bold ? 0.0f : 100.0f);
  };
  for (const Baked& b : baked_)
    if (gap(b) < gap(*best)) best = &b;
  return best->font;
}

Fonts* current_fonts() { return installed_fonts; }
// `f` must outlive the scope, and nested scopes must end in reverse order.
ScopedFonts::ScopedFonts(Fonts& f) : previous_(installed_fonts) { installed_fonts = &f; }
ScopedFonts::~ScopedFonts() { installed_fonts = previous_; }

}  // namespace lorvey::ui
