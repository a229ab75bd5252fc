/*
 * Builds the full window anew in each frame from AppState. draw_window goes from top to bottom:
 * background, top bar, status bar, hint and notice, and then a body whose shape body_columns
 * chooses from the width left over. The column functions only open child windows and hand over to
 * the panel functions. Clicks flip flags in AppState or send commands to the core, and links
 * clicked on the way are opened after everything is drawn.
 */
#include "main/window_shell.h"

#include <algorithm>
#include <cfloat>
#include <chrono>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "base/version.h"
#include "look/background.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_update.h"
#include "main/connect_screen.h"
#include "main/event_handover.h"
#include "main/panels.h"
#include "main/project_links.h"
#include "main/window_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"
#include "platform/ui/viewport.h"
#include "settings/setting_keys.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

// The minutes left change without any input, so the status bar asks for a new frame this often
// while the sleep timer runs.
constexpr auto SLEEP_TIMER_REPAINT = std::chrono::milliseconds(5000);

// Does nothing when there is no current viewport.
void request_frame() {
  if (ui::Viewport* viewport = ui::current_viewport()) viewport->repaint().request_repaint();
}

// The combo box whose closed face shows the TV's name. The name is drawn by
// us rather than passed as the combo's preview, which ImGui would cut at a
// "##" inside it.
//
// The face is as tall as a frame around 16 px text. The font itself is not
// pushed around BeginCombo: once the popup opens, the pop would land on the
// popup's draw list and unbalance its texture stack.
std::optional<std::string> device_menu(AppState& app, float width) {
  ImFont* font = ui_font(SUBHEADING_SIZE);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Split over the top and bottom padding: with a 13 px current font and a 16 px name, grow is 1.5
  // and 13 + 2 * 1.5 gives the 16 px needed. A smaller name font leaves the padding alone.
  const float grow = std::max(0.0f, font_line_height(font) - ImGui::GetFontSize()) / 2;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad.x, pad.y + grow));
  const float height = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Taken before BeginCombo, because with the popup open the current window is the popup, and the
  // name has to land on the window behind it.
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::SetNextItemWidth(width);
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(FLT_MAX, DEVICE_MENU_MAX_HEIGHT));
  const bool open = ImGui::BeginCombo("##device_menu", "");
  // Popped at once so that the popup's rows keep the normal padding.
  ImGui::PopStyleVar();
  ui::probe("device_menu", ui::Rect::from_min_size(pos, ImVec2(width, height)));

  const std::string_view shown =
      app.connection.current_tv ? std::string_view(app.connection.current_tv->name) : std::string_view(PROGRAM_NAME);
  // The arrow takes a square as wide as the frame is high, so a long name is cut before it: a face
  // 300 wide and 30 high cuts the name 270 from its left edge. The max keeps the clip from turning
  // inside out on a very narrow face.
  const ImVec4 clip(pos.x + pad.x, pos.y, pos.x + std::max(pad.x, width - height), pos.y + height);
  const float size = font_line_height(font);
  list->AddText(font, size, ImVec2(pos.x + pad.x, pos.y + (height - size) / 2), ui::to_imgui(current_palette().text),
                shown.data(), shown.data() + shown.size(), 0.0f, &clip);

  std::optional<std::string> picked;
  // EndCombo may be called only when BeginCombo returned true.
  if (open) {
    picked = draw_device_menu(app, width);
    ImGui::EndCombo();
  } else {
    hover_text("Choose your TV");
  }
  return picked;
}

}  // namespace

// A width of 700 gives two columns with a middle of 700 - 340 - 14 = 346 and no tools column. A
// width of 1000 gives three, with a middle of 1000 - 340 - 14 - 14 - 300 = 332.
BodyColumns body_columns(float w) {
  BodyColumns columns;
  // Written as a negation so that a NaN width also ends up in the narrow layout.
  if (!(w >= TWO_COLUMN_WIDTH)) return columns;
  columns.wide = true;
  columns.right = w < THREE_COLUMN_WIDTH ? 0.0f : TOOLS_COLUMN_WIDTH;
  columns.middle = columns.right == 0 ? w - REMOTE_COLUMN_WIDTH - COLUMN_GAP
                                      : w - REMOTE_COLUMN_WIDTH - COLUMN_GAP - COLUMN_GAP - columns.right;
  return columns;
}

std::string status_bar_text(const AppState& app) {
  const TvView view = app.connection.view();
  if (view.connected()) return app.connection.host() + "  \u00B7  " + tv_state_words(view);
  return app.status.busy ? "searching\u2026" : "not connected";
}

// The view's status alone decides; not_connected leaves the switch and takes the weak text colour.
ui::Color status_dot_colour(const AppState& app, const Palette& p) {
  switch (app.connection.view().status) {
    case TvStatus::not_answering:
    case TvStatus::erring:
    case TvStatus::limited:
      return amber_colour(p);
    case TvStatus::connected:
      return connected_colour(p);
    case TvStatus::not_connected:
      break;
  }
  return p.weak_text;
}

void draw_window(AppState& app) {
  paint_window_background();

  draw_top_bar(app);
  vertical_space(-4);
  draw_status_bar(app);

  if (app.connection.ip_entry_open && app.connection.current_tv) draw_ip_hint(app);

  // The notice needs a chosen TV as well as a text, so text set while no TV is chosen does not
  // appear here.
  if (app.status.notice_shown && app.connection.current_tv && !app.status.text.empty()) {
    vertical_space(2);
    bool dismissed = false;
    {
      ui::FrameScope frame(notice_frame_style(current_palette()));
      dismissed = draw_notice(app.status.text);
    }
    // Cleared only after the frame is closed, since draw_notice works on a reference to this very
    // string.
    if (dismissed) {
      app.status.notice_shown = false;
      app.status.text.clear();
    }
  }

  vertical_space(4);
  // Measured after the bars and the notice, so the columns get only the height that is left.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const BodyColumns columns = body_columns(avail.x);
  if (columns.wide) {
    // ImGui takes a child size of zero or less as "fill the rest", hence the floor of 1.
    draw_columns(app, COLUMN_GAP, std::max(1.0f, avail.y), columns.middle, columns.right);
  } else {
    ImGui::BeginChild("##narrow_body", ImVec2(0, 0), false, 0);
    draw_narrow_body(app);
    ImGui::EndChild();
    ui::probe_last_item("narrow_body");
  }

  // Drawn, and no lock held: now the browser may be started.
  open_queued_links();
}

void draw_top_bar(AppState& app) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Leaves room for three square buttons and the gap before each: 400 wide with a spacing of 8
  // gives 400 - 3 * (34 + 8) = 274 for the menu.
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 3 * (TOP_BUTTON_SIZE + spacing));
  std::optional<std::string> picked;
  {
    ui::CenteredRow row(TOP_BUTTON_SIZE);
    // The same height device_menu arrives at by growing its padding, so that the row can centre
    // it.
    row.next(font_line_height(ui_font(SUBHEADING_SIZE)) + 2 * ImGui::GetStyle().FramePadding.y);
    picked = device_menu(app, width);

    row.next(TOP_BUTTON_SIZE);
    // While busy the button takes no clicks, which keeps a second Discover from being sent from
    // here; its hover text stays away too.
    ImGui::BeginDisabled(app.status.busy);
    const WidgetResponse refresh = icon_button(TOP_BUTTON_SIZE, TOP_BUTTON_SIZE, IconKind::Refresh, 0, false);
    hover_text("Search the network for TVs again");
    ImGui::EndDisabled();

    row.next(TOP_BUTTON_SIZE);
    const WidgetResponse help = text_button(TOP_BUTTON_SIZE, TOP_BUTTON_SIZE, "?", app.pages.help);
    hover_text("Help: TV not responding?");

    row.next(TOP_BUTTON_SIZE);
    const WidgetResponse settings =
        icon_button(TOP_BUTTON_SIZE, TOP_BUTTON_SIZE, IconKind::Settings, 0, app.pages.settings);
    hover_text("Settings");

    if (refresh.clicked) send_with_status(app, cmd::Discover{}, SEARCHING_TEXT);
    // Help and settings exclude each other: opening one closes the other, and a second click on
    // the same button closes its page.
    if (help.clicked) {
      app.pages.help = !app.pages.help;
      app.pages.settings = false;
    }
    if (settings.clicked) {
      app.pages.settings = !app.pages.settings;
      app.pages.help = false;
    }
  }
  if (picked) send_with_status(app, cmd::Connect{std::move(*picked)}, CONNECTING_TEXT);
}

std::optional<std::string> draw_device_menu(AppState& app, float width) {
  std::optional<std::string> picked;
  // An item without height that keeps the popup at least as wide as the combo. The window padding
  // on both sides is taken off because the popup adds it again.
  ImGui::Dummy(ImVec2(std::max(0.0f, width - 2 * ImGui::GetStyle().WindowPadding.x), 0));
  for (std::size_t i = 0; i < app.connection.tvs.size(); ++i) {
    const DeviceInfo& tv = app.connection.tvs[i];
    // The rows share the id "##tv", so the index is what tells them apart, even for TVs with equal
    // names.
    ImGui::PushID(static_cast<int>(i));
    const bool selected = app.connection.is_current(tv.host);
    // The host is copied into the result, so it stays valid if the list of TVs changes afterwards.
    if (plain_selectable("##tv", tv.name + "   \u00B7   " + tv.host, selected, "tv_row")) picked = tv.host;
    ImGui::PopID();
  }
  if (app.connection.tvs.empty())
    label(ImGui::GetFont(), current_palette().weak_text, NO_TVS_YET_TEXT, NO_TVS_YET_TEXT);
  ImGui::Separator();
  // Opens the address entry and picks nothing, so no Connect follows from this row.
  if (plain_selectable("##enter_ip", ENTER_IP_ROW_TEXT, false)) open_ip_entry(app.connection);
  return picked;
}

void draw_status_bar(AppState& app) {
  const Palette p = current_palette();
  const ui::Color dot = status_dot_colour(app, p);

  const ImGuiStyle& style = ImGui::GetStyle();
  const float row_height = ImGui::GetFrameHeight();
  // The parts of the row are placed by absolute position from here; the end of the function
  // returns to this point and reserves the row as one item.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImFont* small = small_font();
  const float text_y = start.y + (row_height - font_line_height(small)) / 2;

  float x = start.x + 4;
  ui::Painter painter = ui::Painter::window();
  // The centre lies one radius to the right of x, so the dot covers 8 px, the amount x then moves
  // on by.
  painter.fill_circle(ImVec2(x + 4, start.y + row_height / 2), 4, dot);
  x += 8 + style.ItemSpacing.x;

  ImGui::SetCursorScreenPos(ImVec2(x, text_y));
  // Straight on the window's background, where the moving picture passes.
  label(small, readable_on_background(p.weak_text), status_bar_text(app), "status_bar");
  // The timer text starts where the status text really ended, whatever its length.
  x = ImGui::GetItemRectMax().x + style.ItemSpacing.x;

  if (app.core.shared) {
    if (std::optional<std::uint64_t> minutes = sleep_minutes_left(*app.core.shared)) {
      if (ui::Viewport* viewport = ui::current_viewport())
        viewport->repaint().request_repaint_after(SLEEP_TIMER_REPAINT);
      ImGui::SetCursorScreenPos(ImVec2(x, text_y));
      label(small, readable_on_background(p.accent), fmt::format("\u00B7  off in {} min", *minutes), "sleep_timer");
      hover_text("Sleep timer: the TV turns off then. Cancel it from More.");
    }
    // A copy, so that neither drawing nor a click on the link holds the lock.
    std::optional<std::string> version;
    {
      auto state = app.core.shared->lock();
      version = state->update_version;
    }
    if (version) {
      // Back to the left edge of the row, because draw_update_link aligns to the right within the
      // space after the cursor.
      ImGui::SetCursorScreenPos(ImVec2(start.x, text_y));
      draw_update_link(*version);
    }
  }

  // Without this the next widget would follow whichever part was placed last, and the row's height
  // would depend on its contents.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(0.0f, avail), row_height));
}

void draw_update_link(const std::string& version) {
  ui::ScopedFont font(small_font());
  const std::string text = "Version " + version + " is available";
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float right = cursor.x + ImGui::GetContentRegionAvail().x - 4;
  // A text wider than the row starts at the cursor and runs over on the right instead of moving
  // off to the left.
  ImGui::SetCursorScreenPos(ImVec2(std::max(cursor.x, right - size.x), cursor.y));
  hyperlink("##update_link", text, releases_link(), "update_link", readable_on_background(current_palette().accent));
  hover_text("Open the download page");
}

bool draw_notice(const std::string& text) {
  const Palette p = current_palette();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  // Keeps 30 px free on the right for the dismiss button.
  const float text_width = std::max(1.0f, avail - 30);

  ImGui::BeginGroup();
  // Wrap positions count from the window's left edge, so the cursor's own offset is added to the
  // width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  label(small_font(), p.text, text, "notice_text");
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float text_height = ImGui::GetItemRectSize().y;

  const char* cross = "\u2715";
  // SmallButton has no vertical padding, so its height is one line of text.
  const ImVec2 button(ImGui::CalcTextSize(cross).x + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetTextLineHeight());
  const float height = std::max(text_height, button.y);
  // The button sits at the right edge, but never over the text: with 300 available, a 20 px button
  // starts at 280, while a 40 px one starts at 270, where the text ends. It is centred against the
  // taller of the two.
  ImGui::SetCursorScreenPos(
      ImVec2(start.x + std::max(text_width, avail - button.x), start.y + (height - button.y) / 2));
  const bool clicked = ImGui::SmallButton("\u2715##dismiss_notice");
  ui::probe_last_item("Dismiss");
  hover_text("Dismiss");

  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(0.0f, avail), height));
  return clicked;
}

void draw_columns(AppState& app, float gap, float height, float middle, float right) {
  draw_remote_column(app, height);
  ImGui::SameLine(0, gap);
  // The last argument tells the channels column whether the tools have a column of their own, so
  // that they are drawn once in either layout.
  draw_channels_column(app, middle, height, right > 0);
  if (right > 0) {
    ImGui::SameLine(0, gap);
    draw_tools_column(app, height);
  }
}

void draw_remote_column(AppState& app, float height) {
  ImGui::BeginChild("##remote_column", ImVec2(REMOTE_COLUMN_WIDTH, height), false, 0);
  draw_main_layout(app);
  ImGui::EndChild();
  ui::probe_last_item("remote_column");
}

void draw_channels_column(AppState& app, float middle, float height, bool third_column) {
  // The now-playing bar stays above the scrolling part.
  ImGui::BeginChild("##channels_column", ImVec2(std::max(1.0f, middle), height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_now_playing_panel(app);
  // The outer child has scrolling turned off, and only this inner one scrolls. Its size of 0 by 0
  // fills what the now-playing panel left.
  ImGui::BeginChild("##channels_scroll", ImVec2(0, 0), false, 0);
  // Without a TV the contents stay visible but take no input. The pair has to close before
  // EndChild.
  ImGui::BeginDisabled(!app.connection.current_tv);
  if (!third_column) {
    draw_tools_panel(app);
    vertical_space(4);
  }
  draw_channel_list(app);
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::EndChild();
  ui::probe_last_item("channels_column");
}

void draw_tools_column(AppState& app, float height) {
  ImGui::BeginChild("##tools_column", ImVec2(TOOLS_COLUMN_WIDTH, height), false, 0);
  ImGui::BeginDisabled(!app.connection.current_tv);
  draw_tools_panel(app);
  ImGui::EndDisabled();
  ImGui::EndChild();
  ui::probe_last_item("tools_column");
}

void draw_narrow_body(AppState& app) {
  draw_main_layout(app);
  // Without a TV, or with a page open, the main layout is all the narrow body shows.
  if (!app.connection.current_tv || app.pages.settings || app.pages.help) return;
  vertical_space(4);
  draw_now_playing_panel(app);
  vertical_space(4);
  draw_tools_panel(app);
  vertical_space(4);
  draw_channel_list(app);
}

void draw_wide_toggle(LayoutState& layout, StatusLine& status) {
  const Palette p = current_palette();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // InvisibleButton does not accept a size of zero, so each side is at least 1.
  const ImVec2 size(std::max(1.0f, avail.x), std::max(1.0f, avail.y));
  const bool clicked = ImGui::InvisibleButton("##wide_toggle", size);
  ui::probe_last_item("wide_toggle");
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  hover_text(layout.wide ? "Back to just the remote" : "Open out to the channels and tools");
  if (clicked) {
    // The new value is in force at once, so the arrow below already points the other way in this
    // frame. The frame asked for at the end lets the rest follow without waiting for input.
    layout.wide = !layout.wide;
    status.show_unsaved(write(setting::WIDE, layout.wide));
    layout.size_applied = false;
    request_frame();
  }

  const ui::Rect rect = ui::Rect::from_min_size(pos, size);
  ui::Painter painter = ui::Painter::window();
  painter.fill_rect(rect, 0, hovered ? p.button_hover : p.button);
  const ImVec2 c = rect.center();
  // The sign of d turns the arrow: at 3 both lines meet at c.x + 3 and it points right, at -3 they
  // meet at c.x - 3 and it points left.
  const float d = layout.wide ? -3.0f : 3.0f;
  painter.line(ImVec2(c.x - d, c.y - 7), ImVec2(c.x + d, c.y), 2, p.text);
  painter.line(ImVec2(c.x - d, c.y + 7), ImVec2(c.x + d, c.y), 2, p.text);
}

}  // namespace lorvey
