#pragma once
// The remote page: system keys, the direction pad, media keys, and for TVs
// the volume keys, level and slider, and the channel row with its "Input"
// and "More" menus.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <imgui.h>

#include "main/remote_keys.h"

namespace lorvey {

struct AppState;
struct PendingVolume;

extern const std::array<RemoteKey, 3> TOP_KEYS_TV;      // Back, Home, Power
extern const std::array<RemoteKey, 2> TOP_KEYS_PLAYER;  // Back, Home
extern const std::array<RemoteKey, 5> MEDIA_KEYS;
extern const std::array<RemoteKey, 3> VOLUME_KEYS;

inline constexpr double PENDING_VOLUME_SECONDS = 20.0;

// Sizes of the panel's rows for an available width W and item spacing s.
struct RemoteLayout {
  int top_keys = 0;
  float top_row = 0;
  float pad_side = 0;
  float media_key = 0;
  float media_row = 0;
  float volume_key = 0;     // TVs only
  float volume_row = 0;     // also the slider's length
  int channel_buttons = 0;  // 0: no channel row
  float channel_key = 0;
  float channel_row = 0;
};
RemoteLayout remote_layout(float width, float spacing, bool is_tv, bool find_remote);

// The level to show for a reported volume. A pending level set with the
// slider shows instead until `now` passes its deadline, or, once the drag
// is over (finite deadline), until the TV reports that very level; either
// clears it.
std::uint32_t shown_volume(std::optional<PendingVolume>& pending, std::uint32_t reported, double now);
// "Volume 30" or "Muted  ·  volume 30".
std::string volume_level_text(std::uint32_t level, bool muted);

// The whole page into the current region; needs a current TV.
void draw_remote(AppState& app);

void draw_key_row(float row_width, std::span<const RemoteKey> keys, float extra_gap, AppState& app, ImVec2 key_size);
void draw_media_keys(float row_width, AppState& app, ImVec2 key_size);
void draw_volume_keys(float row_width, AppState& app, ImVec2 key_size);
void draw_volume_level(const std::string& text);
void draw_volume_slider(std::string host, float length, std::uint32_t& shown, AppState& app, double now);
void draw_channel_row(float row_width, bool is_tv, AppState& app, ImVec2 key_size, bool find_remote);
void draw_input_menu(AppState& app);
void draw_more_menu(bool is_tv, AppState& app, bool find_remote);

}  // namespace lorvey
