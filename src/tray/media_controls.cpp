/*
 * Joins the desktop's MPRIS controls to the TV in both directions. Events and volume changes from
 * the player arrive in the handlers installed by set_up, are checked against the shared state and
 * become key presses or a volume command. The other way, update takes a view of that state, turns
 * it into a MediaDisplay and hands it to the player.
 */
#include "tray/media_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/version.h"
#include "platform/bus/single_instance.h"

namespace lorvey {

namespace {
// The handler's copy of the handle, behind a mutex of its own.
struct HandlerState {
  // Each handler takes this mutex first and the shared state's lock inside it; code that took them
  // in the opposite order could deadlock.
  std::mutex mutex;
  CoreHandle core;
};
}  // namespace

// "Play" toggles on the TV, so play while it is playing, or pause while it is not, must send
// nothing: the key would do the reverse of what was asked.
std::optional<std::string_view> media_event_key(MediaEvent event, bool tv_playing) {
  switch (event) {
    case MediaEvent::play:
      if (tv_playing) return std::nullopt;
      return "Play";
    case MediaEvent::pause:
      if (!tv_playing) return std::nullopt;
      return "Play";  // the TV's play/pause key
    case MediaEvent::toggle:
      return "Play";
    case MediaEvent::next:
      return "Fwd";
    case MediaEvent::previous:
      return "InstantReplay";
    case MediaEvent::stop:
      return "Back";  // leaves the player rather than pausing it
    case MediaEvent::seek:
    case MediaEvent::set_position:
    case MediaEvent::set_volume:
    case MediaEvent::open_uri:
    case MediaEvent::raise:
    case MediaEvent::quit:
      break;
  }
  return std::nullopt;
}

bool media_event_to_key(const CoreHandle& core, MediaEvent event) {
  TvView view;
  {
    // The view is copied out and the lock released at the end of this block, before press_key is
    // called.
    auto state = core.shared->lock();
    view = tv_view(*state);
  }
  const bool needs_playback = event == MediaEvent::play || event == MediaEvent::pause ||
                              event == MediaEvent::toggle || event == MediaEvent::next ||
                              event == MediaEvent::previous;
  // Stop is left out of this check on purpose of its key: "Back" depends only on takes_key below.
  if (needs_playback && !view.can_play_pause()) return false;
  const auto key = media_event_key(event, view.plays());
  if (!key) return true;  // nothing to send, by design
  if (!view.takes_key(*key)) return false;
  // A failure is told by the tray, which owns these controls.
  press_key(core, *key, /*from_tray=*/true);
  return true;
}

Result<void> media_volume_to_tv(const CoreHandle& core, double volume) {
  // Below 0 is 0, as MPRIS says; above 1 and not a number are no volume.
  if (!(volume <= 1.0)) return fail("The volume is a number from 0 to 1");
  volume = std::max(volume, 0.0);
  auto state = core.shared->lock();
  if (!state->device || !state->device->is_tv) return fail("No TV with a volume is connected");
  // As the window's slider, only while the TV says its volume: a TV that
  // does not answer, errs or refuses to say it would not take one either.
  if (!state->audio) {
    // A TV that is connected or limited lacks only its volume, so the message says that; in any
    // other status the state itself is the more useful reason.
    const TvView view = tv_view(*state);
    const bool answers = view.status == TvStatus::connected || view.status == TvStatus::limited;
    return fail(state->device->host + ": " + (answers ? "its volume is not known" : tv_state_words(view)));
  }
  // Rounding keeps a level intact on its way through tv_media_volume and back: 29 is reported as
  // 0.29, and 0.29 * 100 falls just under 29 in binary, which a plain cast would cut to 28.
  const auto level = static_cast<std::uint32_t>(std::lround(volume * 100));
  core.command_tx.send(cmd::SetVolume{level, state->device->host, /*from_tray=*/true});
  return {};
}

std::optional<double> tv_media_volume(SharedCell& shared) {
  auto state = shared.lock();
  // The same three conditions as in media_volume_to_tv, so a volume is reported only where setting
  // one would be accepted.
  if (!state->device || !state->device->is_tv || !state->audio) return std::nullopt;
  return static_cast<double>(state->audio->volume) / 100.0;
}

MediaDisplay media_display(const TvView& view, const std::optional<std::string>& tv_name) {
  MediaDisplay display;
  if (view.playing) display.title = view.playing->app_name;
  display.artist = tv_name;
  display.can_play = view.can_play_pause();
  // An app whose state is `other`, like no app at all, leaves the display's default state; it is
  // shown as paused only when its state is known and it is not playing.
  if (view.plays()) {
    display.state = PlaybackState::playing;
  } else if (view.playing && view.playing->state != PlayState::other) {
    display.state = PlaybackState::paused;
  }
  return display;
}

Result<std::unique_ptr<MediaControls>> MediaControls::set_up(const CoreHandle& core) {
  auto made = MprisPlayer::make(PROGRAM_NAME, std::string(MEDIA_IDENTIFIER), std::string(APP_ID));
  if (!made) return fail(made.error());
  std::unique_ptr<MprisPlayer> player = std::move(made).value();
  // The three handlers share this one object, so they use the same mutex and handle, and it lives
  // as long as any of them does.
  auto handler = std::make_shared<HandlerState>();
  handler->core = core;
  MprisHandlers handlers;
  handlers.event = [handler](MediaEvent event) {
    std::lock_guard lock(handler->mutex);
    return media_event_to_key(handler->core, event);
  };
  handlers.volume = [handler] {
    std::lock_guard lock(handler->mutex);
    return tv_media_volume(*handler->core.shared);
  };
  handlers.set_volume = [handler](double volume) {
    std::lock_guard lock(handler->mutex);
    return media_volume_to_tv(handler->core, volume);
  };
  const bool attached = player->attach(std::move(handlers));
  if (!attached) return fail("The bus name org.mpris.MediaPlayer2." + std::string(MEDIA_IDENTIFIER) + " could not be had");
  std::unique_ptr<MediaControls> controls(new MediaControls());
  controls->player_ = std::move(player);
  return controls;
}

// The name and the view are read under one lock, so they belong to the same moment. The lock is
// gone before the player is called, which leaves it free for a volume handler that needs it.
void MediaControls::update(SharedCell& shared) {
  std::optional<std::string> tv_name;
  TvView view;
  {
    auto state = shared.lock();
    if (state->device) tv_name = state->device->name;
    view = tv_view(*state);
  }
  const MediaDisplay display = media_display(view, tv_name);
  player_->set_display(display.title, display.artist);
  player_->set_playback(display.state);
  player_->set_can_play(display.can_play);
}

}  // namespace lorvey
