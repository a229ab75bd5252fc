/*
 * Supplies the frame, title, wrapped texts and buttons that the sections are built from. Colours
 * come from the current palette at each call, so a theme change shows the next time a section is
 * drawn. Callers use data_button_size to reserve room in a row before data_button draws; the two
 * agree only for the same text, minimum size and font.
 */
#include "main/tools_card.h"

#include <algorithm>

#include <imgui_internal.h>

#include "look/background.h"
#include "look/theme.h"
#include "main/window_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"

namespace lorvey {

ui::FrameStyle tools_card_style(float inner_margin) {
  const Palette p = current_palette();
  ui::FrameStyle style;
  style.fill = p.panel;
  style.outline = p.border;
  style.outline_width = 1.0f;
  style.radius = CARD_RADIUS;
  style.inner = ui::Margins::all(inner_margin);
  return style;
}

void draw_section_title(ui::CenteredRow& row, std::string_view title) {
  const TextStyle style = text_style(ui::kSmallSize, true);
  row.next(measure_text(style, title).y);
  text_line(title, style, readable_on_background(current_palette().weak_text));
}

void weak_wrapped_text(std::string_view text, const TextStyle& style) {
  text_wrapped(text, style, readable_on_background(current_palette().weak_text), ImGui::GetContentRegionAvail().x);
}

void amber_wrapped_text(std::string_view text) {
  text_wrapped(text, small_text_style(), readable_on_background(amber_colour(current_palette())),
               ImGui::GetContentRegionAvail().x);
}

ImVec2 data_button_size(std::string_view text, ImVec2 min_size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Text 80 by 14 with padding 8 by 4 needs 96 by 22; a minimum of 0 by 32 raises only the height,
  // giving 96 by 32.
  const ImVec2 t = ImGui::CalcTextSize(text.data(), end_of(text));
  return ImVec2(std::max(min_size.x, t.x + 2 * style.FramePadding.x),
                std::max(min_size.y, t.y + 2 * style.FramePadding.y));
}

bool data_button(const char* id, std::string_view text, ImVec2 min_size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID item = window->GetID(id);
  const ImVec2 size = data_button_size(text, min_size);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // Advances the layout even when ItemAdd then finds the button clipped, so scrolling it out of
  // view does not shift what follows.
  ImGui::ItemSize(size, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, item)) return false;
  ui::probe(text, ui::Rect{bb.Min, bb.Max}, item);
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, item, &hovered, &held);
  // The pressed colour needs the pointer still on the button: dragging off while holding goes back
  // to the plain fill.
  const ImU32 fill = ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                        : hovered       ? ImGuiCol_ButtonHovered
                                                        : ImGuiCol_Button);
  ImGui::RenderNavHighlight(bb, item);
  ImGui::RenderFrame(bb.Min, bb.Max, fill, true, style.FrameRounding);
  // Drawn straight, so "##" in the text is shown, not read as an id marker.
  const ImVec2 t = ImGui::CalcTextSize(text.data(), end_of(text));
  // Alignment shares out the spare room: 120 wide with text of 80 and alignment 0.5 starts the
  // text at 20. The padding is the least offset, so text too large for the button overflows to the
  // right or below, where the clip rectangle cuts it.
  const ImVec2 at(bb.Min.x + std::max(style.FramePadding.x, (size.x - t.x) * style.ButtonTextAlign.x),
                  bb.Min.y + std::max(style.FramePadding.y, (size.y - t.y) * style.ButtonTextAlign.y));
  ImGui::PushClipRect(bb.Min, bb.Max, true);
  window->DrawList->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), end_of(text));
  ImGui::PopClipRect();
  return pressed;
}

}  // namespace lorvey
