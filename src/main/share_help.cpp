// The share help page: the three steps to play this computer's media on
// the TV, whether the TV has Roku Media Player, the playable formats, and
// what may keep the TV from seeing the computer.
#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "look/text_line.h"
#include "look/theme.h"
#include "main/share_parts.h"
#include "main/share_section.h"
#include "main/window_widgets.h"
#include "platform/ui/probe.h"
#include "tv/share_start.h"

namespace lorvey {
namespace {

constexpr float ITEM_GAP = 6.0f;
constexpr float PLAYER_LINE_INDENT = 18.0f;
constexpr float COPY_BUTTON_WIDTH = 56.0f;

// The width is read at the moment of the call, so after an indent or inside a group the text wraps
// in what is left of the line there.
void small_wrapped(std::string_view text, ui::Color colour) {
  text_wrapped(text, small_text_style(), colour, ImGui::GetContentRegionAvail().x);
}

// The number in accent, and beside it, top-aligned, the caption column.
void step_card(std::string_view number, std::string_view title, std::string_view text) {
  // The group is what keeps title and text in one column: without it, the line under the title
  // would start back at the left edge, below the number.
  text_line(number, strong_text_style(), current_palette().accent);
  ImGui::SameLine();
  ImGui::BeginGroup();
  draw_caption(title, text);
  ImGui::EndGroup();
}

// Belongs to step 1 and is drawn right after its card. The empty item makes the indent, and
// SameLine with spacing 0 puts the text exactly at its end.
void media_player_line(MediaPlayer installed) {
  const Palette p = current_palette();
  ImGui::Dummy(ImVec2(PLAYER_LINE_INDENT, 0));
  ImGui::SameLine(0, 0);
  switch (installed) {
    case MediaPlayer::yes:
      small_wrapped("Installed on this TV \u2713", connected_colour(p));
      break;
    case MediaPlayer::no:
      small_wrapped("Not installed on this TV", amber_colour(p));
      break;
    case MediaPlayer::unknown:
      small_wrapped("Couldn't check this TV", p.weak_text);
      break;
  }
}

// The command in a read-only field, where it can be selected, and a button
// that copies it whole.
void command_row(const std::string& command) {
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 copy_size(COPY_BUTTON_WIDTH, ImGui::GetFrameHeight());
  std::string shown = command;  // the field's buffer; read-only leaves it alone
  // The field takes what the button and one gap leave: of 300 points with a gap of 8, 300 - 56 - 8
  // = 236. The floor of 1 matters because ImGui reads a width of 0 or below as something other
  // than a size.
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - copy_size.x - s));
  ImGui::InputText("##firewall_command", &shown, ImGuiInputTextFlags_ReadOnly);
  ui::probe_last_item("firewall_command");
  (void)field_entered();
  ImGui::SameLine(0, s);
  if (plain_button("##copy_command", "Copy", copy_size)) ImGui::SetClipboardText(command.c_str());
  hover_text("Copy the command, to paste it into a terminal");
}

// A TV that has connected outranks any advice: with `tv_seen` true and `advice` set, only the
// green line is drawn. `advice` may be null, which means that no firewall was found. Advice
// without a command is shown as text alone, with no field or button.
void firewall_line(bool tv_seen, const FirewallAdvice* advice) {
  const Palette p = current_palette();
  if (tv_seen) {
    small_wrapped("The TV has connected, so nothing is blocking it \u2713", connected_colour(p));
  } else if (advice) {
    small_wrapped(fmt::format("{} is on. {}", advice->title, advice->text), amber_colour(p));
    if (!advice->command.empty()) command_row(advice->command);
  } else {
    small_wrapped("No firewall found that would block the TV.", connected_colour(p));
  }
}

}  // namespace

// step_card calls this inside its group, so the available width here is that of the column beside
// the number. An empty `text` leaves the title alone, with no blank line under it.
void draw_caption(std::string_view title, std::string_view text) {
  const Palette p = current_palette();
  text_wrapped(title, strong_text_style(), p.text, ImGui::GetContentRegionAvail().x);
  if (!text.empty()) small_wrapped(text, p.weak_text);
}

void draw_share_help(MediaPlayer media_player_installed, bool tv_seen, const FirewallAdvice* advice) {
  const Palette p = current_palette();
  // Only the vertical gap changes. The horizontal one is kept, since command_row takes its space
  // between field and button from it. The push lasts for the whole page and needs the one pop at
  // the end.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ITEM_GAP));
  step_card("1", "Get Roku Media Player on the TV",
            "It's free, made by Roku. On the TV press Home, open Streaming Store (or Search), find Roku "
            "Media Player and choose Add channel.");
  media_player_line(media_player_installed);
  step_card("2", "Share a folder", "Click Share a folder\u2026 and pick the folder with your videos, music or photos.");
  // The name comes from share_display_name(), as in the share card's own hint, so both tell the
  // user to look for the same entry on the TV.
  step_card("3", "Play it on the TV",
            fmt::format("Roku Media Player opens on the TV. Choose All or Media Servers, then \u201c{}\u201d, "
                        "and browse with the Roku remote.",
                        share_display_name()));
  small_wrapped("Plays MP4, MKV and MOV video, MP3, AAC, FLAC and WAV music, and JPG, PNG and GIF photos.",
                p.weak_text);
  separator();
  text_wrapped("If the TV can't see this computer", strong_text_style(), p.text, ImGui::GetContentRegionAvail().x);
  small_wrapped("Both must be on the same network. A firewall on this computer can also keep the TV out.", p.weak_text);
  firewall_line(tv_seen, advice);
  ImGui::PopStyleVar();
}

}  // namespace lorvey
