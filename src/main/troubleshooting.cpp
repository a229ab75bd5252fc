/*
 * Draws the help page: name and details of the current TV if there is one, then the general steps,
 * which need no TV. It only reads AppState. details_grid measures all labels before it draws any
 * row, because the value column depends on the widest of them. A limited connection adds an amber
 * paragraph between the steps and the closing text.
 */
#include "main/troubleshooting.h"

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "look/theme.h"
#include "main/app_state.h"
#include "main/panels.h"
#include "main/window_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/layout.h"

namespace lorvey {
namespace {

constexpr float GRID_COLUMN_GAP = 12.0f;
constexpr float GRID_ROW_GAP = 4.0f;

// Labels in one column, values beside them after the widest label.
void details_grid(const DeviceInfo& tv, const Palette& p) {
  // The rows are views, not copies, so the strings in `tv` must stay unchanged until the grid is
  // drawn. The address is added last, which means there is at least one row even when `details` is
  // empty.
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  for (const DetailRow& row : tv.details) rows.emplace_back(row.label, row.value);
  rows.emplace_back(ADDRESS_ROW_LABEL, tv.host);

  ImFont* small = small_font();
  float label_width = 0;
  {
    // CalcTextSize measures in the current font, so the small font that the labels are drawn in
    // has to be active here.
    ui::ScopedFont font(small);
    for (const auto& row : rows)
      label_width = std::max(label_width, ImGui::CalcTextSize(row.first.data(), row.first.data() + row.first.size()).x);
  }
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, GRID_ROW_GAP));
  const float x = ImGui::GetCursorPosX();
  for (const auto& [name, value] : rows) {
    label(small, p.weak_text, name, "detail_label");
    ImGui::SameLine(x + label_width + GRID_COLUMN_GAP, 0);
    label(small, p.text, value, "detail_value");
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

}  // namespace

void draw_help_page(AppState& app) {
  const Palette p = current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  if (app.connection.current_tv) {
    label(ui_font(ui::kBodySize, true), p.text, app.connection.current_tv->name, "tv_name");
    details_grid(*app.connection.current_tv, p);
    separator();
  }
  label(ui_font(SUBHEADING_SIZE), p.text, HELP_HEADING_TEXT, HELP_HEADING_TEXT);
  wrapped_label(small_font(), p.weak_text, HELP_INTRO_TEXT, HELP_INTRO_TEXT);
  ImFont* strong = ui_font(ui::kBodySize, true);
  for (const auto& [number, text] : HELP_STEPS) {
    ui::CenteredRow row;
    // Each part passes its own font's line height before it is drawn, since the number is in the
    // larger strong font and the text in the small one.
    row.next(font_line_height(strong));
    label(strong, p.accent, number);
    row.next(font_line_height(small_font()));
    label(small_font(), p.text, text, text);
  }
  if (app.connection.view().limited)
    wrapped_label(small_font(), amber_colour(p), HELP_LIMITED_TEXT, HELP_LIMITED_TEXT);
  wrapped_label(small_font(), p.weak_text, HELP_CLOSING_TEXT, HELP_CLOSING_TEXT);
  ImGui::PopStyleVar();
}

}  // namespace lorvey
