#include "tv/tv_view.h"

#include <utility>

namespace lorvey {

TvView tv_view(const std::optional<DeviceInfo>& device, const std::optional<NowPlaying>& now_playing, TvReach reach) {
  TvView view;
  if (!device) return view;
  view.limited = device->limited || reach == TvReach::refuses;
  if (reach == TvReach::silent) {
    view.status = TvStatus::not_answering;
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
  if (reach == TvReach::answers) view.playing = now_playing;
  return view;
}

TvView tv_view(const SharedState& state) { return tv_view(state.device, state.now_playing, state.reach); }

}  // namespace lorvey
