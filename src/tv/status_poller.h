#pragma once
// The status poller: once a second it fires the sleep timer, keeps the tray's
// minutes-left figure fresh and, while a TV is connected, follows its volume
// and what it plays, backing off while the TV does not answer and saying so
// after two polls in a row without a reply. A TV that replies with an HTTP
// error answers, but cannot say what plays; one that replies 403 takes only
// volume (Limited mode) until its device-info no longer says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/clock.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// The pause before the next poll, chosen when a poll runs: 1 s (window
// open) or 5 s (closed) while the TV answers, else 2^min(fails, 5) s capped
// at 10 s or 60 s, never below the first figure.
Clock::duration poll_interval(std::uint32_t fails, bool window_open);

// What the TV plays, read from its /query/active-app reply and, for an app
// other than the home screen, its /query/media-player reply (nothing when
// that query failed). A live stream gets no duration.
NowPlaying parse_active_app(std::string_view xml);
void apply_media_player(NowPlaying& playing, const std::optional<std::string>& xml);

class StatusPoller {
 public:
  StatusPoller(CoreHandle core, Sender<Event> events);

  // One turn of the loop: a 1 s sleep, then the sleep timer, the minutes
  // left, and a poll of the connected TV when one is due.
  void turn();

  std::uint32_t fails() const { return fails_; }

 private:
  struct Polled {
    std::string host;
    NowPlaying playing;
  };

  void fire_sleep_timer();
  void poll(const DeviceInfo& tv);
  // Changes how the TV at `host` answers (SharedState::link), if it is
  // still this poller's connection, and tells the tray and an open window.
  void mark_link(const std::string& host, const TvLink& link);
  // Whether the TV at `host` is known to be limited now.
  bool was_limited(const std::string& host);
  // Whether a TV that was limited still is: its device-info is asked again.
  bool still_limited(const std::string& host);
  // One more poll the TV answered (SharedState::answered_polls).
  void count_answer(const std::string& host);

  CoreHandle core_;
  Sender<Event> events_;
  Clock& clock_;
  std::uint32_t fails_ = 0;
  Clock::time_point next_due_;
  std::optional<Polled> previous_;
  std::optional<std::uint64_t> minutes_seen_;
  std::uint64_t connection_seen_ = 0;
  std::uint64_t refusals_seen_ = 0;  // SharedState::refusals as the poll began
};

// Thread body, started once at program start; never returns.
[[noreturn]] void status_poller(CoreHandle core, Sender<Event> events);

}  // namespace lorvey
