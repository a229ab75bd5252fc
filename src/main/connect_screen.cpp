/*
 * Draws one of three bodies each frame, chosen from AppState alone: a busy status wins over found
 * TVs, and found TVs win over the checklist. Clicks become commands through send_with_status,
 * which also rewrites the status, so a search or connect click brings up the spinner on the next
 * frame. The IP row keeps its text, open flag and focus request in app.connection, which lets the
 * two idle bodies share it and lets typed text outlive a switch between them.
 */
#include "main/connect_screen.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "base/text.h"
#include "look/background.h"
#include "look/spinner.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "main/event_handover.h"
#include "main/panels.h"
#include "main/window_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/layout.h"
#include "platform/ui/probe.h"

namespace lorvey {
namespace {

constexpr float TV_BUTTON_HEIGHT = 48.0f;
constexpr float IP_ROW_HEIGHT = 32.0f;

// The grey hint of the empty field just drawn, in the largest text style
// that fits inside its margins: ImGui's own hint, in the field's style,
// would be cut at the field's edge.
void field_hint(std::string_view hint) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // The caller still has the field's own padding pushed, so the hint starts where typed text
  // would. A field narrower than both margins gives room 0, not a negative width; 300 wide with
  // padding 10 leaves 280.
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const float room = std::max(0.0f, max.x - min.x - 2 * padding.x);
  TextStyle style{ImGui::GetFont(), ImGui::GetFontSize()};
  // Two fallbacks in turn: the small style when the hint is too wide, then an ellipsis if even
  // that does not fit. The size is measured again afterwards because both can change it.
  if (measure_text(style, hint).x > room) style = small_text_style();
  const std::string shown = ellipsize(hint, room, [&](std::string_view t) { return measure_text(style, t).x; });
  const ImVec2 size = measure_text(style, shown);
  const ImVec2 at(min.x + padding.x, min.y + std::floor((max.y - min.y - size.y) / 2));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(min, max, true);
  list->AddText(style.font, style.size, at, ImGui::GetColorU32(ImGuiCol_TextDisabled), shown.data(),
                shown.data() + shown.size());
  list->PopClipRect();
  ui::probe(shown, ui::Rect::from_min_size(at, size));
}

void searching(AppState& app, const Palette& p) {
  ImFont* heading = ui_font(SUBHEADING_SIZE);
  {
    ui::CenteredRow row(std::max(SPINNER_SIZE, ImGui::GetFrameHeight()));
    row.next(SPINNER_SIZE);
    busy_spinner(SPINNER_SIZE);
    row.next(font_line_height(heading));
    label(heading, p.text, app.status.text.empty() ? LOOKING_TEXT : std::string_view(app.status.text),
          "searching_text");
  }
  wrapped_label(small_font(), p.weak_text, SEARCH_HINT_TEXT, SEARCH_HINT_TEXT);
}

void tvs_found(AppState& app, const Palette& p) {
  label(ui_font(SUBHEADING_SIZE), p.text, CHOOSE_TV_TEXT, CHOOSE_TV_TEXT);
  const float width = ImGui::GetContentRegionAvail().x;
  std::optional<std::string> picked;
  for (std::size_t i = 0; i < app.connection.tvs.size(); ++i) {
    const DeviceInfo& tv = app.connection.tvs[i];
    // The buttons share the label "##tv", so the index is what keeps their ImGui ids apart, even
    // for TVs with equal names.
    ImGui::PushID(static_cast<int>(i));
    if (plain_button("##tv", tv.name + "\n" + tv.host, ImVec2(width, TV_BUTTON_HEIGHT), "tv")) picked = tv.host;
    ImGui::PopID();
  }
  if (picked) send_with_status(app, cmd::Connect{std::move(*picked)}, CONNECTING_TEXT);
  if (link_text("##not_listed", NOT_LISTED_TEXT)) open_ip_entry(app.connection);
  if (app.connection.ip_entry_open) draw_ip_hint(app);
}

void checklist_item(const Palette& p, std::string_view number, std::string_view text) {
  ImGui::BeginGroup();
  label(ui_font(ui::kBodySize, true), p.accent, number);
  ImGui::SameLine();
  wrapped_label(small_font(), p.text, text, text);
  ImGui::EndGroup();
}

void nothing_found(AppState& app, const Palette& p) {
  // A text alone is not enough: a search that finds nothing with no earlier notice also leaves a
  // text, and keeps the plain heading.
  const bool failed = app.status.notice_shown && !app.status.text.empty();
  const std::string_view heading = failed ? COULDNT_REACH_TEXT : NO_TV_FOUND_TEXT;
  label(ui_font(SUBHEADING_SIZE), p.text, heading, heading);
  if (failed) {
    ui::FrameScope frame(notice_frame_style(p));
    wrapped_label(small_font(), p.text, app.status.text, "reach_error_text");
  }
  wrapped_label(small_font(), p.weak_text, CHECK_THESE_TEXT);

  bool public_network = false;
  // Copied under the lock, which is released before more is drawn. Without shared state the
  // network counts as not public.
  if (app.core.shared) {
    auto state = app.core.shared->lock();
    public_network = state->public_network;
  }
  for (const auto& [number, text] : CONNECT_CHECKLIST) checklist_item(p, number, text);
  if (public_network) {
    ui::FrameScope frame(notice_frame_style(p));
    wrapped_label(small_font(), p.text, PUBLIC_NETWORK_TEXT, PUBLIC_NETWORK_TEXT);
  }

  bool search = false, enter = false;
  {
    ui::CenteredRow row(32);
    row.next(32);
    search = plain_button("##search_again", SEARCH_AGAIN_TEXT, ImVec2(110, 32));
    row.next(32);
    enter = plain_button("##enter_ip", ENTER_IP_TEXT, ImVec2(130, 32));
  }
  if (search) send_with_status(app, cmd::Discover{}, SEARCHING_TEXT);
  if (enter) {
    if (app.connection.ip_entry_open)
      app.connection.ip_entry_open = false;
    else
      open_ip_entry(app.connection);
  }

  if (app.connection.wake_target) {
    const bool wake = plain_button("##wake", WAKE_TEXT, ImVec2(0, 32));
    hover_text(WAKE_HOVER_TEXT);
    if (wake) {
      const WakeTarget target = *app.connection.wake_target;
      // send_with_status sets busy for Discover and Connect and clears it for other commands, so
      // the flag must be raised after this call, not before.
      send_with_status(app, cmd::Wake{target.mac, target.host}, WAKING_TEXT);
      // Shows the spinner at once; the wake itself says when it's done.
      app.status.busy = true;
    }
  }
  if (app.connection.ip_entry_open) draw_ip_hint(app);
}

}  // namespace

void draw_connect_screen(AppState& app) {
  const Palette p = current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  if (app.status.busy) {
    searching(app, p);
  } else if (!app.connection.tvs.empty()) {
    tvs_found(app, p);
  } else {
    nothing_found(app, p);
  }
  ImGui::PopStyleVar();
}

void open_ip_entry(ConnectionView& connection) {
  connection.ip_entry_open = true;
  connection.ip_field_focus = true;
}

void draw_ip_hint(AppState& app) {
  draw_ip_entry(app);
  // Under the status line, straight on the window's background.
  label(small_font(), readable_on_background(current_palette().weak_text), IP_WHERE_TEXT, IP_WHERE_TEXT);
}

void draw_ip_entry(AppState& app) {
  const float avail = ImGui::GetContentRegionAvail().x;
  bool submitted = false, clicked = false;
  {
    ui::CenteredRow row(IP_ROW_HEIGHT);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 7));
    row.next(ImGui::GetFrameHeight());
    // Leaves 92 for the button, 84 wide, and 8 beside it: 300 available gives a field of 208. The
    // floor of 1 matters because ImGui reads a negative width as a distance from the right edge
    // and 0 as the default.
    ImGui::SetNextItemWidth(std::max(1.0f, avail - 92));
    // Focus goes to the next item submitted, so this must precede InputText. The request is
    // cleared at once; left set, it would pull the keyboard back to the field every frame.
    if (app.connection.ip_field_focus) ImGui::SetKeyboardFocusHere();
    app.connection.ip_field_focus = false;
    ImGui::InputText("##ip_address", &app.connection.ip_text);
    ui::probe_last_item("ip_field");
    // Works from the rectangle of the last item, so no other item may come between the field and
    // this call.
    if (app.connection.ip_text.empty()) field_hint(IP_FIELD_HINT);
    submitted = field_entered();
    ImGui::PopStyleVar();

    row.next(IP_ROW_HEIGHT);
    ImGui::BeginDisabled(app.status.busy);
    clicked = plain_button("##connect", CONNECT_TEXT, ImVec2(84, IP_ROW_HEIGHT));
    ImGui::EndDisabled();
  }
  if (!clicked && !submitted) return;
  const std::string_view host = trim(app.connection.ip_text);
  if (!host.empty()) send_with_status(app, cmd::Connect{std::string(host)}, CONNECTING_TEXT);
}

}  // namespace lorvey
