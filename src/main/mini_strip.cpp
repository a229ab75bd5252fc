/*
 * Draws the mini strip and the full window's footer, and switches between the two layouts. The key
 * table chosen for the current device sets the number of buttons, the row width follows from that
 * number, and the row is centred before its keys are drawn. A click on either switch button works
 * through the frame's viewport if there is one; otherwise it only flips the mini flag.
 */
#include "main/mini_strip.h"

#include <algorithm>

#include <fmt/format.h>

#include "look/background.h"
#include "look/spinner.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "main/app_update.h"
#include "main/panels.h"
#include "platform/ui/layout.h"
#include "platform/ui/viewport.h"

namespace lorvey {

// draw_mini_keys looks for the key string "Play" to swap its icon, so a renamed entry in either
// table would keep the combined icon.
const std::array<RemoteKey, 4> MINI_KEYS_TV = {{
    {IconKind::PlayPause, 0, "Play", "Play / Pause"},
    {IconKind::VolumeDown, 0, "VolumeDown", "Volume down"},
    {IconKind::Mute, 0, "VolumeMute", "Mute"},
    {IconKind::VolumeUp, 0, "VolumeUp", "Volume up"},
}};
const std::array<RemoteKey, 3> MINI_KEYS_PLAYER = {{
    {IconKind::Rewind, 0, "Rev", "Rewind"},
    {IconKind::PlayPause, 0, "Play", "Play / Pause"},
    {IconKind::FastForward, 0, "Fwd", "Fast forward"},
}};

namespace {

const ImVec2 MINI_BUTTON{44, 22};

}  // namespace

// The cases are tried in order: no TV, a TV in a state other than connected, an idle one, a
// playing one. A lost connection therefore hides what was playing. A TV called Den playing News
// gives "News  ·  Den".
std::string mini_name_text(const AppState& app) {
  if (!app.connection.current_tv) return "Not connected";
  const std::string& name = app.connection.current_tv->name;
  const TvView view = app.connection.view();
  // The strip is the one view with no status bar beside it.
  if (view.status != TvStatus::connected) return fmt::format("{}  \xC2\xB7  {}", name, tv_state_words(view));
  if (!view.playing) return name;
  return fmt::format("{}  \xC2\xB7  {}", view.playing->app_name, name);
}

// The span points into the constant tables, so it stays valid after the return. With no device the
// player's keys are returned, and draw_full_button draws them disabled.
std::span<const RemoteKey> mini_keys(const AppState& app) {
  if (app.connection.current_tv && app.connection.current_tv->is_tv) return MINI_KEYS_TV;
  return MINI_KEYS_PLAYER;
}

void leave_mini_mode(AppState& app, ui::Viewport& viewport) {
  app.layout.mini = false;
  viewport.send(ui::ViewportCommand{ui::ViewportCommand::AlwaysOnTop{false}});
  // Mini mode lowered the least size to 300 × 92; the full window was built
  // with 386 × 480.
  viewport.send(ui::ViewportCommand{ui::ViewportCommand::MinInnerSize{ImVec2(LEAST_WIDTH, LEAST_HEIGHT)}});
  viewport.send(ui::ViewportCommand{
      ui::ViewportCommand::InnerSize{ImVec2(app.layout.wide ? WIDE_WIDTH : NARROW_WIDTH, FIRST_HEIGHT)}});
  app.layout.size_applied = false;
}

void draw_mini_name(std::string_view text) {
  text_line_centred(text, small_text_style(), readable_on_background(current_palette().weak_text));
}

void draw_mini_keys(bool enabled, std::span<const RemoteKey> keys, AppState& app, ImVec2 key_size) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  ImGui::BeginDisabled(!enabled);
  ImGui::BeginGroup();
  const TvView view = app.connection.view();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, s);
    // A copy, since the tables are shared constants; the icon change lasts for this draw.
    RemoteKey key = keys[i];
    // Play / Pause shows which it would do, as the card's key does.
    if (key.key == "Play" && view.can_play_pause())
      key.icon = view.plays() ? IconKind::Pause : IconKind::Play;
    key_button(app, key_size.x, key_size.y, key);
  }
  ImGui::EndGroup();
  ImGui::EndDisabled();
}

void draw_full_button(float row_width, AppState& app, std::span<const RemoteKey> keys, ImVec2 key_size) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // A row wider than the space starts where the cursor is instead of moving left of it: a row of
  // 272 shifts by 14 in 300, and by 0 in 250.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - row_width) / 2));
  draw_mini_keys(app.connection.current_tv.has_value(), keys, app, key_size);
  // Full is drawn outside the disabled part, so the way back works with no TV too.
  ImGui::SameLine(0, s);
  const WidgetResponse full = text_button(key_size.x, key_size.y, "Full", false);
  show_hover_text(full.hovered, "Back to the full remote");
  if (full.clicked) {
    if (ui::Viewport* viewport = ui::current_viewport())
      leave_mini_mode(app, *viewport);
    else
      app.layout.mini = false;
  }
}

void draw_mini_strip(AppState& app) {
  paint_window_background();
  ImGui::PushID("mini");
  draw_mini_name(mini_name_text(app));
  const std::span<const RemoteKey> keys = mini_keys(app);
  const float n = static_cast<float>(keys.size());
  const float s = ImGui::GetStyle().ItemSpacing.x;
  // One more button than keys, for Full, and a gap between neighbours: four keys with a gap of 8
  // make 48 × 5 + 4 × 8 = 272.
  draw_full_button(MINI_KEY_WIDTH * (n + 1) + n * s, app, keys, ImVec2(MINI_KEY_WIDTH, MINI_KEY_HEIGHT));
  ImGui::PopID();
}

void draw_footer_row(AppState& app) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const Palette palette = current_palette();
  const bool status = !app.status.text.empty() && !app.status.notice_shown;
  const std::string_view text = status ? std::string_view(app.status.text) : SHORTCUT_HINT;
  const TextStyle style = small_text_style();
  const float text_width =
      std::max(1.0f, ImGui::GetContentRegionAvail().x - MINI_BUTTON.x - s - (app.status.busy ? SPINNER_SIZE + s : 0));
  // Measured at the same width the text is later wrapped to, so the row is tall enough for the
  // wrapped lines. Without a TV no text is drawn, and 0 keeps it from counting.
  const float text_height = app.connection.current_tv ? measure_text(style, text, text_width).y : 0;

  ImGui::PushID("footer");
  {
    ui::CenteredRow row(std::max({MINI_BUTTON.y, app.status.busy ? SPINNER_SIZE : 0.0f, text_height}), s);
    row.next(MINI_BUTTON.y);
    const WidgetResponse mini = text_button(MINI_BUTTON.x, MINI_BUTTON.y, "Mini", false);
    show_hover_text(mini.hovered, "Shrink to a small strip with play and volume");
    if (mini.clicked) {
      if (ui::Viewport* viewport = ui::current_viewport())
        enter_mini_mode(app.layout, *viewport);
      else
        app.layout.mini = true;
    }
    if (app.status.busy) {
      row.next(SPINNER_SIZE);
      busy_spinner();
    }
    if (app.connection.current_tv) {
      row.next(text_height);
      text_wrapped(text, style, status ? palette.text : palette.weak_text, text_width);
    }
  }
  ImGui::PopID();
}

void draw_remote_footer(AppState& app) { draw_footer_row(app); }

}  // namespace lorvey
