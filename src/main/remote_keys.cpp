/*
 * Turns button widgets into key presses. Each button function draws its widget, greyed when the TV
 * view refuses the key, and hands the click and hold flags to key_repeat, through which the
 * presses in this code go out. The hold lives in a single record in the AppState, so one key at a
 * time can repeat. Flashes and repeats are timed in seconds on the animation clock.
 */
#include "main/remote_keys.h"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "platform/ui/anim.h"
#include "platform/ui/viewport.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

constexpr std::array<std::string_view, 8> REPEATABLE = {"Up",       "Down",       "Left",      "Right",
                                                        "VolumeUp", "VolumeDown", "ChannelUp", "ChannelDown"};
constexpr std::array<std::string_view, 5> PAD_KEYS = {"Up", "Down", "Left", "Right", "Select"};

// last_key_at has to be stamped from this same clock for the flash test to hold.
double input_now() { return ui::animations().now(); }

}  // namespace

bool is_repeatable_key(std::string_view key) {
  return std::find(REPEATABLE.begin(), REPEATABLE.end(), key) != REPEATABLE.end();
}

bool key_flash(const RemoteState& remote, std::string_view key) {
  return remote.last_key && *remote.last_key == key && input_now() - remote.last_key_at < KEY_FLASH_SECONDS;
}

std::optional<std::string_view> dpad_flash_key(const RemoteState& remote) {
  for (std::string_view key : PAD_KEYS)
    if (key_flash(remote, key)) return key;
  return std::nullopt;
}

// Called with the flags of one frame. Held from 0 s, "Up" is armed for 0.5; a frame at 0.51 sends
// it and sets the next time to 0.66.
void key_repeat(AppState& app, std::string_view key, bool released, bool held) {
  KeyRepeat& hold = app.remote.held_key;
  if (held && is_repeatable_key(key)) {
    const double now = input_now();
    // Moving to another key starts the full delay again.
    if (hold.phase == KeyPhase::idle || hold.key != key) {
      hold.key = key;
      hold.next_at = now + REPEAT_DELAY_SECONDS;
      hold.phase = KeyPhase::armed;
    } else if (now >= hold.next_at) {
      press_key(app.core, key);
      // Counted from now, not from the missed time, so a slow frame delays the next press and
      // causes no burst to catch up.
      hold.next_at = now + REPEAT_EVERY_SECONDS;
      hold.phase = KeyPhase::repeating;
    }
    // The time is looked at again only in a frame.
    if (ui::Viewport* viewport = ui::current_viewport()) viewport->repaint().request_repaint();
    return;
  }
  // Keys that don't repeat also arrive here while held, and wait for the completed click.
  if (!released) return;
  // Both are read before the reset to idle, since the test below needs the state the hold ended
  // in.
  const std::string_view old_key = hold.key;
  const KeyPhase old_phase = hold.phase;
  hold.phase = KeyPhase::idle;
  if (old_phase == KeyPhase::repeating && old_key == key) return;  // the repeats were the presses
  press_key(app.core, key);
}

void key_button(AppState& app, float width, float height, IconKind icon, float angle, std::string_view key,
                std::string_view tooltip) {
  std::optional<ui::Color> colour;
  bool selected = key_flash(app.remote, key);
  if (key == "PowerToggle") {
    colour = current_palette().light ? ui::Color::rgb(0xC42B1C) : ui::Color::rgb(0xFF6B6B);
  } else if (key == "VolumeMute") {
    // The mute key stays lit for as long as the audio state says muted, beyond the short flash.
    selected = selected || (app.remote.audio && app.remote.audio->muted);
  }
  // A key the TV would refuse (Limited mode) is not offered.
  ImGui::BeginDisabled(app.connection.view().refuses(key));
  const WidgetResponse r = icon_button(width, height, icon, angle, selected, colour);
  ImGui::EndDisabled();
  show_hover_text(r.hovered, tooltip);
  key_repeat(app, key, r.clicked, r.held);
}

void key_button(AppState& app, float width, float height, const RemoteKey& key) {
  key_button(app, width, height, key.icon, key.angle, key.key, key.tooltip);
}

// Same path as key_button, with text in place of the icon.
void labelled_key_button(AppState& app, float width, float height, std::string_view label, std::string_view key,
                         std::string_view tooltip) {
  ImGui::BeginDisabled(app.connection.view().refuses(key));
  const WidgetResponse r = text_button(width, height, label, key_flash(app.remote, key));
  ImGui::EndDisabled();
  show_hover_text(r.hovered, tooltip);
  key_repeat(app, key, r.clicked, r.held);
}

}  // namespace lorvey
