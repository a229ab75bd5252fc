/*
 * Paints the window's buttons, switch and swatch and reports what the user did with them. A widget
 * call goes through allocate, which takes an id, reserves the rectangle and runs the click logic;
 * the response then drives fades keyed by that id and a salt, and the fades choose the colours and
 * offsets painted. The fades live in a shared animation store, so a widget keeps its fade just as
 * long as it keeps its id. Since ids are handed out by call order, that order matters, and a
 * current ImGui window is needed.
 */
#include "look/widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include <imgui_internal.h>

#include "look/theme.h"
#include "platform/ui/anim.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {

std::atomic<bool> BUTTON_ANIMATIONS{true};

namespace {

using ui::Color;
using ui::Rect;

// Tell a widget's fades apart under one widget id.
enum Salt : std::uint32_t { HOVER = 1, PRESS = 2, SWITCH_POSITION = 3, SWATCH_SELECTION = 4 };

constexpr float TEXT_SIZE = 13.0f;

ui::Animations& anims() {
  ui::Animations& a = ui::animations();
  // The preference is copied into the shared store at each access, so a change takes effect at the
  // next fade without anyone being told.
  a.set_enabled(BUTTON_ANIMATIONS.load(std::memory_order_relaxed));
  return a;
}

// Allocates a widget of `size` at the cursor and runs ImGui's click logic;
// `name` is for test probes only, never part of the id.
WidgetResponse allocate(ImVec2 size, std::string_view name) {
  WidgetResponse r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Taken before the early return below, so a widget scrolled out of view still uses up its number
  // and those after it keep their ids.
  r.id = next_widget_id();
  const ImVec2 pos = window->DC.CursorPos;
  r.rect = Rect::from_min_size(pos, size);
  const ImRect bb(r.rect.min, r.rect.max);
  ImGui::ItemSize(size);
  // ItemSize has already moved the cursor, so a clipped widget keeps its place in the layout; it
  // comes back with `visible` false and no click.
  if (window->SkipItems || !ImGui::ItemAdd(bb, r.id)) return r;
  r.visible = true;
  ui::probe(name, r.rect, r.id);
  r.clicked = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &r.held, ImGuiButtonFlags_None);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

// Halves go up, also below zero: 16.5 gives 17 and -2.5 gives -2, where std::round would give -3.
float round_half_up(float v) { return std::floor(v + 0.5f); }

// Shadow, body, ripple; returns the body rectangle and the press fade.
struct PillPaint {
  Rect body;
  float press = 0;
};

PillPaint paint_pill(const WidgetResponse& r, const Palette& p, bool pressed_look) {
  ui::Painter painter = ui::Painter::window();
  const bool animated = BUTTON_ANIMATIONS.load(std::memory_order_relaxed);
  const float h = widget_fade(r.id, HOVER, r.hovered, HOVER_FADE_SECONDS);
  // Callers pass a selected button as pressed too, so it stays sunk and in the accent colour until
  // it is deselected.
  const float press = widget_fade(r.id, PRESS, pressed_look, PRESS_FADE_SECONDS);
  const float radius = pill_radius(r.rect.height());

  painter.fill_rect(r.rect.translated(0, 2), radius, Color::premul(0, 0, 0, p.light ? 22 : 70));
  // At full press the body loses 1.5 px on each side and moves down 1.5 px, so its top edge sinks
  // by 3 px while its bottom edge stays. The shadow above uses the unmoved rectangle.
  const Rect body = animated ? r.rect.expanded(-1.5f * press).translated(0, 1.5f * press) : r.rect;
  // Hover is mixed in first and press last, so a fully pressed pill is the plain accent whatever
  // the hover fade.
  painter.fill_rect(body, radius, ui::mix(ui::mix(p.button, p.button_hover, h), p.accent, press));

  // The ring starts on the pill's edge, 3 px wide, and ends 9 px outside it, 0.5 px wide and
  // transparent. Its radius grows along with it to keep the ends round: for a height of 32 it runs
  // from 16 to 25.
  if (std::optional<float> t = ripple_progress(r.id, r.clicked)) {
    const float e = ui::ease_out_cubic(*t);
    const float ring_radius = std::clamp(round_half_up(r.rect.height() / 2 + 9 * e), 0.0f, 255.0f);
    painter.stroke_rect(r.rect.expanded(9 * e), ring_radius, 0.5f + 2.5f * (1 - e),
                        ui::scaled(p.accent, 0.75f * (1 - e)), ui::StrokeAlign::Outside);
  }
  return {body, press};
}

// Uses the same press fade as the body's fill, so text and background change together.
Color content_colour(const Palette& p, float press) { return ui::mix(p.text, contrast_color(p.accent), press); }

ImFont* button_font() {
  const ui::Fonts* fonts = ui::current_fonts();
  ImFont* font = fonts != nullptr ? fonts->get(TEXT_SIZE) : nullptr;
  // Without installed fonts, or without this size among them, ImGui's current font serves; drawing
  // and measuring both still use TEXT_SIZE.
  return font != nullptr ? font : ImGui::GetFont();
}

void draw_text(ImVec2 pos, Color colour, std::string_view text) {
  ImGui::GetWindowDrawList()->AddText(button_font(), TEXT_SIZE, pos, ui::to_imgui(colour), text.data(),
                                      text.data() + text.size());
}

ImVec2 text_size(std::string_view text) {
  return button_font()->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace

ImGuiID next_widget_id() {
  // Sequence numbers restart every frame of every context.
  static ImGuiContext* context = nullptr;
  static int frame = -1;
  static std::unordered_map<ImGuiID, int> counts;
  ImGuiContext* now_context = ImGui::GetCurrentContext();
  // Both are compared because each context counts its own frames: a new context may happen to
  // stand at the same frame number.
  if (now_context != context || ImGui::GetFrameCount() != frame) {
    context = now_context;
    frame = ImGui::GetFrameCount();
    counts.clear();
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID seed = window->IDStack.back();
  // Each ID scope has its own count. Three buttons in one scope get 0, 1 and 2; if the second is
  // left out next frame, the third gets 1 and with it the second one's fade.
  const int n = counts[seed]++;
  return window->GetID(n);
}

float widget_fade(ImGuiID id, std::uint32_t salt, bool on, float seconds) {
  return anims().animate_bool(ui::anim_key(id, salt), on, seconds);
}

std::optional<float> ripple_progress(ImGuiID id, bool trigger) {
  // A click made while animations are off is dropped here, so it starts no ripple once they are
  // back on.
  if (!BUTTON_ANIMATIONS.load(std::memory_order_relaxed)) return std::nullopt;
  return anims().ripple(id, trigger, RIPPLE_SECONDS);
}

float pill_radius(float height) { return std::clamp(round_half_up(height / 2), 0.0f, 255.0f); }

WidgetResponse icon_button(float width, float height, IconKind icon, float angle, bool selected,
                           std::optional<Color> icon_colour) {
  WidgetResponse r = allocate(ImVec2(width, height), icon_name(icon));
  if (!r.visible) return r;
  const Palette p = current_palette();
  const PillPaint pill = paint_pill(r, p, selected || r.held);
  // An icon's own colour gives way only to selection; while the button is merely held it stays.
  const Color colour = icon_colour && !selected ? *icon_colour : content_colour(p, pill.press);
  const float side = 0.52f * height;
  ui::Painter painter = ui::Painter::window();
  paint_icon(painter, Rect::from_center_size(pill.body.center(), ImVec2(side, side)), icon, angle, colour);
  return r;
}

WidgetResponse text_button(float width, float height, std::string_view text, bool selected) {
  WidgetResponse r = allocate(ImVec2(width, height), text);
  if (!r.visible) return r;
  const Palette p = current_palette();
  const PillPaint pill = paint_pill(r, p, selected || r.held);
  const ImVec2 size = text_size(text);
  const ImVec2 c = pill.body.center();
  // Centred on the body, not on the widget's rectangle, so the text sinks with the press. Nothing
  // is clipped: text wider than the button sticks out equally on both sides.
  draw_text(ImVec2(c.x - size.x / 2, c.y - size.y / 2), content_colour(p, pill.press), text);
  return r;
}

WidgetResponse menu_button(float width, float height, std::string_view text) {
  WidgetResponse r = allocate(ImVec2(width, height), text);
  if (!r.visible) return r;
  const Palette p = current_palette();
  const PillPaint pill = paint_pill(r, p, r.held);
  const Color colour = content_colour(p, pill.press);
  const ImVec2 size = text_size(text);
  const ImVec2 c = pill.body.center();
  // Text and chevron are centred as one block, with 14 px counted for the chevron. Text 40 px wide
  // makes a block of 54: it starts 27 px left of the centre, and the 12 px chevron box follows
  // after a gap of 3.
  const float left = c.x - (size.x + 14) / 2;
  draw_text(ImVec2(left, c.y - size.y / 2), colour, text);
  ui::Painter painter = ui::Painter::window();
  paint_icon(painter, Rect::from_center_size(ImVec2(left + size.x + 9, c.y + 1), ImVec2(12, 12)), IconKind::Chevron,
             std::numbers::pi_v<float> / 2, colour);
  return r;
}

WidgetResponse toggle_switch(bool& value) {
  WidgetResponse r = allocate(ImVec2(44, 24), "switch");
  if (r.clicked) {
    // Flipped before the fade is read, so the knob sets off in the same frame as the click.
    value = !value;
    r.changed = true;
    ImGui::MarkItemEdited(r.id);
  }
  if (!r.visible) return r;
  const Palette p = current_palette();
  const float t = widget_fade(r.id, SWITCH_POSITION, value, SWITCH_SECONDS);
  ui::Painter painter = ui::Painter::window();
  painter.fill_rect(r.rect, 12, ui::mix(p.button_hover, p.accent, t));
  const float knob = r.hovered ? 10.0f : 9.0f;
  const float left = r.rect.min.x + 12, right = r.rect.max.x - 12;
  // The knob's centre runs from 12 px inside the left end to 12 px inside the right, 20 px in all;
  // at t = 0.25 it stands 17 px from the left end.
  const ImVec2 centre(left * (1 - t) + right * t, (r.rect.min.y + r.rect.max.y) / 2);
  painter.fill_circle(ImVec2(centre.x, centre.y + 1), knob, Color::premul(0, 0, 0, 60));
  painter.fill_circle(centre, knob, Color::white());
  return r;
}

WidgetResponse theme_swatch(Color small, Color large, bool selected) {
  WidgetResponse r = allocate(ImVec2(34, 34), "swatch");
  if (!r.visible) return r;
  const Palette p = current_palette();
  const float s = widget_fade(r.id, SWATCH_SELECTION, selected, SWATCH_SELECT_SECONDS);
  const float h = widget_fade(r.id, HOVER, r.hovered, HOVER_FADE_SECONDS);
  const float radius = 13 + 1.5f * h;
  const ImVec2 c = r.rect.center();
  ui::Painter painter = ui::Painter::window();
  painter.fill_circle(c, radius, large);
  painter.fill_circle(ImVec2(c.x + 0.25f * radius, c.y + 0.25f * radius), 0.45f * radius, small);
  // Tests the fade and not `selected`, so the ring also fades out after the swatch is deselected.
  if (s > 0) painter.stroke_circle(c, radius + 3, 2, ui::scaled(p.text, s));
  return r;
}

}  // namespace lorvey
