#pragma once
// The one record that the window, the tray and the core's threads share,
// behind one mutex (see SharedCell in core_handle.h), and the small records
// it holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/ui_link.h"
#include "ecp/device_info.h"
#include "platform/bus/firewall_check.h"
#include "share/running_share.h"

namespace lorvey {

// One installed channel of the connected TV, in the TV's order.
struct ChannelInfo {
  std::string id;    // as the TV gives it, not decoded
  std::string name;  // character references decoded
  bool operator==(const ChannelInfo&) const = default;
};

// What the TV's media player reports; "other" covers nothing known, stopped
// and every state the TV names besides these.
enum class PlayState : std::uint8_t { other = 0, playing = 1, paused = 2 };

// What the connected TV plays.
struct NowPlaying {
  std::string app_id;    // empty on the home screen
  std::string app_name;  // "Home" when app_id is empty
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  PlayState state = PlayState::other;
  bool operator==(const NowPlaying&) const = default;
};

// How the connected TV answers the status poller. Any HTTP status is an
// answer; 403 is the answer of a TV that takes only volume from the network.
enum class TvReach : std::uint8_t {
  answers = 0,
  refuses = 1,  // its last poll was refused with 403
  silent = 2,   // two polls in a row got no HTTP reply at all
  errs = 3,     // its last poll was answered with another HTTP error (500, 503...)
};

// What the connected TV's answers have shown so far: the poller's word on
// how it answers, and whether it takes only volume from the network.
struct TvLink {
  TvReach reach = TvReach::answers;
  std::uint16_t error_status = 0;  // the HTTP status while it errs; 0 otherwise
  // Its device-info says Limited, or it refused a command with 403, or a
  // poll while it was limited; ends when its device-info no longer says
  // Limited and nothing refuses.
  bool limited = false;
  // It takes only volume: it is limited, or it refuses what it is asked now.
  bool takes_only_volume() const { return limited || reach == TvReach::refuses; }
  bool operator==(const TvLink&) const = default;
};

// A failure of an action taken from the tray (or the media controls),
// which the tray shows as a desktop notification.
struct TrayNotice {
  std::string title;  // the TV's name, or what failed
  std::string text;   // the sentence
  bool operator==(const TrayNotice&) const = default;
};

struct SleepTimer {
  Clock::time_point deadline;  // on the steady clock
  std::uint32_t minutes = 0;   // the length it was set for
};

// Whether the connected TV lists Roku Media Player (channel "2213").
enum class MediaPlayer : std::uint8_t { no = 0, yes = 1, unknown = 2 };

struct SharedState {
  std::vector<DeviceInfo> tvs;            // found by the last search, plus the connected TV
  std::optional<DeviceInfo> device;       // the connected TV
  std::optional<NowPlaying> now_playing;  // written by the status poller
  // Set by the status poller after each poll (silent only after two in a
  // row without a reply) and by a command the TV refused; afresh at every
  // connection, Limited as its device-info says.
  TvLink link;
  // Commands the connected TV refused, counted over the whole run: a poll
  // that began before one leaves the TV limited.
  std::uint64_t refusals = 0;
  // Polls the TV answered with any HTTP status, counted over the whole run:
  // a notice that the TV could not be reached ends at the next one.
  std::uint64_t answered_polls = 0;
  // Why actions taken from the tray failed, for the tray to tell.
  std::vector<TrayNotice> tray_notices;
  std::optional<std::string> update_version;
  std::optional<SleepTimer> sleep_timer;
  std::optional<AudioState> audio;
  std::shared_ptr<UiLink> ui_context;   // present exactly while a window is open
  std::shared_ptr<RunningShare> share;  // present while a folder is shared
  std::shared_ptr<const FirewallAdvice> firewall_advice;
  bool quit = false;
  bool tray_shown = false;  // a desktop host shows the tray icon now (the tray thread's word)
  bool public_network = false;
  MediaPlayer media_player_installed = MediaPlayer::unknown;
  // Counts successful connections, so the poller can tell a new connection
  // to the same TV from the old one.
  std::uint64_t connection_serial = 0;
};

}  // namespace lorvey
