#include "look/text_line.h"

#include <algorithm>
#include <vector>

#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // …

ImFont* font_or_default(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// Draws at `pos` and reports the shown text to the probe.
void paint_text(ImVec2 pos, std::string_view text, const TextStyle& style, ui::Color colour,
                float wrap_width, ImVec2 size) {
  ImGui::GetWindowDrawList()->AddText(font_or_default(style.font), style.size, pos,
                                      ui::to_imgui(colour), text.data(), text.data() + text.size(),
                                      wrap_width);
  ui::probe(text, ui::Rect::from_min_size(pos, size));
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

TextStyle text_style(float size, bool bold) {
  const ui::Fonts* fonts = ui::current_fonts();
  ImFont* font = fonts != nullptr ? fonts->get(size, bold) : nullptr;
  return TextStyle{font_or_default(font), size};
}

TextStyle small_text_style() { return text_style(ui::kSmallSize); }
TextStyle body_text_style() { return text_style(ui::kBodySize); }
TextStyle strong_text_style() { return text_style(ui::kBodySize, true); }

ImVec2 measure_text(const TextStyle& style, std::string_view text, float wrap_width) {
  return font_or_default(style.font)
      ->CalcTextSizeA(style.size, FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f, text.data(),
                      text.data() + text.size());
}

std::string ellipsize(std::string_view text, float max_width,
                      const std::function<float(std::string_view)>& width_of) {
  if (width_of(text) <= max_width) return std::string(text);
  // Cut only where a character starts; the widths grow with the length.
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!is_continuation(text[i])) cuts.push_back(i);
  auto with_ellipsis = [&](std::size_t n) {
    std::string out(text.substr(0, n));
    out += ELLIPSIS;
    return out;
  };
  std::size_t lo = 0, hi = cuts.size();  // cuts[lo] fits, or is the empty start
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (width_of(with_ellipsis(cuts[mid])) <= max_width)
      lo = mid;
    else
      hi = mid;
  }
  return with_ellipsis(cuts[lo]);
}

void text_line(std::string_view text, const TextStyle& style, ui::Color colour) {
  const ImVec2 size = measure_text(style, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  if (ImGui::IsItemVisible()) paint_text(pos, text, style, colour, 0, size);
}

void text_line_truncated(std::string_view text, const TextStyle& style, ui::Color colour,
                         float max_width) {
  const std::string shown = ellipsize(text, std::max(0.0f, max_width), [&](std::string_view t) {
    return measure_text(style, t).x;
  });
  text_line(shown, style, colour);
}

void text_line_centred(std::string_view text, const TextStyle& style, ui::Color colour) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const std::string shown = ellipsize(text, std::max(0.0f, avail), [&](std::string_view t) {
    return measure_text(style, t).x;
  });
  const float width = measure_text(style, shown).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
  text_line(shown, style, colour);
}

void text_wrapped(std::string_view text, const TextStyle& style, ui::Color colour,
                  float wrap_width) {
  const float wrap = std::max(1.0f, wrap_width);
  const ImVec2 size = measure_text(style, text, wrap);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  if (ImGui::IsItemVisible()) paint_text(pos, text, style, colour, wrap, size);
}

void show_hover_text(bool hovered, std::string_view text) {
  if (!hovered || ImGui::IsAnyMouseDown()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

}  // namespace lorvey
