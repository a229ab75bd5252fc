/*
 * Lays out one row from a NowPlaying record: a tile, a text column and, where it applies, a key
 * button. The section wrapper only adds an ID scope around draw_now_playing, which settles the
 * row's height and the column's width before it draws the parts from left to right. The times and
 * the fraction come from functions that touch no ImGui state. Nothing is remembered between frames
 * here: icons, host and key flash are read from the AppState, and a click leaves through
 * press_key.
 */
#include "main/now_playing_bar.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "look/icons.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "main/app_update.h"
#include "main/panels.h"
#include "main/remote_keys.h"
#include "platform/ui/layout.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

// Indexed by the numeric value of PlayState, so the order must follow that enum.
constexpr std::array<std::string_view, 3> STATE_LABELS = {"Open", "Playing", "Paused"};
const ImVec2 TILE{64, 48};
constexpr float TILE_RADIUS = 8;
constexpr float BUTTON_SIDE = 40;
constexpr float COLUMN_SPACING = 4;
constexpr float BAR_HEIGHT = 4;

std::string_view state_label(PlayState state) {
  // A value past the end of the table gets the first label instead of an out-of-range read.
  const auto at = static_cast<std::size_t>(state);
  return at < STATE_LABELS.size() ? STATE_LABELS[at] : STATE_LABELS[0];
}

void draw_playing_tile(const AppState& app, const NowPlaying& playing) {
  // Read before Dummy, which moves the cursor on; the tile is painted at this corner.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(TILE);  // hover only
  // The space is already taken at this point, so a scrolled-off tile keeps the layout and skips
  // the painting and the image request.
  if (!ImGui::IsItemVisible()) return;
  const Palette p = current_palette();
  const ui::Rect tile = ui::Rect::from_min_size(pos, TILE);
  ui::Painter painter = ui::Painter::window();
  painter.fill_rect(tile, TILE_RADIUS, p.button);

  if (auto icon = app.channels.icons.find(playing.app_id); icon != app.channels.icons.end()) {
    if (ui::ImageCache* images = frame_images()) {
      const std::string host = app.connection.host();
      // The host is part of the name, so one app id on two TVs gives two different names.
      const std::string uri = fmt::format("bytes://channel/{}/{}.img", host, playing.app_id);
      const ui::ImageCache::Image image = images->request(uri, icon->second, TILE);
      // Any other state falls through to the glyph below; the return keeps that glyph from being
      // painted over a finished picture.
      if (image.state == ui::ImageCache::State::Ready) {
        ImGui::GetWindowDrawList()->AddImageRounded(image.texture, tile.min, tile.max, ImVec2(0, 0), ImVec2(1, 1),
                                                    ImGui::GetColorU32(IM_COL32_WHITE), TILE_RADIUS);
        return;
      }
    }
  }
  // No icon (or not decoded yet): the home glyph.
  paint_icon(painter, tile.expanded(-12), IconKind::Home, 0, p.weak_text);
}

// Must add up the same lines, gaps and bar that draw_now_playing_text draws, under the same
// duration test, or the column sits off centre in its row.
float column_height(std::uint64_t duration_ms) {
  float h = measure_text(strong_text_style(), "Ag").y + COLUMN_SPACING + measure_text(small_text_style(), "Ag").y;
  if (duration_ms > 0) h += COLUMN_SPACING + BAR_HEIGHT;
  return h;
}

}  // namespace

// Fractions of a second are cut, not rounded: 59,999 gives "0:59". The hour form starts at
// 3,600,000; 3,725,000 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05".
std::string play_time_text(std::uint64_t t) {
  const std::uint64_t seconds = (t / 1000) % 60;
  if (t <= 3'599'999) return fmt::format("{}:{:02}", t / 60'000, seconds);
  return fmt::format("{}:{:02}:{:02}", t / 3'600'000, (t / 60'000) % 60, seconds);
}

std::string now_playing_status(PlayState state, std::uint64_t position_ms, std::uint64_t duration_ms) {
  const std::string_view label = state_label(state);
  if (duration_ms > 0)
    return fmt::format("{}  \xC2\xB7  {} / {}", label, play_time_text(position_ms), play_time_text(duration_ms));
  if (position_ms > 0) return fmt::format("{}  \xC2\xB7  {}", label, play_time_text(position_ms));
  return std::string(label);
}

// An unknown length (0) gives 0 instead of a division by zero, and a position past the end stays
// at 1: 90,000 of 60,000 is 1.5, cut to 1.
float play_progress(std::uint64_t position_ms, std::uint64_t duration_ms) {
  if (duration_ms == 0) return 0;
  return static_cast<float>(std::min(1.0, static_cast<double>(position_ms) / static_cast<double>(duration_ms)));
}

void draw_now_playing_text(float width, std::string_view app_name, std::string_view status, std::uint64_t position_ms,
                           std::uint64_t duration_ms) {
  const Palette p = current_palette();
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::BeginGroup();
  // Only the vertical gap changes, to the one column_height counts with.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, COLUMN_SPACING));
  text_line_truncated(app_name, strong_text_style(), p.text, width);
  text_line(status, small_text_style(), p.weak_text);
  if (duration_ms > 0) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, BAR_HEIGHT));
    const ui::Rect track = ui::Rect::from_min_size(pos, ImVec2(width, BAR_HEIGHT));
    ui::Painter painter = ui::Painter::window();
    painter.fill_rect(track, 2, p.button);
    const float filled = width * play_progress(position_ms, duration_ms);
    if (filled > 0) painter.fill_rect(ui::Rect::from_min_size(pos, ImVec2(filled, BAR_HEIGHT)), 2, p.accent);
  }
  ImGui::PopStyleVar();
  // The column is `width` wide whatever its lines hold, so that the button
  // beside it stays put with or without a progress bar.
  ImGui::GetCurrentWindow()->DC.CursorMaxPos.x = left + width;
  ImGui::EndGroup();
}

void draw_now_playing(AppState& app, const NowPlaying& playing, NowPlayingCard card) {
  const bool seen = card == NowPlayingCard::last_seen;
  const float s = ImGui::GetStyle().ItemSpacing.x;
  // Zero here leaves the bar out of the height as well as out of the drawing, so the two agree.
  const std::uint64_t duration_ms = seen ? 0 : playing.duration_ms;
  const float height = std::max({TILE.y, BUTTON_SIDE, column_height(duration_ms)});
  // The text column takes what the tile and the button leave.
  const float after_tile = ImGui::GetContentRegionAvail().x - TILE.x - s;
  // The button's share is taken off even when no button is drawn, so the text keeps its width
  // across states. With 300 available and a spacing of 8: 300 - 64 - 8 - 40 - 8 = 180. A very
  // narrow window gives 0, not a negative width.
  const float width = std::max(0.0f, after_tile - BUTTON_SIDE - s);
  ui::CenteredRow row(height, s);
  row.next(TILE.y);
  draw_playing_tile(app, playing);
  row.next(column_height(duration_ms));
  if (seen)
    draw_now_playing_text(width, playing.app_name, LAST_SEEN_TEXT, 0, 0);
  else
    draw_now_playing_text(width, playing.app_name,
                          now_playing_status(playing.state, playing.position_ms, playing.duration_ms),
                          playing.position_ms, duration_ms);
  if (!seen && playing.state != PlayState::other) {
    row.next(BUTTON_SIDE);
    ImGui::BeginDisabled(app.connection.view().refuses("Play"));
    const WidgetResponse r =
        icon_button(BUTTON_SIDE, BUTTON_SIDE, playing.state == PlayState::playing ? IconKind::Pause : IconKind::Play, 0,
                    key_flash(app.remote, "Play"));
    ImGui::EndDisabled();
    show_hover_text(r.hovered, "Play / Pause");
    // The same key goes out for either icon; only the picture depends on the state.
    if (r.clicked) press_key(app.core, "Play");
  }
}

void draw_now_playing_section(AppState& app, const NowPlaying& playing, NowPlayingCard card) {
  ImGui::PushID("now_playing");
  draw_now_playing(app, playing, card);
  ImGui::PopID();
}

}  // namespace lorvey
