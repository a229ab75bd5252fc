/*
 * Runs one frame of the window and places its panels. app_update takes in the core's news, follows
 * the desktop look, sends keyboard shortcuts to the TV and settles the window's mode and size;
 * after that it draws either the mini strip or the full window's three panels. Key presses gather
 * in one shared list that is emptied once the shortcuts are dealt with. What is known only after
 * drawing, such as the number of open popups, is kept in AppState for the next frame.
 */
#include "main/app_update.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <optional>

#include <imgui_internal.h>

#include "look/theme.h"
#include "main/desktop_look.h"
#include "main/event_handover.h"
#include "main/now_playing_bar.h"
#include "main/panels.h"
#include "main/window_widgets.h"
#include "platform/ui/anim.h"
#include "platform/ui/layout.h"
#include "platform/ui/painter.h"
#include "tv/core_handle.h"

namespace lorvey {

// Row order is the order of sending when several keys go down in one frame. Two codes in one row
// count as one press, but two rows with the same ECP key, such as Backspace and Escape, each send
// it. A code of 0 marks an unused second place.
const std::array<ShortcutKey, 19> SHORTCUT_KEYS = {{
    {{GLFW_KEY_UP, 0}, "Up"},
    {{GLFW_KEY_DOWN, 0}, "Down"},
    {{GLFW_KEY_LEFT, 0}, "Left"},
    {{GLFW_KEY_RIGHT, 0}, "Right"},
    {{GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER}, "Select"},
    {{GLFW_KEY_BACKSPACE, 0}, "Back"},
    {{GLFW_KEY_ESCAPE, 0}, "Back"},
    {{GLFW_KEY_H, 0}, "Home"},
    {{GLFW_KEY_SPACE, 0}, "Play"},
    {{GLFW_KEY_COMMA, 0}, "Rev"},
    {{GLFW_KEY_PERIOD, 0}, "Fwd"},
    {{GLFW_KEY_R, 0}, "InstantReplay"},
    {{GLFW_KEY_I, 0}, "Info"},
    {{GLFW_KEY_KP_ADD, 0}, "VolumeUp"},
    {{GLFW_KEY_EQUAL, 0}, "VolumeUp"},
    {{GLFW_KEY_MINUS, GLFW_KEY_KP_SUBTRACT}, "VolumeDown"},
    {{GLFW_KEY_M, 0}, "VolumeMute"},
    {{GLFW_KEY_PAGE_UP, 0}, "ChannelUp"},
    {{GLFW_KEY_PAGE_DOWN, 0}, "ChannelDown"},
}};

namespace {

// Set only while app_update runs, so no drawing code can hold on to a closed window's cache
// through it.
ui::ImageCache* images_of_frame = nullptr;

constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A panel: an undecorated ImGui window with square corners, no border, its
// fill and inner margin. Begin/End always pair.
class Panel {
 public:
  Panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 margin, ui::Color fill, ImGuiWindowFlags extra = 0,
        ImVec2 pivot = ImVec2(0, 0)) {
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
    // ImGui fits an axis given as 0 to its content; the footer passes a height of 0 for that. With
    // both at 0 no size is set at all.
    if (size.x > 0 || size.y > 0) ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's least window size (32) would widen the 18 px strip past the
    // window's edge.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imgui(fill));
    ImGui::Begin(id, nullptr, PANEL_FLAGS | extra);
    // Begin has already taken these values, so they are popped at once and do not reach child
    // windows or popups opened inside the panel. The count of 4 must match the pushes above.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
  }
  ~Panel() { ImGui::End(); }
  // A copy would call End a second time for one Begin.
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
};

void add_space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

bool any_pointer_button_down() {
  const ImGuiIO& io = ImGui::GetIO();
  return std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
}

// Popups, menus and combo lists open, nested ones counted.
int open_popups() { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }

// While a popup, menu or combo is open, the keys are its own: Escape closes
// the innermost one and nothing goes to the TV. The popups the last frame
// ended with count too: a keyboard-navigated ImGui closes one on Escape in
// NewFrame, before this frame's keys are read, and then it is not closed
// twice.
bool keys_kept_by_popups(AppState& app) {
  const int now = open_popups();
  if (now == 0 && app.remote.popups_open == 0) return false;
  const bool escape = frame_key_presses().contains(GLFW_KEY_ESCAPE) || ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false);
  // If the last frame ended with two popups and one is open now, ImGui has closed the other
  // already and this one stays. If two are still open, this closes the inner one. With one before
  // and none now, the function still returns true, so that Escape does not reach the TV as Back.
  if (escape && now > 0 && now >= app.remote.popups_open) ImGui::ClosePopupToLevel(now - 1, true);
  return true;
}

void send_shortcuts(AppState& app, ui::Viewport& viewport) {
  if (keys_kept_by_popups(app)) return;
  // While a field has the keyboard the keys are typing. The frame in which
  // a field takes it back after Enter counts: ImGui reports the keyboard
  // taken a frame late, and lets it go a frame late too.
  if (!app.connection.current_tv || ImGui::GetIO().WantTextInput) return;
  const std::vector<std::string_view> keys = collect_shortcuts(frame_key_presses());
  if (keys.empty()) return;
  const double t = ui::animations().now();
  const TvView view = app.connection.view();
  for (std::string_view key : keys) {
    if (view.refuses(key)) continue;  // as its key on the remote, not offered
    // Each key sent overwrites the one before, so after several in one frame the last one stays
    // marked.
    app.remote.last_key = key;
    app.remote.last_key_at = t;
    press_key(app.core, key);
    viewport.repaint().request_repaint_after(std::chrono::milliseconds(SHORTCUT_REPAINT_MS));
  }
}

// The three panels of the full window: the right strip first (full
// height), then the footer beside it, then the central panel in the rest.
void full_panels(AppState& app) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const Palette palette = current_palette();
  constexpr float strip = 18.0f;
  {
    Panel right("##wide_toggle_panel", ImVec2(display.x - strip, 0), ImVec2(strip, display.y), ImVec2(0, 0),
                palette.panel);
    draw_wide_toggle(app.layout, app.status);
  }
  float bottom_height = 0;
  {
    const float width = std::max(0.0f, display.x - strip);
    ImGuiWindowFlags extra = 0;
    ImVec2 size(width, 0);
    std::optional<float>& footer_height = app.layout.footer_height;
    if (footer_height) {
      // The inner max keeps the clamp's upper bound from falling below 20 in a window less than 60
      // px high. Only the drawn height is limited here; the stored one is untouched and returns
      // when the window grows again.
      size.y = std::clamp(*footer_height, 20.0f, std::max(20.0f, display.y - 40.0f));
    } else {
      // Until the edge is dragged the height follows the content. Equal least and greatest widths
      // pin the width, and the height is at least 20.
      extra = ImGuiWindowFlags_AlwaysAutoResize;
      ImGui::SetNextWindowSizeConstraints(ImVec2(width, 20.0f), ImVec2(width, FLT_MAX));
    }
    // The pivot puts the footer's bottom edge on the window's, so it grows upwards whatever its
    // height turns out to be.
    Panel bottom("##footer_panel", ImVec2(0, display.y), size, ImVec2(14, 8), palette.panel, extra, ImVec2(0, 1));
    draw_footer_row(app);
    // Must be read while the footer is the current window; the central panel takes the height that
    // is left, which is why the footer comes first.
    bottom_height = ImGui::GetWindowHeight();
    // Its top edge can be dragged to make the footer taller or shorter.
    const ImVec2 top = ImGui::GetWindowPos();
    // Goes back to the panel's corner to lay a 4 px grip inside its 8 px top margin, clear of the
    // row's content.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y));
    ImGui::InvisibleButton("##footer_edge", ImVec2(std::max(1.0f, width), 4.0f));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    // A threshold of 0 makes the first movement count. In a window 800 px high, a pointer at y =
    // 650 stores a height of 150, and from the next frame on the fixed height replaces the fitted
    // one.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
      footer_height = std::max(20.0f, display.y - ImGui::GetIO().MousePos.y);
  }
  {
    // At least 1 px each way, since ImGui would take 0 as a request to fit the content.
    Panel central("##central_panel", ImVec2(0, 0),
                  ImVec2(std::max(1.0f, display.x - strip), std::max(1.0f, display.y - bottom_height)), ImVec2(14, 14),
                  palette.background);
    draw_window(app);
  }
}

void mini_panel(AppState& app) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  Panel central("##mini_panel", ImVec2(0, 0), display, ImVec2(10, 10), current_palette().background);
  draw_mini_strip(app);
}

ui::FrameStyle page_frame(ui::Margins inner) {
  const Palette palette = current_palette();
  ui::FrameStyle style;
  style.fill = palette.panel;
  style.outline = palette.border;
  style.outline_width = 1.0f;
  style.radius = 10.0f;
  style.inner = inner;
  return style;
}

}  // namespace

bool KeyPresses::contains(int glfw_key) const { return std::find(keys_.begin(), keys_.end(), glfw_key) != keys_.end(); }

// The window's GLFW key callback adds to this one list, and app_update reads and empties it. It
// outlives the window, so the app creator clears it at each opening to keep old presses from the
// new window.
KeyPresses& frame_key_presses() {
  static KeyPresses presses;
  return presses;
}

std::vector<std::string_view> collect_shortcuts(const KeyPresses& presses) {
  std::vector<std::string_view> keys;
  // Without an ImGui context the list of presses alone decides.
  const bool imgui = ImGui::GetCurrentContext() != nullptr;
  for (const ShortcutKey& row : SHORTCUT_KEYS) {
    bool pressed = false;
    for (int code : row.glfw_keys) {
      if (code == 0) continue;
      // The list also holds auto-repeats, which the ImGui query leaves out here. A press seen by
      // both still counts once.
      pressed = pressed || presses.contains(code) || (imgui && ImGui::IsKeyPressed(code, false));
    }
    if (pressed) keys.push_back(row.ecp_key);
  }
  return keys;
}

void fit_window_size(LayoutState& layout, ui::Viewport& viewport) {
  if (layout.mini) return;
  const ui::ViewportState st = viewport.state();
  const std::optional<float> scale = st.content_scale > 0 ? std::optional<float>(st.content_scale) : std::nullopt;
  // After a fit this runs again only when the content scale changes or begin_window resets
  // size_applied, so the user's own resizing is left alone.
  if (layout.size_applied && scale == layout.fitted_scale) return;
  if (!st.outer_position || !st.outer_size || !st.monitor_size || st.inner_size.x <= 0 || st.inner_size.y <= 0)
    return;  // not reported yet: next frame

  const ImVec2 inner = st.inner_size;
  const ImVec2 outer_pos = *st.outer_position;
  const ImVec2 outer_size = *st.outer_size;
  const float target_w = layout.wide ? WIDE_WIDTH : NARROW_WIDTH;
  // Before any scale has been noted the window gets its first height; later fits, also in a
  // reopened window, set the width anew but keep the height it has.
  const float target_h = layout.fitted_scale ? inner.y : FIRST_HEIGHT;
  // Noted before anything is sent, so a window manager that refuses the size is not asked again
  // every frame.
  layout.size_applied = true;
  layout.fitted_scale = scale;

  // Stands in when the work area is unknown: the whole monitor, less an allowance at its bottom.
  ImVec2 wa_min(0, 0), wa_max(st.monitor_size->x, st.monitor_size->y - TASKBAR_ALLOWANCE);
  if (st.work_area) {
    wa_min = ImVec2(st.work_area->x, st.work_area->y);
    // The work area holds a corner and a size, so the far corner is their sum.
    wa_max = ImVec2(st.work_area->x + st.work_area->z, st.work_area->y + st.work_area->w);
  }
  const ImVec2 wa_size(wa_max.x - wa_min.x, wa_max.y - wa_min.y);
  const ImVec2 frame(outer_size.x - inner.x, outer_size.y - inner.y);
  // The room left inside the window's decorations. A work area of 1280 × 760 and decorations of 10
  // × 40 leave 1270 × 720, so a target height of 900 is cut to 720. The least sizes win over this,
  // except that the least width never exceeds the work area's.
  const ImVec2 limit(std::max(wa_size.x - frame.x, std::min(wa_size.x, LEAST_WIDTH)),
                     std::max(wa_size.y - frame.y, LEAST_HEIGHT));
  const ImVec2 size(std::min(target_w, limit.x), std::min(target_h, limit.y));
  if (size.x != inner.x || size.y != inner.y) viewport.send(ui::ViewportCommand{ui::ViewportCommand::InnerSize{size}});

  const ImVec2 new_outer(frame.x + size.x, frame.y + size.y);
  // Keeps the window between start and end, and start wins if it does not fit. From 0 to 1000 with
  // an extent of 300, a position of 900 becomes 700 and -20 becomes 0; an extent of 1200 always
  // gives 0.
  auto place = [](float pos, float start, float end, float extent) {
    return std::min(std::max(pos, start), std::max(end - extent, start));
  };
  const ImVec2 pos(place(outer_pos.x, wa_min.x, wa_max.x, new_outer.x),
                   place(outer_pos.y, wa_min.y, wa_max.y, new_outer.y));
  if (pos.x != outer_pos.x || pos.y != outer_pos.y)
    viewport.send(ui::ViewportCommand{ui::ViewportCommand::OuterPosition{pos}});
}

void enter_mini_mode(LayoutState& layout, ui::Viewport& viewport) {
  // Also makes fit_window_size return at once, so it does not undo the mini size.
  layout.mini = true;
  const ImVec2 mini(MINI_WIDTH, MINI_HEIGHT);
  // Sent before the size, because a least size above the mini size would hold the window larger.
  viewport.send(ui::ViewportCommand{ui::ViewportCommand::MinInnerSize{mini}});
  viewport.send(ui::ViewportCommand{ui::ViewportCommand::InnerSize{mini}});
  viewport.send(ui::ViewportCommand{ui::ViewportCommand::AlwaysOnTop{true}});
}

void app_update(AppState& app, ui::Viewport& viewport, ui::ImageCache* images) {
  images_of_frame = images;
  ui::ScopedViewport scoped(viewport);
  // Comes first, so that the shortcuts and panels below work from this frame's TV and not the last
  // one's.
  poll_core_events(app);
  follow_desktop_look(ImGui::GetCurrentContext());
  hold_characters_for_entered_field();
  send_shortcuts(app, viewport);
  // Cleared even when nothing was sent: keys typed into a field or kept by a popup must not go to
  // the TV a frame later.
  frame_key_presses().clear();
  if (app.layout.mini_request) {
    // A request counts once. It is taken before the fit below, so a window opening in mini mode is
    // not first given the full size.
    app.layout.mini_request = false;
    enter_mini_mode(app.layout, viewport);
  }
  fit_window_size(app.layout, viewport);
  if (app.layout.mini)
    mini_panel(app);
  else
    full_panels(app);
  // Done after drawing, so the remote's keys still find the phase of their hold in the frame of
  // the release.
  if (!any_pointer_button_down()) app.remote.held_key.phase = KeyPhase::idle;
  // Counted after drawing, since popups open and close in it; keys_kept_by_popups compares this
  // with the next frame's count.
  app.remote.popups_open = open_popups();
  images_of_frame = nullptr;
}

// Null outside a frame, and also within one when app_update was given no cache.
ui::ImageCache* frame_images() { return images_of_frame; }

void draw_main_layout(AppState& app) {
  if (app.pages.settings) {
    add_space(6.0f);
    {
      // Each card ends with its block, so the three stand one below the other and not nested.
      ui::FrameScope card(page_frame(ui::Margins::all(12)));
      draw_theme_settings(app.settings_page.updates_on, app.status);
    }
    {
      ui::FrameScope card(page_frame(ui::Margins::all(12)));
      draw_login_setting(app.status.text, app.status.notice_shown, app.settings_page.run_at_login);
    }
    {
      ui::FrameScope card(page_frame(ui::Margins::all(14)));
      draw_about();
    }
  } else if (app.pages.help) {
    add_space(6.0f);
    ui::FrameScope page(page_frame(ui::Margins::all(12)));
    draw_help_page(app);
  } else if (app.connection.current_tv) {
    ui::FrameScope page(page_frame(ui::Margins{12, 12, 14, 14}));
    draw_remote(app);
  } else {
    ui::FrameScope page(page_frame(ui::Margins::all(14)));
    draw_connect_screen(app);
  }
}

void draw_now_playing_panel(AppState& app) {
  // A copy: the card's key may change the state it was drawn from.
  const TvView view = app.connection.view();
  // Returns before the frame is begun, so no empty card shows. What is playing now goes before
  // what was last seen.
  if (!view.playing && !view.last_seen) return;
  ui::FrameScope frame(page_frame(ui::Margins::all(10)));
  if (view.playing)
    draw_now_playing_section(app, *view.playing);
  else
    draw_now_playing_section(app, *view.last_seen, NowPlayingCard::last_seen);
}

}  // namespace lorvey
