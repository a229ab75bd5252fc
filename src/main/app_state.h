#pragma once
// The window's whole state. One AppState lives for the whole run (program
// start builds it, every opening of the window draws from it), so the remote
// keeps its TV list, texts and channels while it sits in the tray. Only the
// main thread touches it; workers reach it through SharedState and the event
// channel, which poll_core_events copies in at the start of every frame.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "tv/command.h"
#include "tv/core_handle.h"
#include "tv/shared_state.h"
#include "base/text.h"
#include "ecp/device_info.h"
#include "settings/routines.h"
#include "share/folder_choice.h"
#include "youtube/youtube_message.h"

namespace lorvey {

// A volume set with the slider, shown until the TV reports it.
struct PendingVolume {
  std::uint32_t level = 0;
  double until = 0;  // seconds of the GUI input clock
};

// The TV that "Wake the TV I used last" wakes.
struct WakeTarget {
  std::string host;
  MacAddress mac{};
  bool operator==(const WakeTarget&) const = default;
};

enum class KeyPhase : std::uint8_t { armed = 0, repeating = 1, idle = 2 };

// Hold-to-repeat state of the remote keys; one for the whole window.
struct KeyRepeat {
  std::string_view key;  // static text: the ECP key being held
  double next_at = 0;    // seconds of the GUI input clock
  KeyPhase phase = KeyPhase::idle;
};

// Image bytes by channel id or video id, exactly as received.
using ImageBytesMap = std::map<std::string, std::shared_ptr<const Bytes>, std::less<>>;

// The channel grid's order, kept between frames: filtering lower-cases
// every name, so it is made again only when the channels, the filter or
// the favourites differ from what it was made of.
struct ChannelOrder {
  std::vector<ChannelInfo> channels;
  std::string filter;
  std::vector<std::string> favorite_ids;
  std::vector<std::size_t> shown;  // indexes into `channels`, in display order
  std::vector<bool> pinned;        // by place in `shown`
  bool made = false;
};

struct AppState {
  std::optional<PendingVolume> pending_volume;
  CoreHandle core;
  Receiver<Event> events;
  Sender<YoutubeMessage> youtube_tx;
  Receiver<YoutubeMessage> youtube_rx;
  std::optional<Receiver<FolderChoice>> folder_choice_rx;
  std::string window_title;
  std::string ip_text;
  std::vector<DeviceInfo> tvs;
  std::vector<ChannelInfo> channels;
  std::string type_text;
  std::string youtube_input;
  std::string status_text;
  std::string channel_filter;
  std::vector<std::string> favorite_ids;
  std::vector<Routine> routines;
  // Set while the routines file is there but could not be read: nothing
  // is written over it and the editor stays shut.
  std::optional<ReadFailure> routines_unreadable;
  std::string live_sent_text;
  std::vector<VideoResult> youtube_results;
  std::optional<DeviceInfo> current_tv;
  std::optional<NowPlaying> now_playing;
  std::optional<WakeTarget> wake_target;
  std::optional<std::string> youtube_query;
  std::optional<std::string> youtube_error;
  std::optional<float> fitted_scale;
  std::optional<AudioState> audio;
  KeyRepeat held_key;
  ImageBytesMap channel_icons;
  ChannelOrder channel_order;
  ImageBytesMap youtube_thumbnails;
  std::optional<std::string_view> last_key;  // static text of SHORTCUT_KEYS
  double last_key_at = 0;                    // meaningful only with last_key
  std::uint64_t youtube_generation = 0;
  bool ip_entry_open = false;
  bool notice_shown = false;
  bool busy = false;
  bool updates_on = true;
  bool run_at_login = false;
  bool routines_editing = false;
  bool mini = false;
  bool size_applied = false;
  bool mini_request = false;
  bool wide = false;
  bool live_typing = false;
  bool share_help_open = false;
  bool youtube_help_open = false;
  bool youtube_searching = false;
  bool help_open = false;
  bool settings_open = false;
};

// The single-thread cell that holds the one AppState across window openings.
using AppCell = std::shared_ptr<AppState>;

// The start values that program start reads from the settings.
struct AppStart {
  std::string host;                   // "host"; empty when missing
  std::vector<std::string> favorite_ids;
  std::optional<WakeTarget> wake_target;
  bool updates_on = true;
  bool run_at_login = false;
  std::vector<Routine> routines;
  std::optional<ReadFailure> routines_unreadable;
  bool wide = false;
  bool live_typing = false;
};

// Builds the AppState of program start: the core's handle and event
// receiver, a new YouTube channel, and the values read from the settings.
// Sends nothing.
AppState make_app_state(CoreHandle core, Receiver<Event> events, AppStart start);

// Reads the start values now: "host", "favorites", "wake", "updates", the
// run-at-login state, the routines, "wide" and "live", in that order.
AppStart read_app_start();

// One channel id per line, each trimmed, empty lines dropped, order kept.
std::vector<std::string> parse_favorites(std::string_view text);
// "ADDRESS MAC": the address before the first space, the MAC after it;
// nothing without a space or with a MAC that does not parse.
std::optional<WakeTarget> parse_wake_setting(std::string_view text);

}  // namespace lorvey
