/*
 * Draws the settings page's switches, theme swatches and closing lines, working out every change
 * within the frame that shows it. A control edits a bool or an index, and the drawing function
 * then compares it with the value held before; a difference alone leads to a store, a write or a
 * hook call. The theme index and the animation flag are shared through THEME_INDEX and
 * BUTTON_ANIMATIONS, while the update and login choices belong to the caller. Failures end up as
 * text in the caller's status.
 */
#include "main/settings_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "base/version.h"
#include "look/theme.h"
#include "main/app_state.h"
#include "main/panels.h"
#include "main/project_links.h"
#include "main/shell_hooks.h"
#include "main/window_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/layout.h"
#include "settings/setting_keys.h"
#include "tv/update_check.h"

namespace lorvey {
namespace {

constexpr float SWITCH_WIDTH = 44.0f;
constexpr float SWITCH_HEIGHT = 24.0f;
constexpr float SWATCH_SIZE = 34.0f;
constexpr float SWATCH_GAP = 6.0f;

// Swatches for the themes [first, last); a click moves `index`. The
// selection shows `shown`, the choice as the frame began.
void swatch_row(std::uint32_t first, std::uint32_t last, std::uint32_t shown, std::uint32_t& index) {
  ui::WrapRow row(SWATCH_GAP, SWATCH_GAP);
  for (std::uint32_t i = first; i < last; ++i) {
    row.next(ImVec2(SWATCH_SIZE, SWATCH_SIZE));
    // theme_swatch gets no id, so the pushed index is what tells the swatches apart.
    ImGui::PushID(static_cast<int>(i));
    const Palette p = i == 0 ? system_palette() : THEMES[i].palette;
    // Compared with `shown`, not `index`, so a click moves the mark on the next frame, in both
    // rows at once.
    const WidgetResponse r = theme_swatch(p.button, p.accent, shown == i);
    hover_text(i == 0 ? std::string_view(SYSTEM_THEME_HINT) : std::string_view(THEMES[i].name));
    if (r.clicked) index = i;
    ImGui::PopID();
  }
}

// A title and, on the same line, a weaker note.
void title_with_note(std::string_view title, std::string_view note, std::string_view probe_name) {
  const Palette p = current_palette();
  ImFont* body = ui_font(ui::kBodySize);
  ui::CenteredRow row;
  row.next(font_line_height(body));
  label(body, p.text, title, title);
  row.next(font_line_height(small_font()));
  label(small_font(), p.weak_text, note, probe_name);
}

}  // namespace

// The text is drawn first because its wrapped height decides the row's height; the switch is then
// placed against that. With 300 available and text 40 high, the switch starts 256 to the right and
// 8 down.
WidgetResponse settings_row(std::string_view title, std::string_view description, bool& value) {
  const Palette p = current_palette();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;

  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 2));
  // The description wraps short of the switch.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, avail - SWITCH_WIDTH - style.ItemSpacing.x));
  label(ui_font(ui::kBodySize), p.text, title, title);
  label(small_font(), p.weak_text, description, description);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // Reads the group just ended, so no item may come between.
  const float height = std::max(ImGui::GetItemRectSize().y, ImGui::GetFrameHeight());

  ImGui::SetCursorScreenPos(
      ImVec2(start.x + std::max(0.0f, avail - SWITCH_WIDTH), start.y + (height - SWITCH_HEIGHT) / 2));
  const WidgetResponse r = toggle_switch(value);
  hover_text(value ? "On" : "Off");

  // Back to the start, so that one item spans the whole row and the next row begins below the
  // taller of text and frame.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(0.0f, avail), height));
  return r;
}

// Never negative: a row wider than the space starts at the left edge. The result is rounded to
// 1/32, so 300 and 199.9 give 50.05, then 50.0625.
float links_indent(float available, float row_width) {
  const float half = std::max(0.0f, (available - row_width) / 2);
  return std::round(half * 32.0f) / 32.0f;
}

// Must match what draw_about draws: the same font, the same two texts and one horizontal spacing
// between them.
float links_row_width() {
  ui::ScopedFont font(small_font());
  const ImVec2 a = ImGui::CalcTextSize(WEBSITE_TEXT.data(), WEBSITE_TEXT.data() + WEBSITE_TEXT.size());
  const ImVec2 b = ImGui::CalcTextSize(LICENCES_TEXT.data(), LICENCES_TEXT.data() + LICENCES_TEXT.size());
  return a.x + ImGui::GetStyle().ItemSpacing.x + b.x;
}

void draw_theme_settings(bool& updates_on, StatusLine& status) {
  const Palette p = current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));

  bool animations = BUTTON_ANIMATIONS.load();
  // A stored index past the last theme shows as the last one, which also keeps the THEMES lookups
  // in range.
  const std::uint32_t shown = std::min<std::uint32_t>(THEME_INDEX.load(), THEME_COUNT - 1);
  std::uint32_t index = shown;

  label(ui_font(SUBHEADING_SIZE), p.text, SETTINGS_HEADING_TEXT, SETTINGS_HEADING_TEXT);
  settings_row(ANIMATED_BUTTONS_TEXT, ANIMATED_BUTTONS_NOTE, animations);
  vertical_space(4);
  title_with_note(THEME_TEXT, THEMES[shown].name, "theme_name");
  swatch_row(0, FIRST_ANIMATED_THEME, shown, index);
  vertical_space(4);
  title_with_note(ANIMATED_THEMES_TEXT, ANIMATED_THEMES_NOTE, ANIMATED_THEMES_NOTE);
  swatch_row(FIRST_ANIMATED_THEME, THEME_COUNT, shown, index);
  vertical_space(4);

  const bool updates_before = updates_on;
  settings_row(CHECK_UPDATES_TEXT, CHECK_UPDATES_NOTE, updates_on);
  if (updates_on != updates_before) status.show_unsaved(write(setting::UPDATES, updates_on));
  // Popped before the early return below, so push and pop balance on both paths.
  ImGui::PopStyleVar();

  if (animations == BUTTON_ANIMATIONS.load() && index == shown) return;
  // Stored before apply_theme, which is passed only the context and not the choice.
  BUTTON_ANIMATIONS.store(animations);
  THEME_INDEX.store(index);
  apply_theme(ImGui::GetCurrentContext());
  // Both settings are written whichever changed, and the second is tried even if the first fails.
  const Result<void> theme = write(setting::THEME, THEMES[index].name);
  const Result<void> animate = write(setting::ANIMATE, animations);
  // One sentence is enough when both fail: they share the folder.
  status.show_unsaved(theme ? animate : theme);
}

// The switch works on a copy; `run_at_login` follows only once the hook reports success.
void draw_login_setting(std::string& status_text, bool& notice_shown, bool& run_at_login) {
  bool wanted = run_at_login;
  settings_row(START_AT_LOGIN_TEXT, START_AT_LOGIN_NOTE, wanted);
  if (wanted == run_at_login) return;
  // Through the shell's hook, which desktop integration fills in.
  const auto& set = shell_hooks().set_run_at_login;
  // An empty hook counts as a failure and takes the same path as one that was refused.
  const Result<void> done = set ? set(wanted) : Result<void>(fail(RUN_AT_LOGIN_FAILURE));
  if (done) {
    run_at_login = wanted;
  } else {
    // The switch springs back next frame; the reason shows as the notice.
    status_text = done.error();
    notice_shown = true;
  }
}

void draw_about() {
  const Palette p = current_palette();
  ImFont* small = small_font();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  {
    ui::ScopedFont font(small);
    const std::string version = std::string(PROGRAM_NAME) + " " + std::string(OWN_VERSION) + " \u00B7 unofficial";
    ui::centre_next(ImGui::CalcTextSize(version.data(), version.data() + version.size()).x);
    label(small, p.weak_text, version, "about_version");
    ui::centre_next(0);
    label(small, p.weak_text, "", "about_blank");

    const float indent = links_indent(ImGui::GetContentRegionAvail().x, links_row_width());
    // The two links are centred as one row, so the indent comes from their joint width.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    hyperlink("##website", WEBSITE_TEXT, std::string(PROJECT_PAGE));
    ImGui::SameLine();
    hyperlink("##licences", LICENCES_TEXT, licences_link());
  }
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 4));
}

}  // namespace lorvey
