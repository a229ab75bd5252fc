/*
 * Draws the remote from top to bottom: top keys, direction pad, media keys, volume and channel
 * row. draw_remote first has remote_layout turn the region's width into key and row sizes, then
 * gives each row its share under its own ID. Keys go through key_button or key_repeat, menu
 * entries straight to press_key or the sleep timer in the shared state. The volume slider keeps a
 * pending level in the AppState, which shown_volume prefers to the reported one until it is
 * confirmed or runs out.
 */
#include "main/remote_panel.h"

#include <algorithm>
#include <cfloat>
#include <limits>

#include <fmt/format.h>

#include "look/direction_pad.h"
#include "look/slider.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "main/panels.h"
#include "platform/ui/anim.h"
#include "platform/ui/probe.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// The number of entries here and in the player's table must match top_keys in remote_layout, which
// computes the row's width from it.
const std::array<RemoteKey, 3> TOP_KEYS_TV = {{
    {IconKind::Back, 0, "Back", "Back  (Backspace)"},
    {IconKind::Home, 0, "Home", "Home  (H)"},
    {IconKind::Power, 0, "PowerToggle", "Power"},
}};
const std::array<RemoteKey, 2> TOP_KEYS_PLAYER = {{
    {IconKind::Back, 0, "Back", "Back  (Backspace)"},
    {IconKind::Home, 0, "Home", "Home  (H)"},
}};
// remote_layout divides the width by five for this row, so another key needs a change there too.
const std::array<RemoteKey, 5> MEDIA_KEYS = {{
    {IconKind::InstantReplay, 0, "InstantReplay", "Instant replay  (R)"},
    {IconKind::Rewind, 0, "Rev", "Rewind  ( , )"},
    {IconKind::PlayPause, 0, "Play", "Play / Pause  (Space)"},
    {IconKind::FastForward, 0, "Fwd", "Fast forward  ( . )"},
    {IconKind::Options, 0, "Info", "Options  (I)"},
}};
const std::array<RemoteKey, 3> VOLUME_KEYS = {{
    {IconKind::VolumeDown, 0, "VolumeDown", "Volume down  (\xE2\x88\x92)"},
    {IconKind::Mute, 0, "VolumeMute", "Mute  (M)"},
    {IconKind::VolumeUp, 0, "VolumeUp", "Volume up  (+)"},
}};

namespace {

// The label doubles as the ImGui id of its menu entry, so labels must differ within a menu.
struct InputChoice {
  const char* label;
  std::string_view key;
};
constexpr std::array<InputChoice, 6> INPUTS = {{
    {"HDMI 1", "InputHDMI1"},
    {"HDMI 2", "InputHDMI2"},
    {"HDMI 3", "InputHDMI3"},
    {"HDMI 4", "InputHDMI4"},
    {"AV", "InputAV1"},
    {"Antenna TV", "InputTuner"},
}};
constexpr std::array<std::uint32_t, 3> SLEEP_CHOICES = {30, 60, 90};

// TOP_GAP comes on top of the normal item spacing, both in the layout's sum and in draw_key_row.
constexpr float TOP_KEY_W = 56, TOP_KEY_H = 40, TOP_GAP = 30;
constexpr float MEDIA_KEY_MAX = 56, MEDIA_KEY_H = 40;
constexpr float VOLUME_KEY_MAX = 76, VOLUME_KEY_H = 36;
constexpr float CHANNEL_KEY_MAX = 76, CHANNEL_KEY_H = 32;

// Moves the cursor so that a row of `row_width` is centred in the region.
void start_centred_row(float row_width) {
  // With 300 available, a 214 wide pad moves right by 43. A row wider than the region isn't moved
  // at all.
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - row_width) / 2));
}

void next_in_row(float gap) { ImGui::SameLine(0, gap); }

float item_spacing() { return ImGui::GetStyle().ItemSpacing.x; }

// Keeps a menu popup next to its button and inside the display: below it
// when there is room, else above.
void place_popup_at(const ui::Rect& button) {
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  float y = button.max.y + 4;
  // It flips only when the popup also fits above. On a display 600 high, with the button from 540
  // to 572 and a popup of 100, below would end at 676, so it goes to 540 - 4 - 100 = 436.
  if (y + size.y > display.y && button.min.y - 4 - size.y >= 0) y = button.min.y - 4 - size.y;
  // The inner max keeps the upper bound from dropping under 0, which std::clamp doesn't allow; a
  // popup wider than the display starts at 0.
  const float x = std::clamp(button.min.x, 0.0f, std::max(0.0f, display.x - size.x));
  ImGui::SetWindowPos(ImVec2(x, y));
}

bool menu_item(const char* label, bool selected = false) {
  const bool clicked = ImGui::Selectable(label, selected);
  ui::probe_last_item(label);
  return clicked;
}

// The constraints apply to the next window begun, so they come before BeginPopup. EndPopup may
// follow only a BeginPopup that returned true, hence the early return; `contents` runs only while
// the popup is open.
void menu_popup(const char* popup_id, float min_width, const ui::Rect& button, const auto& contents) {
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
  if (!ImGui::BeginPopup(popup_id)) return;
  place_popup_at(button);
  contents();
  ImGui::EndPopup();
}

}  // namespace

// Keys shrink to fit the width `W` with spacing `s`, up to their maximum. For a TV with W = 300
// and s = 8: the top row is 3 * 56 + 2 * 38 = 244, the pad 214, a media key (300 - 32) / 5 = 53.6,
// a volume key 76 (capped from 94.7) and a channel key (300 - 24) / 4 = 69.
RemoteLayout remote_layout(float W, float s, bool is_tv, bool find_remote) {
  RemoteLayout l;
  l.top_keys = is_tv ? 3 : 2;
  l.top_row = static_cast<float>(l.top_keys) * TOP_KEY_W + static_cast<float>(l.top_keys - 1) * (TOP_GAP + s);
  l.pad_side = std::clamp(W - 60, 170.0f, 214.0f);
  l.media_key = std::min((W - 4 * s) / 5, MEDIA_KEY_MAX);
  l.media_row = 5 * l.media_key + 4 * s;
  if (is_tv) {
    l.volume_key = std::min((W - 2 * s) / 3, VOLUME_KEY_MAX);
    l.volume_row = 3 * l.volume_key + 2 * s;
  }
  if (is_tv || find_remote) {
    // A TV has channel down, channel up and Input beside More; a player that can find its remote
    // gets More alone. With neither, the count isn't set here and draw_remote tests it before
    // drawing the row.
    l.channel_buttons = (is_tv ? 3 : 0) + 1;
    const float n = static_cast<float>(l.channel_buttons);
    l.channel_key = std::min((W - (n - 1) * s) / n, CHANNEL_KEY_MAX);
    l.channel_row = n * l.channel_key + (n - 1) * s;
  }
  return l;
}

// Clears `pending` once it has served. An infinite `until` marks a drag in progress, which neither
// time nor a matching report ends. After release, a pending 35 hides a reported 20 until the
// report says 35 or the time is past.
std::uint32_t shown_volume(std::optional<PendingVolume>& pending, std::uint32_t reported, double now) {
  if (!pending) return reported;
  const bool finite = pending->until != std::numeric_limits<double>::infinity();
  if (now > pending->until || (finite && pending->level == reported)) {
    pending.reset();
    return reported;
  }
  return pending->level;
}

std::string volume_level_text(std::uint32_t level, bool muted) {
  return muted ? fmt::format("Muted  \xC2\xB7  volume {}", level) : fmt::format("Volume {}", level);
}

// `row_width` must already include `extra_gap` between the keys, since it is used only to centre
// the row.
void draw_key_row(float row_width, std::span<const RemoteKey> keys, float extra_gap, AppState& app, ImVec2 key_size) {
  const float s = item_spacing();
  start_centred_row(row_width);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) next_in_row(s + extra_gap);
    key_button(app, key_size.x, key_size.y, keys[i]);
  }
}

void draw_media_keys(float row_width, AppState& app, ImVec2 key_size) {
  draw_key_row(row_width, MEDIA_KEYS, 0, app, key_size);
}

void draw_volume_keys(float row_width, AppState& app, ImVec2 key_size) {
  draw_key_row(row_width, VOLUME_KEYS, 0, app, key_size);
}

void draw_volume_level(const std::string& text) {
  text_line_centred(text, small_text_style(), current_palette().weak_text);
}

void draw_volume_slider(std::string host, float length, std::uint32_t& shown, AppState& app, double now) {
  // The slider covers 0 to 100, so a higher level is capped here, and the capped value is written
  // back to `shown`.
  int value = static_cast<int>(std::min<std::uint32_t>(shown, 100));
  const SliderResponse r = round_slider(length, value, 0, 100);
  show_hover_text(r.widget.hovered && !r.dragging, "Drag to set the volume");
  shown = static_cast<std::uint32_t>(value);
  // Sends one command per gesture: at the end of a drag, or at once for a change without one.
  // While dragging, the branch below only holds the level on screen.
  if (r.drag_ended || (r.changed && !r.dragging)) {
    // A core thread that is gone drops it; the pending level still shows.
    (void)app.core.command_tx.send(cmd::SetVolume{shown, std::move(host)});
    app.remote.pending_volume = PendingVolume{shown, now + PENDING_VOLUME_SECONDS};
  } else if (r.changed) {
    app.remote.pending_volume = PendingVolume{shown, std::numeric_limits<double>::infinity()};
  }
}

void draw_input_menu(AppState& app) {
  for (const InputChoice& input : INPUTS)
    if (menu_item(input.label)) press_key(app.core, input.key);
}

// Returns a copy and lets go of the lock on return, so callers don't hold it when they go on to
// set_sleep_timer with the same shared state.
std::optional<std::uint32_t> running_sleep_timer(AppState& app) {
  auto state = app.core.shared->lock();
  if (!state->sleep_timer) return std::nullopt;
  return state->sleep_timer->minutes;
}

// What a limited TV refuses is off; a sleep timer set before the TV became
// limited can still be cancelled.
void draw_more_menu(bool is_tv, AppState& app, bool find_remote) {
  const TvView& view = app.connection.view();
  if (is_tv) {
    // Turning on is greyed together with turning off, by the test for "PowerOff".
    ImGui::BeginDisabled(view.refuses("PowerOff"));
    if (menu_item("Turn TV on")) press_key(app.core, "PowerOn");
    if (menu_item("Turn TV off")) press_key(app.core, "PowerOff");
    ImGui::EndDisabled();
  }
  if (find_remote) {
    ImGui::BeginDisabled(view.refuses("FindRemote"));
    if (menu_item("Find my Roku remote")) press_key(app.core, "FindRemote");
    ImGui::EndDisabled();
    show_hover_text(ImGui::IsItemHovered(), "Makes the remote beep");
  }
  if (!is_tv) return;
  ImGui::Separator();
  text_line("Sleep timer", small_text_style(), current_palette().weak_text);
  const std::optional<std::uint32_t> running = running_sleep_timer(app);
  ImGui::BeginDisabled(view.refuses("PowerOff"));
  for (std::uint32_t minutes : SLEEP_CHOICES) {
    const std::string label = fmt::format("Turn off in {} minutes", minutes);
    // False for every choice when no timer runs. Picking the marked entry again clears the timer.
    const bool selected = running == minutes;
    if (menu_item(label.c_str(), selected))
      set_sleep_timer(*app.core.shared, selected ? std::nullopt : std::optional(minutes));
  }
  ImGui::EndDisabled();
  // Drawn outside the disabled block, and only while a timer runs.
  if (running && menu_item("Cancel sleep timer")) set_sleep_timer(*app.core.shared, std::nullopt);
}

void draw_channel_row(float row_width, bool is_tv, AppState& app, ImVec2 key_size, bool find_remote) {
  const float s = item_spacing();
  start_centred_row(row_width);
  if (is_tv) {
    labelled_key_button(app, key_size.x, key_size.y, "CH \xE2\x88\x92", "ChannelDown", "Channel down  (Page Down)");
    next_in_row(s);
    labelled_key_button(app, key_size.x, key_size.y, "CH +", "ChannelUp", "Channel up  (Page Up)");
    next_in_row(s);
    // The menus hold only keys a limited TV refuses (and the sleep timer,
    // which ends in one).
    ImGui::BeginDisabled(app.connection.view().refuses("InputHDMI1"));
    const WidgetResponse input = menu_button(key_size.x, key_size.y, "Input");
    ImGui::EndDisabled();
    show_hover_text(input.hovered, "Switch input");
    // OpenPopup and BeginPopup build the popup's id from the current ID stack, so both have to
    // stay under the same PushID.
    if (input.clicked) ImGui::OpenPopup("input_menu");
    menu_popup("input_menu", 140, input.rect, [&] { draw_input_menu(app); });
    next_in_row(s);
  }
  // A running sleep timer keeps the button usable on a TV that refuses "PowerOff", since the
  // cancel entry is inside this menu.
  ImGui::BeginDisabled(app.connection.view().refuses("PowerOff") && !running_sleep_timer(app));
  const WidgetResponse more = menu_button(key_size.x, key_size.y, "More");
  ImGui::EndDisabled();
  show_hover_text(more.hovered, "TV on and off, sleep timer, find remote");
  if (more.clicked) ImGui::OpenPopup("more_menu");
  menu_popup("more_menu", 180, more.rect, [&] { draw_more_menu(is_tv, app, find_remote); });
}

void draw_remote(AppState& app) {
  // The reads of current_tv below rely on this test.
  if (!app.connection.current_tv) return;
  const bool is_tv = app.connection.current_tv->is_tv;
  const bool find_remote = app.connection.current_tv->find_remote;
  const float W = ImGui::GetContentRegionAvail().x;
  const float s = item_spacing();
  const RemoteLayout l = remote_layout(W, s, is_tv, find_remote);
  const double now = ui::animations().now();
  // The horizontal spacing stays the `s` the layout was computed with; only the vertical gap
  // becomes 6.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(s, 6));
  // Fixed ids per row, so a row that comes and goes leaves the others' fades alone.
  ImGui::PushID("top");
  if (is_tv)
    draw_key_row(l.top_row, TOP_KEYS_TV, TOP_GAP, app, ImVec2(TOP_KEY_W, TOP_KEY_H));
  else
    draw_key_row(l.top_row, TOP_KEYS_PLAYER, TOP_GAP, app, ImVec2(TOP_KEY_W, TOP_KEY_H));
  ImGui::PopID();

  ImGui::PushID("pad");
  start_centred_row(l.pad_side);
  // The pad is greyed as a whole, by the answer for "Select".
  ImGui::BeginDisabled(app.connection.view().refuses("Select"));
  const DpadKeys pad = draw_dpad(l.pad_side, dpad_flash_key(app.remote));
  ImGui::EndDisabled();
  // A click names the key when both are set; the test ensures that the one dereferenced has a
  // value.
  if (pad.clicked || pad.held)
    key_repeat(app, pad.clicked ? *pad.clicked : *pad.held, pad.clicked.has_value(), pad.held.has_value());
  ImGui::PopID();

  ImGui::PushID("media");
  draw_media_keys(l.media_row, app, ImVec2(l.media_key, MEDIA_KEY_H));
  ImGui::PopID();

  if (is_tv) {
    ImGui::PushID("volume");
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
    draw_volume_keys(l.volume_row, app, ImVec2(l.volume_key, VOLUME_KEY_H));
    if (app.remote.audio) {
      const AudioState audio = *app.remote.audio;
      // Comes before the slider, because it may clear an old pending level and the slider may
      // store a new one. The text is drawn before the slider too, so it shows a moved level from
      // the next frame on.
      std::uint32_t shown = shown_volume(app.remote.pending_volume, audio.volume, now);
      draw_volume_level(volume_level_text(shown, audio.muted));
      start_centred_row(l.volume_row);
      draw_volume_slider(app.connection.current_tv->host, l.volume_row, shown, app, now);
    }
    ImGui::PopID();
  }

  if (l.channel_buttons > 0) {
    ImGui::PushID("channel");
    draw_channel_row(l.channel_row, is_tv, app, ImVec2(l.channel_key, CHANNEL_KEY_H), find_remote);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

}  // namespace lorvey
