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

// What the card stands for: what plays now, or what a TV that stopped
// answering showed last (its name and "Last seen", no play state or key).
enum class NowPlayingCard : std::uint8_t { playing, last_seen };
inline constexpr std::string_view LAST_SEEN_TEXT = "Last seen";

// The bar's row at the full available width, from a copy of what plays.
void draw_now_playing_section(AppState& app, const NowPlaying& playing,
                              NowPlayingCard card = NowPlayingCard::playing);
void draw_now_playing(AppState& app, const NowPlaying& playing, NowPlayingCard card = NowPlayingCard::playing);
// The text column: the app name, `status` under it, and a progress bar when
// the length is known.
void draw_now_playing_text(float width, std::string_view app_name, std::string_view status, std::uint64_t position_ms,
                           std::uint64_t duration_ms);

}  // namespace lorvey
