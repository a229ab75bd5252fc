#include "main/tools_panel.h"

#include <string>
#include <utility>

#include <imgui.h>

#include "look/background.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "main/panels.h"
#include "main/routines_section.h"
#include "main/tools_card.h"
#include "main/type_box.h"
#include "main/youtube_section.h"
#include "platform/ui/fonts.h"
#include "platform/ui/layout.h"
#include "platform/ui/probe.h"
#include "settings/setting_keys.h"

namespace lorvey {
namespace {

constexpr float SECTION_GAP = 4.0f;

void vertical_gap(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

void draw_live_typing_switch(AppState& app) {
  const Palette p = current_palette();
  bool changed = false;
  {
    ui::ScopedFont font(small_text_style().font);
    auto colour = [](ui::Color c) { return ImGui::ColorConvertU32ToFloat4(ui::to_straight_u32(c)); };
    ImGui::PushStyleColor(ImGuiCol_Text, colour(readable_on_background(p.weak_text)));
    // The box is no text field: the sunken fill and a firm outline, so that
    // it shows on the white card of a light theme.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colour(p.button));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(p.weak_text));
    changed = ImGui::Checkbox(LIVE_TYPING_LABEL.data(), &app.remote.live_typing);
    ImGui::PopStyleColor(3);
  }
  ui::probe_last_item(LIVE_TYPING_LABEL);
  show_hover_text(ImGui::IsItemHovered(), LIVE_TYPING_HINT);
  if (!changed) return;
  app.status.show_unsaved(write(setting::LIVE_TYPING, app.remote.live_typing));
  // Live typing takes what the box already holds as sent.
  app.remote.live_sent_text = app.remote.type_text;
}

void draw_youtube_part(AppState& app) {
  draw_youtube_header(app.pages.youtube_help);
  if (app.pages.youtube_help) {
    ui::FrameScope card(tools_card_style());
    draw_youtube_help();
  }
  draw_youtube_box(app);
  if (!app.video.query) return;
  const std::string query = *app.video.query;
  YoutubeRequests requests;
  {
    ui::FrameScope card(tools_card_style(RESULTS_CARD_MARGIN));
    draw_youtube_results(requests, query, app.video.results, app.video.searching, app.video.error, app.video.thumbnails,
                         current_palette().weak_text);
  }
  if (requests.open_video)
    (void)open_youtube_video(app, std::move(*requests.open_video));
  else if (requests.retry)
    start_youtube_search(app.video, app.core, query);
  else if (requests.close)
    clear_youtube_results(app.video);
}

void draw_share_part(AppState& app) {
  // Released at the end of this scope, with no lock held: when the share
  // was stopped meanwhile, this is its last reference and it stops here.
  const ShareSnapshot snapshot = take_share_snapshot(app);
  draw_share_header(app.pages.share_help);
  {
    ui::FrameScope card(tools_card_style());
    draw_share_section(snapshot, app);
  }
  if (app.pages.share_help) {
    ui::FrameScope card(tools_card_style());
    draw_share_help(snapshot.media_player_installed, snapshot.tv_last_request.has_value(),
                    snapshot.firewall_advice.get());
  }
}

}  // namespace

ShareSnapshot take_share_snapshot(const AppState& app) {
  ShareSnapshot snapshot;
  if (!app.core.shared) return snapshot;
  const std::string host = app.connection.host();
  auto state = app.core.shared->lock();
  if (state->share) snapshot.tv_last_request = share_last_request(*state->share, host);
  snapshot.share = state->share;
  snapshot.firewall_advice = state->firewall_advice;
  snapshot.media_player_installed = state->media_player_installed;
  return snapshot;
}

void draw_tools_panel(AppState& app) {
  // Typing, searches and videos are what a limited TV refuses; sharing
  // needs no TV, and each routine is offered as its steps allow.
  const TvView view = app.connection.view();
  ImGui::BeginDisabled(view.limited);
  draw_type_box(app);
  draw_live_typing_switch(app);
  vertical_gap(SECTION_GAP);
  draw_youtube_part(app);
  ImGui::EndDisabled();
  vertical_gap(SECTION_GAP);
  draw_share_part(app);
  vertical_gap(SECTION_GAP);
  draw_routines_section(app.routines, app.channels.list, app.status, app.core, &view);
}

}  // namespace lorvey
