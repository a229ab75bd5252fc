/*
 * Draws the share card from a snapshot taken once a frame, and acts on its buttons. Without a
 * share it offers the folder chooser and the saved folder; with one it shows the path, the actions
 * and whether the TV has made a request. Clicks act on AppState or SharedState at once, while the
 * rest of the frame still draws from the snapshot. The receiver `folder_choice_rx` doubles as the
 * flag for an open chooser: while it holds a value, the buttons that would open another are
 * disabled.
 */
#include "main/share_section.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/share_folder.h"
#include "main/share_parts.h"
#include "main/tools_card.h"
#include "main/window_widgets.h"
#include "platform/ui/layout.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"
#include "settings/setting_keys.h"
#include "share/share_env.h"
#include "tv/core_handle.h"
#include "tv/folder_chooser.h"
#include "tv/share_start.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;

constexpr float SECTION_ITEM_GAP = 6.0f;
constexpr float BUTTON_HEIGHT = 32.0f;
constexpr float DOT_SPACE = 8.0f;
constexpr float DOT_RADIUS = 4.0f;
constexpr std::chrono::milliseconds UNSEEN_REPAINT{1000};

// "Share “NAME”", the name cut with an ellipsis when the label would not
// fit `max_width`.
std::string saved_button_text(const std::string& name, float max_width) {
  // Whole buttons are compared, padding included. When the label is too wide, the button with
  // empty quotes is measured and the name gets the rest: at `max_width` 200 with a 70 wide empty
  // button, the name is cut to 130. The floor of 0 keeps a very narrow card from asking for a
  // negative width.
  const std::string whole = fmt::format("Share \u201c{}\u201d", name);
  if (data_button_size(whole).x <= max_width) return whole;
  const float frame = data_button_size("Share \u201c\u201d").x;
  const std::string cut = ellipsize(name, std::max(0.0f, max_width - frame), [](std::string_view t) {
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
  });
  return fmt::format("Share \u201c{}\u201d", cut);
}

void share_help_button(bool& help_open) {
  const WidgetResponse r = text_button(26, 22, "?", help_open);
  show_hover_text(r.hovered, "How sharing works, and what to do if the TV can't see this computer");
  if (r.clicked) help_open = !help_open;
}

void share_picker_button(AppState& app) {
  ui::WrapRow row;
  // The label changes while the chooser is open but the id "##pick" does not, so ImGui treats it
  // as the same button throughout.
  const bool choosing = app.share.folder_choice_rx.has_value();
  const std::string_view pick_text = choosing ? "Choosing\u2026" : "Share a folder\u2026";
  row.next(data_button_size(pick_text, ImVec2(0, BUTTON_HEIGHT)));
  ImGui::BeginDisabled(choosing);
  const bool pick = data_button("##pick", pick_text, ImVec2(0, BUTTON_HEIGHT));
  ImGui::EndDisabled();
  if (pick) start_folder_chooser(app.share.folder_choice_rx, app.core.shared);

  // Looked up again on each draw, so a folder that was deleted or replaced by a link is no longer
  // offered.
  const std::optional<std::string> saved = saved_share_folder();
  if (!saved) return;
  const std::string text = saved_button_text(saved_folder_label(*saved), ImGui::GetContentRegionAvail().x);
  row.next(data_button_size(text, ImVec2(0, BUTTON_HEIGHT)));
  const bool again = data_button("##saved", text, ImVec2(0, BUTTON_HEIGHT));
  // The label holds only the last component, perhaps cut, so the hover text tells apart folders of
  // the same name.
  show_hover_text(ImGui::IsItemHovered(), shorten_user_path(fs::path(*saved)));
  if (again) share_folder(app, *saved);
}

// Stop: the share leaves SharedState under the lock and stops outside it
// (its stop sends the goodbyes and waits for the wake-up connection); the
// frame's snapshot may still hold it, and then the server stops once the
// panel lets go of it.
void stop_sharing(AppState& app) {
  // The lock is a temporary that ends with this statement, so it is free again before reset()
  // drops the reference. Moving the pointer out leaves SharedState with no share, and the next
  // snapshot then brings back the picker row.
  std::shared_ptr<RunningShare> taken = std::move(app.core.shared->lock()->share);
  taken.reset();
  raise_tray_menu_stale();
  request_repaint(*app.core.shared);
}

// Opening the media player is the only action that depends on the TV's mode. Change opens the same
// chooser as the picker row and does not itself end the running share, and Stop stays enabled in
// every state.
void share_actions_row(AppState& app) {
  ui::WrapRow row;
  row.next(data_button_size("Open on TV", ImVec2(0, BUTTON_HEIGHT)));
  ImGui::BeginDisabled(app.connection.view().limited);  // a launch: refused in Limited mode
  const bool open = data_button("##open", "Open on TV", ImVec2(0, BUTTON_HEIGHT));
  ImGui::EndDisabled();
  show_hover_text(ImGui::IsItemHovered(), "Open Roku Media Player on the TV");
  if (open) open_media_player(app.core);

  row.next(data_button_size("Change\u2026", ImVec2(0, BUTTON_HEIGHT)));
  ImGui::BeginDisabled(app.share.folder_choice_rx.has_value());
  const bool change = data_button("##change", "Change\u2026", ImVec2(0, BUTTON_HEIGHT));
  ImGui::EndDisabled();
  if (change) start_folder_chooser(app.share.folder_choice_rx, app.core.shared);

  row.next(data_button_size("Stop", ImVec2(0, BUTTON_HEIGHT)));
  if (data_button("##stop", "Stop", ImVec2(0, BUTTON_HEIGHT))) stop_sharing(app);
}

void sharing_line(const RunningShare& share) {
  const std::string text = fmt::format("Sharing {}", shorten_user_path(share.server->root));
  const TextStyle style = strong_text_style();
  const float width = ImGui::GetContentRegionAvail().x;
  text_line_truncated(text, style, current_palette().text, width);
  if (measure_text(style, text).x > width) show_hover_text(ImGui::IsItemHovered(), text);
}

void tv_line(bool seen) {
  const Palette p = current_palette();
  const TextStyle style = small_text_style();
  const std::string text =
      seen ? std::string("The TV is connected to the share")
           : fmt::format("On the TV, open Roku Media Player and choose \u201c{}\u201d", share_display_name());
  // One line's height, not the whole text's, so the dot stays beside the first line when the text
  // wraps. With a line of 14 the dot's centre lies 7 below the top and 4 from the left. The
  // position is taken before Dummy, which moves the cursor on.
  const float line = measure_text(style, "A").y;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 dot(at.x + DOT_SPACE / 2, at.y + std::max(DOT_SPACE, line) / 2);
  ImGui::Dummy(ImVec2(DOT_SPACE, std::max(DOT_SPACE, line)));
  ui::Painter::window().fill_circle(dot, DOT_RADIUS, seen ? connected_colour(p) : p.weak_text);
  ImGui::SameLine();
  text_wrapped(text, style, p.text, ImGui::GetContentRegionAvail().x);
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> share_last_request(const RunningShare& share,
                                                                        std::string_view host) {
  // A peer the server could not name is kept under "", which no TV is.
  if (host.empty()) return std::nullopt;
  return share.server->clients.last_seen(host);
}

void draw_share_header(bool& help_open) {
  ui::CenteredRow row;
  draw_section_title(row, "SHARE MEDIA");
  row.next(row.height());
  ui::RightToLeft right(row.height());
  // The space set aside must match the size that share_help_button draws, 26 by 22.
  right.place(ImVec2(26, 22));
  share_help_button(help_open);
}

void draw_share_section(const ShareSnapshot& snapshot, AppState& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, SECTION_ITEM_GAP));
  if (!snapshot.share) {
    weak_wrapped_text("Play videos, music and photos from this computer on the TV.", small_text_style());
    share_picker_button(app);
  } else {
    sharing_line(*snapshot.share);
    // Stop may be clicked in here. The lines below still read `snapshot.share`, which is valid
    // because the snapshot holds its own reference.
    share_actions_row(app);
    // Any recorded request counts, however old. It also silences the firewall and discovery
    // warnings below, since a TV that got through was held back by neither.
    const bool seen = snapshot.tv_last_request.has_value();
    tv_line(seen);
    if (!seen) {
      // Connection threads never ask for frames; this is how the line turns
      // green soon after the TV's first request.
      if (ui::Viewport* viewport = ui::current_viewport()) viewport->repaint().request_repaint_after(UNSEEN_REPAINT);
      if (snapshot.firewall_advice)
        amber_wrapped_text(fmt::format("{} is on and may stop the TV from seeing this computer. Click ? for the fix.",
                                       snapshot.firewall_advice->title));
      if (!snapshot.share->discovery)
        amber_wrapped_text(
            "Another program is using the network discovery port, so the TV may not find this computer.");
    }
  }
  // Only a definite `no` warns; `unknown` stays silent here. The line stands outside the branches,
  // so it shows with or without a running share.
  if (snapshot.media_player_installed == MediaPlayer::no)
    amber_wrapped_text("Roku Media Player isn't installed on this TV. Click ? to see how to get it.");
  ImGui::PopStyleVar();
}

// With a home of /home/ann, /home/ann/Videos/Trip matches on "/", "home" and "ann", and the
// remaining components give "~/Videos/Trip". The home folder itself leaves nothing over and
// becomes "~". Without a home folder, or when a component differs before the home path ends, the
// whole path is returned.
std::string shorten_user_path(const fs::path& path) {
  if (const std::optional<fs::path> home = user_profile_folder()) {
    // Whole components: /home/ann holds /home/ann/Videos, not /home/anna.
    const fs::path base = home->lexically_normal();
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end() && p != path.end() && *b == *p; ++b, ++p) {
    }
    // A trailing slash of $HOME leaves one empty component.
    if (b != base.end() && b->empty() && std::next(b) == base.end()) ++b;
    if (b == base.end()) {
      fs::path rest;
      for (; p != path.end(); ++p) rest /= *p;
      const std::string tail = rest.string();
      return tail.empty() ? std::string("~") : utf8_lossy("~/" + tail);
    }
  }
  return utf8_lossy(path.string());
}

std::optional<std::string> saved_share_folder() {
  std::string saved = read(setting::SHARE);
  if (saved.empty()) return std::nullopt;
  // Passing the error code keeps a missing or unreadable path from throwing; its status is then
  // simply not a directory.
  std::error_code error;
  // symlink_status: a link to a folder is not offered.
  if (!fs::is_directory(fs::symlink_status(fs::path(saved), error))) return std::nullopt;
  return saved;
}

// "/home/ann/Videos" gives "Videos". A path ending in a slash has an empty file name, so
// "/home/ann/Videos/" falls back to the shortened path, "~/Videos/" for that home.
std::string saved_folder_label(const std::string& folder) {
  const fs::path path(folder);
  const fs::path name = path.filename();
  if (name.empty()) return shorten_user_path(path);
  return utf8_lossy(name.string());
}

}  // namespace lorvey
