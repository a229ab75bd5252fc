/*
 * Paints the moving picture of an animated theme and works out how bright that picture can get, so
 * that text on it stays readable. Painting reads the theme index and the animation clock,
 * publishes the time, asks the viewport for a later frame, then turns dots and band meshes
 * computed from the rectangle and the time into painter calls inside a clip. The brightness half
 * uses the same theme index and band colours but needs neither painter nor clock.
 */
#include "look/background.h"

#include <chrono>
#include <string_view>

#include "look/background_math.h"
#include "look/theme.h"
#include "platform/ui/anim.h"
#include "platform/ui/viewport.h"

namespace lorvey {

namespace {

void paint_stars(ui::Painter& painter, const ui::Rect& r, float t) {
  const int n = star_count(r.width(), r.height());
  for (int i = 0; i < n; ++i) {
    const Dot d = star_at(static_cast<uint32_t>(i), r, t);
    painter.fill_circle(d.centre, d.radius, d.color);
  }
  if (std::optional<Streak> s = shooting_star(r, t)) painter.line(s->from, s->to, s->width, s->color);
}

void paint_sparks(ui::Painter& painter, const ui::Rect& r, float t) {
  const int n = spark_count(r.width());
  for (int i = 0; i < n; ++i) {
    const Dot d = spark_at(static_cast<uint32_t>(i), r, t);
    painter.fill_circle(d.centre, d.radius, d.color);
  }
}

template <class MakeBand>
void paint_bands(ui::Painter& painter, MakeBand make) {
  for (int k = 0; k < BAND_COUNT; ++k) {
    const BandMesh m = make(k);
    painter.mesh(m.vertices, m.indices);
  }
}

// `c` (premultiplied) drawn over the opaque `below`.
ui::Color over(ui::Color below, ui::Color c) {
  // A premultiplied colour already carries its own opacity, so just the layer below is scaled:
  // alpha 77 gives k of about 0.70, and a channel of 100 below adds about 70.
  const float k = 1.0f - static_cast<float>(c.a) / 255.0f;
  return ui::Color{ui::quantise(c.r + below.r * k), ui::quantise(c.g + below.g * k), ui::quantise(c.b + below.b * k),
                   255};
}

}  // namespace

void paint_background(ui::Painter& painter, const ui::Rect& rect) {
  // Read once, so that the range check and the THEMES lookup agree even if the index changes in
  // between.
  const std::uint32_t index = THEME_INDEX.load(std::memory_order_relaxed);
  if (index < FIRST_ANIMATED_THEME || index >= THEME_COUNT) return;

  const float t = static_cast<float>(ui::animations().now());
  BACKGROUND_TIME.store(t, std::memory_order_relaxed);

  if (ui::Viewport* viewport = ui::current_viewport()) {
    const ui::ViewportState state = viewport->state();
    if (std::optional<int> ms = background_repaint_delay(state.focused, state.minimised)) {
      viewport->repaint().request_repaint_after(std::chrono::milliseconds(*ms));
    }
  }

  // Comes after the clock and the repaint request, so an empty rectangle still keeps the animation
  // running, and before push_clip, so the clip stays paired with pop_clip.
  if (rect.empty()) return;
  painter.push_clip(rect);
  const std::string_view name = THEMES[index].name;
  if (name == "Starlight") {
    paint_stars(painter, rect, t);
  } else if (name == "Aurora") {
    paint_bands(painter, [&](int k) { return aurora_ribbon(k, rect, t); });
  } else if (name == "Tide") {
    paint_bands(painter, [&](int k) { return tide_wave(k, rect, t); });
  } else {
    // An animated theme with a name not tested above also ends up here.
    paint_sparks(painter, rect, t);
  }
  painter.pop_clip();
}

ui::Color brightest_backdrop(std::uint32_t theme, const Palette& p) {
  // Starting from the background means that a band which darkens a light palette does not replace
  // it.
  ui::Color brightest = p.background;
  if (theme < FIRST_ANIMATED_THEME || theme >= THEME_COUNT) return brightest;
  const std::string_view name = THEMES[theme].name;
  if (name != "Aurora" && name != "Tide") return brightest;  // specks only
  for (int k = 0; k < BAND_COUNT; ++k) {
    const ui::Color band = name == "Aurora" ? ribbon_top_colour(k) : wave_colour(k);
    const ui::Color on = over(p.background, band);
    if (relative_luminance(on) > relative_luminance(brightest)) brightest = on;
  }
  return brightest;
}

ui::Color readable_on_background(ui::Color colour) {
  const Palette p = current_palette();
  const float backdrop = relative_luminance(brightest_backdrop(THEME_INDEX.load(std::memory_order_relaxed), p));
  // 13 steps of 8 % reach the text colour itself, which reads on any backdrop.
  return readable_colour(colour, p.text, backdrop, 4.5f, 13);
}

void paint_background(const ui::Rect& rect) {
  ui::Painter painter = ui::Painter::window();
  paint_background(painter, rect);
}

void paint_window_background() {
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  // False sets this clip without intersecting it with the current one, which would cut the picture
  // off at the margin.
  ImGui::PushClipRect(pos, max, false);
  paint_background(ui::Rect{pos, max});
  ImGui::PopClipRect();
}

}  // namespace lorvey
