/*
 * Condenses the device, the poller's last reading and the link record into one TvView, then
 * answers from that view alone which keys, commands and routine steps can be offered. The answers
 * are therefore as fresh as the moment the view was built. Nothing here takes a lock; the
 * SharedState overload reads the record in place.
 */
#include "tv/tv_view.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace lorvey {

TvView tv_view(const std::optional<DeviceInfo>& device, const std::optional<NowPlaying>& now_playing,
               const TvLink& link) {
  TvView view;
  if (!device) return view;
  view.limited = link.takes_only_volume();
  // Tested ahead of Limited, so a limited TV that answers 503 becomes erring with error_status 503
  // while view.limited stays true.
  if (link.reach == TvReach::silent || link.reach == TvReach::errs) {
    view.status = link.reach == TvReach::silent ? TvStatus::not_answering : TvStatus::erring;
    if (link.reach == TvReach::errs) view.error_status = link.error_status;
    if (now_playing) {
      NowPlaying seen;
      seen.app_id = now_playing->app_id;
      seen.app_name = now_playing->app_name;
      view.last_seen = std::move(seen);
    }
    return view;
  }
  view.status = view.limited ? TvStatus::limited : TvStatus::connected;
  // A refusing TV says nothing of what plays; what it said before is old.
  if (link.reach == TvReach::answers) view.playing = now_playing;
  return view;
}

TvView tv_view(const SharedState& state) { return tv_view(state.device, state.now_playing, state.link); }

bool is_volume_key(std::string_view key) { return key == "VolumeUp" || key == "VolumeDown" || key == "VolumeMute"; }

bool TvView::takes_key(std::string_view key) const { return connected() && !refuses(key); }

bool TvView::takes_commands() const { return connected() && !limited; }

// A silent or erring TV can pass takes_key, but its playing is empty, so the result is still
// false.
bool TvView::can_play_pause() const {
  return takes_key("Play") && playing && playing->state != PlayState::other;
}

bool takes_steps(const TvView& view, const std::vector<RoutineStep>& steps) {
  if (!view.connected()) return false;
  // An empty list passes on any connected TV.
  return std::all_of(steps.begin(), steps.end(), [&](const RoutineStep& step) {
    // A step type not named here needs takes_commands(), so a newly added one is withheld from a
    // limited TV until it gets its own branch.
    return std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, step::Key>)
            return view.takes_key(s.key);
          else if constexpr (std::is_same_v<S, step::Volume> || std::is_same_v<S, step::Wait>)
            return true;
          else
            return view.takes_commands();
        },
        step);
  });
}

std::string tv_state_words(const TvView& view) {
  switch (view.status) {
    case TvStatus::connected:
      return "connected";
    case TvStatus::limited:
      return "volume only";
    case TvStatus::erring:
      return fmt::format("TV error (HTTP {})", view.error_status);
    case TvStatus::not_answering:
      return "not answering";
    case TvStatus::not_connected:
      break;
  }
  return {};
}

}  // namespace lorvey
