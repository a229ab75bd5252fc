/*
 * Draws the type-to-TV row and turns its edits and clicks into commands for the chosen TV.
 * draw_type_box draws the field and buttons first, keeps their clicks in local flags, and acts on
 * them once the row is laid out. With live typing on, live_sent_text records what the TV has been
 * sent, and live_diff works out the keys that bring it up to date each frame. Enter is handled
 * before Search, and both work on the same type_text.
 */
#include "main/type_box.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "base/text.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "main/window_widgets.h"
#include "platform/ui/layout.h"
#include "platform/ui/probe.h"
#include "tv/command.h"

namespace lorvey {
namespace {

// Byte length of the UTF-8 character starting at text[i]; a stray byte
// counts as one character of its own.
std::size_t char_length(std::string_view text, std::size_t i) {
  // Reads text[i] without a check, so i must be below text.size().
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8)
    n = 4;
  else if (lead >= 0xE0 && lead < 0xF0)
    n = 3;
  else if (lead >= 0xC0 && lead < 0xE0)
    n = 2;
  // A character cut off by the end of the text counts one byte at a time, so callers never step
  // past the end.
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) ++n;
  return n;
}

void send(const AppState& app, Command command) {
  (void)app.core.command_tx.send(std::move(command));  // dropped when the core is gone
}

}  // namespace

// From "cafe" to "cart" the common start is "ca", which gives 2 Backspaces and "rt". An edit in
// the middle resends the tail: "abcd" to "axbcd" gives 3 Backspaces and "xbcd".
LiveDiff live_diff(std::string_view sent, std::string_view now) {
  // Common start in whole characters.
  std::size_t i = 0;
  while (i < sent.size() && i < now.size()) {
    const std::size_t a = char_length(sent, i), b = char_length(now, i);
    // Whole characters are compared because é and è share their first byte; a byte-wise match
    // would send half a character.
    if (a != b || sent.substr(i, a) != now.substr(i, b)) break;
    i += a;
  }
  return LiveDiff{count_chars(sent.substr(i)), std::string(now.substr(i))};
}

void draw_type_box(AppState& app) {
  const float W = ImGui::GetContentRegionAvail().x;
  const float s = ImGui::GetStyle().ItemSpacing.x;
  const Palette palette = current_palette();

  bool submitted = false;
  WidgetResponse send_button, search_button;
  {
    ui::CenteredRow row(FIELD_BUTTON_SIDE, s);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 9));
    row.next(ImGui::GetFrameHeight());
    // The floor matters because ImGui reads a zero or negative width as something other than a
    // size.
    ImGui::SetNextItemWidth(std::max(1.0f, W - 2 * (FIELD_BUTTON_ROOM + s)));
    ImGui::InputTextWithHint("##type_to_tv", "Type or search the TV\xE2\x80\xA6", &app.remote.type_text);
    ui::probe_last_item("type box");
    // Asks about the last item, so it has to come before the buttons are drawn.
    submitted = field_entered();
    ImGui::PopStyleVar();

    row.next(FIELD_BUTTON_SIDE);
    send_button = icon_button(FIELD_BUTTON_SIDE, FIELD_BUTTON_SIDE, IconKind::Send, 0, false, palette.accent);
    show_hover_text(send_button.hovered, app.remote.live_typing
                                             ? "Press Enter on the TV's keyboard  (Enter)"
                                             : "Type this into a search box that's open on the TV  (Enter)");
    row.next(FIELD_BUTTON_SIDE);
    search_button = icon_button(FIELD_BUTTON_SIDE, FIELD_BUTTON_SIDE, IconKind::Search, 0, false, palette.accent);
    show_hover_text(search_button.hovered, "Search every channel on the TV for this");
  }

  const bool enter = send_button.clicked || submitted;
  if (app.remote.live_typing && app.connection.current_tv) {
    // Every change of the field reaches the TV before any button acts.
    if (app.remote.type_text != app.remote.live_sent_text) {
      const LiveDiff diff = live_diff(app.remote.live_sent_text, app.remote.type_text);
      for (std::size_t k = 0; k < diff.backspaces; ++k)
        send(app, cmd::Key{"Backspace", app.connection.current_tv->host});
      if (!diff.added.empty()) send(app, cmd::Text{app.connection.current_tv->host, diff.added});
      // Without this the same difference would be sent again in the next frame.
      app.remote.live_sent_text = app.remote.type_text;
    }
    // The text is already on the TV, so only the key goes out. Both strings are cleared together;
    // otherwise the next frame would send Backspaces for the submitted text.
    if (enter) {
      send(app, cmd::Key{"Enter", app.connection.current_tv->host});
      app.remote.type_text.clear();
      app.remote.live_sent_text.clear();
    }
  } else if (!app.remote.live_typing && enter && !app.remote.type_text.empty() && app.connection.current_tv) {
    send(app, cmd::Text{app.connection.current_tv->host, std::move(app.remote.type_text)});
    app.remote.type_text.clear();
  }

  if (search_button.clicked && app.connection.current_tv) {
    // A view, so it is copied into the command before the field is cleared.
    const std::string_view keyword = trim(app.remote.type_text);
    if (!keyword.empty()) {
      send(app, cmd::SearchOnTv{app.connection.current_tv->host, std::string(keyword)});
      app.remote.type_text.clear();
      app.remote.live_sent_text.clear();
      app.status.notice_shown = false;
      app.status.text = "Opening search on the TV\xE2\x80\xA6";
    }
  }
}

}  // namespace lorvey
