#include "tray/media_controls.h"

#include <mutex>
#include <utility>

#include "base/version.h"
#include "platform/single_instance.h"

namespace lorvey {

namespace {
// The handler's copy of the handle, behind a mutex of its own.
struct HandlerState {
  std::mutex mutex;
  CoreHandle core;
};
}  // namespace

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

void media_event_to_key(const CoreHandle& core, MediaEvent event) {
  bool playing = false;
  {
    auto state = core.shared->lock();
    playing = tv_view(*state).plays();
  }
  if (auto key = media_event_key(event, playing)) press_key(core, *key);
}

MediaDisplay media_display(const TvView& view, const std::optional<std::string>& tv_name) {
  MediaDisplay display;
  if (view.playing) display.title = view.playing->app_name;
  display.artist = tv_name;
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
  auto handler = std::make_shared<HandlerState>();
  handler->core = core;
  const bool attached = player->attach([handler](MediaEvent event) {
    std::lock_guard lock(handler->mutex);
    media_event_to_key(handler->core, event);
  });
  if (!attached) return fail("The bus name org.mpris.MediaPlayer2." + std::string(MEDIA_IDENTIFIER) + " could not be had");
  std::unique_ptr<MediaControls> controls(new MediaControls());
  controls->player_ = std::move(player);
  return controls;
}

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
}

}  // namespace lorvey
