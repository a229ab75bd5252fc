#pragma once
// An MPRIS2 media player on the session bus (org.mpris.MediaPlayer2.<id> at
// /org/mpris/MediaPlayer2): what the desktop's media overlay shows and where
// its media keys go. Calls from the bus arrive on a small thread of its own,
// never on the caller's.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace lorvey {

// What a media client asked for.
enum class MediaEvent {
  play,
  pause,
  toggle,  // play/pause
  next,
  previous,
  stop,
  seek,  // by an amount
  set_position,
  set_volume,
  open_uri,
  raise,
  quit,
};

enum class PlaybackState { stopped, playing, paused };

inline constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";

// Where a client's calls go. Each runs on the player's bus thread.
struct MprisHandlers {
  // Carries out a method call's event; false when the player cannot now,
  // which the client hears as an error.
  std::function<bool(MediaEvent)> event;
  // The volume now, 0 to 1; none while unknown (read as 0).
  std::function<std::optional<double>()> volume;
  // A client's Volume write; a failure is its error.
  std::function<Result<void>(double)> set_volume;
};

class MprisPlayer {
 public:

  // Connects to the session bus that the environment names and exports the
  // player's two interfaces, without a name yet; else says why not (no bus,
  // GLib's reason).
  static Result<std::unique_ptr<MprisPlayer>> make(std::string identity, std::string id, std::string desktop_entry);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // Takes the bus name "org.mpris.MediaPlayer2.<id>" with the handlers in
  // place, so that clients find the player only once calls have somewhere
  // to go (CanControl is true from then on). False when the name could not
  // be had.
  bool attach(MprisHandlers handlers);

  // Sets the title and artist exactly: an absent one is removed from the
  // metadata, never left as it was.
  void set_display(const std::optional<std::string>& title, const std::optional<std::string>& artist);
  void set_playback(PlaybackState state);
  // CanPlay, CanPause, CanGoNext and CanGoPrevious: whether there is
  // something to play or pause now. False until set.
  void set_can_play(bool can);

  struct State;  // shared with the bus thread

 private:
  explicit MprisPlayer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lorvey
