#pragma once
// The mini strip (a small always-on-top window with the TV's name, a few
// keys and "Full") and the full window's footer row ("Mini", the busy
// spinner, a passing status or the shortcut hint).

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "main/remote_keys.h"

namespace lorvey {

struct AppState;
namespace ui {
class Viewport;
}

extern const std::array<RemoteKey, 4> MINI_KEYS_TV;      // Play/Pause and volume
extern const std::array<RemoteKey, 3> MINI_KEYS_PLAYER;  // Rewind, Play/Pause, Fast forward

inline constexpr std::string_view SHORTCUT_HINT =
    "Arrows \xC2\xB7 Enter \xC2\xB7 Backspace \xC2\xB7 H \xC2\xB7 Space \xC2\xB7 +/\xE2\x88\x92 "
    "\xC2\xB7 M";
inline constexpr float MINI_KEY_WIDTH = 48, MINI_KEY_HEIGHT = 40;

// "Not connected", the TV's name, or "{app}  ·  {TV}".
std::string mini_name_text(const AppState& app);
// The keys of the strip: the TV table only for a current TV that is a TV.
std::span<const RemoteKey> mini_keys(const AppState& app);

// Back to the full window: normal level, the full window's least size
// (386 × 480, as built), its width (1138 wide, 386 narrow) × 640, and a new
// size fit.
void leave_mini_mode(AppState& app, ui::Viewport& viewport);

void draw_mini_strip(AppState& app);
void draw_mini_name(std::string_view text);
void draw_full_button(float row_width, AppState& app, std::span<const RemoteKey> keys, ImVec2 key_size);
void draw_mini_keys(bool enabled, std::span<const RemoteKey> keys, AppState& app, ImVec2 key_size);

// The footer: draw_footer_row is the row itself; draw_remote_footer the same.
void draw_footer_row(AppState& app);
void draw_remote_footer(AppState& app);

}  // namespace lorvey
