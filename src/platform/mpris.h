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

class MprisPlayer {
 public:
  using Handler = std::function<void(MediaEvent)>;

  // Connects to the session bus that the environment names and exports the
  // player's two interfaces, without a name yet; else says why not (no bus,
  // GLib's reason).
  static Result<std::unique_ptr<MprisPlayer>> make(std::string identity, std::string id, std::string desktop_entry);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // Enables the buttons and takes the bus name "org.mpris.MediaPlayer2.<id>",
  // so that clients find the player only once events have somewhere to go.
  // False when the name could not be had.
  bool attach(Handler handler);

  // Sets the title and artist exactly: an absent one is removed from the
  // metadata, never left as it was.
  void set_display(const std::optional<std::string>& title, const std::optional<std::string>& artist);
  void set_playback(PlaybackState state);

  struct State;  // shared with the bus thread

 private:
  explicit MprisPlayer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lorvey
