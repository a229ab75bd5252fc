#pragma once
// What the program shows of the connected TV, and what it offers to do with
// it, worked out in this one place for every surface: the window's status
// bar, now-playing card, mini strip, title, keys and help page, the tray's
// status row, tooltip and menu, and the media overlay. A TV that does not
// answer, answers with errors or refuses to say is never shown as playing;
// what a TV in Limited mode would refuse is never offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecp/device_info.h"
#include "settings/routines.h"
#include "tv/shared_state.h"

namespace lorvey {

enum class TvStatus : std::uint8_t { not_connected, connected, limited, erring, not_answering };

// VolumeUp, VolumeDown and VolumeMute: what a limited TV still takes.
bool is_volume_key(std::string_view key);

struct TvView {
  TvStatus status = TvStatus::not_connected;
  // Takes only volume from the network (TvLink::limited); also true of a
  // limited TV that is not answering or errs.
  bool limited = false;
  // While it errs: the HTTP status of its answers.
  std::uint16_t error_status = 0;
  // What plays, only while the TV answers and says.
  std::optional<NowPlaying> playing;
  // While the TV does not answer or answers with errors: the app it showed
  // last, with no play state, position or length.
  std::optional<NowPlaying> last_seen;

  bool connected() const { return status != TvStatus::not_connected; }
  bool plays() const { return playing && playing->state == PlayState::playing; }
  // Whether the TV would take `key`: any key while it is connected (a
  // power key may wake one that does not answer), only the volume keys
  // while it is limited.
  bool takes_key(std::string_view key) const;
  // Whether the TV is known to refuse `key` now: it is limited, and the key
  // is no volume key. What it refuses is never offered.
  bool refuses(std::string_view key) const { return limited && !is_volume_key(key); }
  // Launches, typed text and searches: a connected TV that is not limited.
  bool takes_commands() const;
  // Play and pause (and the media keys' next and previous) have something
  // to act on: the TV takes them and says that something plays or is paused.
  bool can_play_pause() const;
};

// From the connected TV (none: not connected), what the poller last read and
// what its answers have shown.
TvView tv_view(const std::optional<DeviceInfo>& device, const std::optional<NowPlaying>& now_playing,
               const TvLink& link);
// The same of the shared state; the caller holds its lock.
TvView tv_view(const SharedState& state);

// Whether the TV would take every step: a limited TV takes volume steps and
// waits only (the sleep timer ends in a power key).
bool takes_steps(const TvView& view, const std::vector<RoutineStep>& steps);

// The state in words, after the TV's address: "connected", "volume only",
// "not answering" or "TV error (HTTP 503)"; empty when not connected.
std::string tv_state_words(const TvView& view);

}  // namespace lorvey
