#pragma once
// The now-playing bar: the channel's icon, its name, the play state with
// position and length, a progress bar and a Play/Pause key.

#include <cstdint>
#include <string>
#include <string_view>

#include "tv/shared_state.h"

namespace lorvey {

struct AppState;

// "0:59", "59:59", "1:02:05": minutes unpadded below an hour.
std::string play_time_text(std::uint64_t ms);
// "Playing  ·  1:00 / 42:10", "Playing  ·  0:05" or the label alone.
std::string now_playing_status(PlayState state, std::uint64_t position_ms, std::uint64_t duration_ms);
// The filled part of the progress bar, 0..1.
float play_progress(std::uint64_t position_ms, std::uint64_t duration_ms);

// The bar's row at the full available width, from a copy of what plays.
void draw_now_playing_section(AppState& app, const NowPlaying& playing);
void draw_now_playing(AppState& app, const NowPlaying& playing);
void draw_now_playing_text(float width, std::string_view app_name, PlayState state, std::uint64_t position_ms,
                           std::uint64_t duration_ms);

}  // namespace lorvey
