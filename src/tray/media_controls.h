#pragma once
// The desktop's media overlay and media keys (MPRIS2), bound to the
// connected TV. The tray loop sets them up once before its loop and updates
// them at the end of every menu rebuild; button presses arrive on the
// player's own bus thread and become ECP key presses.
//
// Lock order: the handler's own mutex first, then SharedState, one after
// the other, never both SharedState and the player's state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/bus/mpris.h"
#include "tv/core_handle.h"
#include "tv/shared_state.h"
#include "tv/tv_view.h"

namespace lorvey {

inline constexpr std::string_view MEDIA_IDENTIFIER = "lorvey_remote";

// The ECP key that `event` sends, given whether the TV plays now; none for
// the events that send nothing (seeking, volume, addresses, raise, quit).
std::optional<std::string_view> media_event_key(MediaEvent event, bool tv_playing);

// One event, at most one key press to the connected TV. False when the TV
// cannot take it now: none is connected, it is limited, or there is nothing
// to play or pause (TvView::can_play_pause) for play, pause and the next
// and previous buttons.
bool media_event_to_key(const CoreHandle& core, MediaEvent event);

// A client's volume (0 to 1, below 0 taken as 0) set on the connected TV as
// the slider does; fails, saying why, when no TV with a volume is connected
// or the volume is above 1 or not a number.
Result<void> media_volume_to_tv(const CoreHandle& core, double volume);
// The connected TV's volume, 0 to 1, while it is known.
std::optional<double> tv_media_volume(SharedCell& shared);

// What the overlay shows for one view of the TV: exactly this title and
// artist (absent: none), the playback state, and whether its play, pause,
// next and previous buttons can act. A TV that does not answer, errs or
// refuses to say plays nothing and has no title.
struct MediaDisplay {
  std::optional<std::string> title;   // the app on the TV
  std::optional<std::string> artist;  // the TV's name
  PlaybackState state = PlaybackState::stopped;
  bool can_play = false;
};
MediaDisplay media_display(const TvView& view, const std::optional<std::string>& tv_name);

class MediaControls {
 public:
  // Makes the player and attaches the handler; says why when either fails
  // (no session bus, the name taken), and the tray then goes on without them.
  static Result<std::unique_ptr<MediaControls>> set_up(const CoreHandle& core);

  // Copies the connected TV's name and what it plays under the lock, then
  // tells the desktop. Called on the tray thread after each rebuild.
  void update(SharedCell& shared);

 private:
  MediaControls() = default;
  std::unique_ptr<MprisPlayer> player_;
};

}  // namespace lorvey
