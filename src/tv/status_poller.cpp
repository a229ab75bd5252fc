#include "tv/status_poller.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "base/text.h"
#include "ecp/device_info.h"
#include "ecp/ecp_client.h"
#include "net/http_syntax.h"

namespace lorvey {

namespace {

using std::chrono::seconds;

constexpr auto TURN = seconds(1);

// The text after the first `marker` in `text`, up to the next `stop` (or the end).
std::string_view between(std::string_view text, std::string_view marker, std::string_view stop) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find(stop));
}

}  // namespace

Clock::duration poll_interval(std::uint32_t fails, bool window_open) {
  const seconds floor = window_open ? seconds(1) : seconds(5);
  if (fails == 0) return floor;
  const seconds cap = window_open ? seconds(10) : seconds(60);
  const seconds backoff = seconds(1LL << std::min<std::uint32_t>(fails, 5));
  return std::max(std::min(backoff, cap), floor);
}

NowPlaying parse_active_app(std::string_view xml) {
  NowPlaying playing;
  const std::size_t at = xml.find("<app");
  std::string_view app;
  if (at != std::string_view::npos) {
    app = xml.substr(at + 4);
    app = app.substr(0, app.find("<app"));
  }
  // The id is read from the app's own opening tag: on the home screen a
  // screensaver element follows the bare <app> and carries an id of its own.
  playing.app_id = std::string(between(app.substr(0, app.find('>')), "id=\"", "\""));
  if (playing.app_id.empty()) {
    playing.app_name = "Home";
    return playing;
  }
  if (const std::size_t gt = app.find('>'); gt != std::string_view::npos) {
    std::string_view name = app.substr(gt + 1);
    playing.app_name = xml_unescape(name.substr(0, name.find("</app>")));
  }
  return playing;
}

void apply_media_player(NowPlaying& playing, const std::optional<std::string>& xml) {
  playing.state = PlayState::other;
  playing.position_ms = 0;
  playing.duration_ms = 0;
  if (!xml) return;
  const std::size_t at = xml->find("state=\"");
  if (at == std::string::npos) return;
  const std::string_view value = between(*xml, "state=\"", "\"");
  if (value == "play" || value == "buffering")
    playing.state = PlayState::playing;
  else if (value == "pause")
    playing.state = PlayState::paused;
  else
    return;
  playing.position_ms = xml_ms_value(*xml, "position");
  // A live stream's duration is only the window the player holds; it has
  // no end to show progress towards.
  const bool live = trim_xml_space(xml_tag_text(*xml, "is_live").value_or("")) == "true";
  playing.duration_ms = live ? 0 : xml_ms_value(*xml, "duration");
}

StatusPoller::StatusPoller(CoreHandle core, Sender<Event> events)
    : core_(std::move(core)), events_(std::move(events)), clock_(core_.shared->clock()), next_due_(clock_.now()) {}

void StatusPoller::turn() {
  clock_.sleep_for(TURN);
  fire_sleep_timer();

  const auto minutes = sleep_minutes_left(*core_.shared);
  if (minutes != minutes_seen_) raise_tray_menu_stale();
  minutes_seen_ = minutes;

  std::optional<DeviceInfo> tv;
  bool window_open = false;
  std::uint64_t connection = 0;
  {
    auto state = core_.shared->lock();
    if (!state->device) return;
    tv = state->device;
    window_open = state->ui_context != nullptr;
    connection = state->connection_serial;
    refusals_seen_ = state->refusals;
  }

  // A new connection, even to the same TV, starts afresh: its now-playing
  // state was cleared, so the next poll must fill it, and the old TV's
  // failures say nothing about this one.
  const auto now = clock_.now();
  if (connection != connection_seen_) {
    connection_seen_ = connection;
    previous_.reset();
    fails_ = 0;
    next_due_ = now;
  }

  Clock::duration interval;
  if (now >= next_due_)
    interval = poll_interval(fails_, window_open);
  else if (window_open && fails_ == 0)
    interval = TURN;
  else
    return;
  next_due_ = now + interval;
  poll(*tv);
}

void StatusPoller::fire_sleep_timer() {
  bool fired = false;
  {
    auto state = core_.shared->lock();
    if (state->sleep_timer && clock_.now() >= state->sleep_timer->deadline) {
      state->sleep_timer.reset();
      fired = true;
    }
  }
  if (!fired) return;
  press_key(core_, "PowerOff");
  request_repaint(*core_.shared);
}

void StatusPoller::poll(const DeviceInfo& tv) {
  const std::string& host = tv.host;

  if (tv.is_tv) {
    std::optional<AudioState> audio;
    if (auto read = query_audio_device(host)) audio = *read;
    bool stored = false;
    {
      auto state = core_.shared->lock();
      if (state->audio != audio && state->device && state->device->host == host) {
        state->audio = audio;
        stored = true;
      }
    }
    if (stored) request_repaint(*core_.shared);
  }

  auto active = http_exchange(host, "GET", "/query/active-app");
  if (!active && active.failure().http_status == 0) {
    // No HTTP reply at all. One may be a hiccup; two in a row are what the
    // user is told.
    if (fails_ < std::numeric_limits<std::uint32_t>::max()) ++fails_;
    if (fails_ >= 2) mark_link(host, TvLink{TvReach::silent, 0, was_limited(host)});
    return;
  }
  // Any HTTP status is an answer, if not always with what plays: 403 is a
  // TV in Limited mode, another error one that is there but cannot say.
  fails_ = 0;
  count_answer(host);
  TvLink link;
  std::optional<NowPlaying> polled;
  if (!active) {
    const std::uint16_t status = active.failure().http_status;
    link.reach = status == 403 ? TvReach::refuses : TvReach::errs;
    if (link.reach == TvReach::errs) link.error_status = status;
  } else {
    NowPlaying playing = parse_active_app(utf8_lossy(*active));
    if (!playing.app_id.empty()) {
      std::optional<std::string> player;
      auto reply = ecp_request(host, "GET", "/query/media-player");
      if (reply)
        player = std::move(reply.value());
      else if (reply.failure().http_status == 403)
        link.limited = true;  // the app is known, what it plays is not said
      apply_media_player(playing, player);
    }
    polled = std::move(playing);
  }
  link.limited = link.limited || still_limited(host);
  mark_link(host, link);
  if (!polled) return;
  NowPlaying playing = std::move(*polled);

  if (previous_ && previous_->host == host && previous_->playing == playing) return;

  // Only the TV that is still connected may fill the shared state; a reply
  // that comes back after a switch to another TV belongs to nobody.
  bool stored = false;
  {
    auto state = core_.shared->lock();
    if (state->device && state->device->host == host) {
      state->now_playing = playing;
      stored = true;
    }
  }
  if (!stored) return;

  if (!previous_ || previous_->host != host || previous_->playing.app_name != playing.app_name ||
      previous_->playing.state != playing.state)
    raise_tray_menu_stale();

  bool window_open = false;
  {
    auto state = core_.shared->lock();
    window_open = state->ui_context != nullptr;
  }
  if (window_open) {
    if (events_.send(ev::NowPlaying{host, playing.app_id, playing.app_name, playing.position_ms, playing.duration_ms,
                                    playing.state}))
      request_repaint(*core_.shared);
  }
  previous_ = Polled{host, std::move(playing)};
}

void StatusPoller::mark_link(const std::string& host, const TvLink& link) {
  // A command refused while this poll was out has the last word on Limited.
  change_tv_link(*core_.shared, events_, host, connection_seen_, [&](TvLink& now) { now = link; }, refusals_seen_);
}

bool StatusPoller::was_limited(const std::string& host) {
  auto state = core_.shared->lock();
  return state->device && state->device->host == host && state->link.takes_only_volume();
}

bool StatusPoller::still_limited(const std::string& host) {
  if (!was_limited(host)) return false;
  // Its device-info says when Limited mode ends; one that cannot say stays
  // as it was.
  auto info = query_device_info(host);
  return !info || info->limited;
}

void StatusPoller::count_answer(const std::string& host) {
  auto state = core_.shared->lock();
  if (state->device && state->device->host == host) ++state->answered_polls;
}

void status_poller(CoreHandle core, Sender<Event> events) {
  StatusPoller poller(std::move(core), std::move(events));
  for (;;) {
    try {
      poller.turn();
    } catch (...) {
      // A turn that failed (out of memory) changes nothing; the next one tries again.
    }
  }
}

}  // namespace lorvey
