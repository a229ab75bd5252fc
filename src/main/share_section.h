#pragma once
// The share section of the tools panel ("SHARE MEDIA" row, the share card
// and the help page), drawn from a snapshot that the panel takes under the
// SharedState lock each frame.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "main/app_state.h"
#include "tv/shared_state.h"

namespace lorvey {

struct ShareSnapshot {
  std::shared_ptr<RunningShare> share;  // none while nothing is shared
  // When the TV shown last made a request to this share; none when nothing
  // is shared, no TV is chosen or the TV has not reached the share yet.
  std::optional<std::chrono::steady_clock::time_point> tv_last_request;
  std::shared_ptr<const FirewallAdvice> firewall_advice;
  MediaPlayer media_player_installed = MediaPlayer::unknown;
};

// The time of `host`'s last request to the share, from its client map,
// which it locks for the look-up. Called with SharedState locked: that lock
// always comes first.
std::optional<std::chrono::steady_clock::time_point> share_last_request(const RunningShare& share,
                                                                        std::string_view host);

// The "SHARE MEDIA" row, laid out as a row of its own; may flip `help_open`.
void draw_share_header(bool& help_open);
// The card's body: what is shared and what the TV has seen of it.
void draw_share_section(const ShareSnapshot& snapshot, AppState& app);
// The help page, inside a card of its own.
void draw_share_help(MediaPlayer media_player_installed, bool tv_seen, const FirewallAdvice* advice);

}  // namespace lorvey
