#pragma once
// What the program shows of the connected TV, worked out in this one place
// for every surface: the window's status bar, now-playing card, mini strip,
// title and help page, the tray's status row, tooltip and menu, and the media
// overlay. A TV that does not answer, or refuses to say, is never shown as
// playing.

#include <cstdint>
#include <optional>

#include "ecp/device_info.h"
#include "tv/shared_state.h"

namespace lorvey {

enum class TvStatus : std::uint8_t { not_connected, connected, limited, not_answering };

struct TvView {
  TvStatus status = TvStatus::not_connected;
  // Takes only volume from the network: its device-info said so when it
  // connected, or it refuses the poller's queries now. Also true of a
  // limited TV that is not answering.
  bool limited = false;
  // What plays, only while the TV answers and says.
  std::optional<NowPlaying> playing;
  // While the TV does not answer: the app it showed last, with no play
  // state, position or length.
  std::optional<NowPlaying> last_seen;

  bool plays() const { return playing && playing->state == PlayState::playing; }
};

// From the connected TV (none: not connected), what the poller last read and
// how the TV answers it.
TvView tv_view(const std::optional<DeviceInfo>& device, const std::optional<NowPlaying>& now_playing, TvReach reach);
// The same of the shared state; the caller holds its lock.
TvView tv_view(const SharedState& state);

}  // namespace lorvey
