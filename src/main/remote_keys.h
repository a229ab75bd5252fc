#pragma once
// The remote's key buttons: a click (or a hold, for the keys that repeat)
// becomes press_key on the window's core handle. Key names are static text
// throughout, since the hold state keeps a view of the held key's name.

#include <optional>
#include <string_view>

#include "look/icons.h"

namespace lorvey {

struct AppState;
struct RemoteState;

// One key of a static key table.
struct RemoteKey {
  IconKind icon;
  float angle;           // the icon's rotation; 0 in every table
  std::string_view key;  // the ECP key name sent
  std::string_view tooltip;
};

inline constexpr double KEY_FLASH_SECONDS = 0.15;
inline constexpr double REPEAT_DELAY_SECONDS = 0.5;
inline constexpr double REPEAT_EVERY_SECONDS = 0.15;

// Up, Down, Left, Right, VolumeUp, VolumeDown, ChannelUp and ChannelDown.
bool is_repeatable_key(std::string_view key);

// Whether `key` was sent from the keyboard less than 0.15 s ago.
bool key_flash(const RemoteState& remote, std::string_view key);
// The pad key to show pressed: the keyboard's last key while it flashes,
// when it is one of the pad's five keys.
std::optional<std::string_view> dpad_flash_key(const RemoteState& remote);

// Hold-to-repeat: a repeatable key held down sends at 0.5 s and then every
// 0.15 s, a shorter tap sends once on release; other keys send once per
// completed click. `released`: clicked this frame; `held`: the pointer is
// held down on the key.
void key_repeat(AppState& app, std::string_view key, bool released, bool held);

// An icon key (probed by its icon's name).
void key_button(AppState& app, float width, float height, IconKind icon, float angle, std::string_view key,
                std::string_view tooltip);
void key_button(AppState& app, float width, float height, const RemoteKey& key);
// A key with a text label, such as "CH +" (probed by its label).
void labelled_key_button(AppState& app, float width, float height, std::string_view label, std::string_view key,
                         std::string_view tooltip);

}  // namespace lorvey
