#pragma once
// The window's whole state. One AppState lives for the whole run (program
// start builds it, every opening of the window draws from it), so the remote
// keeps its TV list, texts and channels while it sits in the tray. Only the
// main thread touches it; workers reach it through SharedState and the event
// channel, which poll_core_events copies in at the start of every frame.
// It holds one record per panel or concern, so a drawing function can be
// handed just the records it draws.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "base/text.h"
#include "ecp/device_info.h"
#include "settings/routines.h"
#include "tv/command.h"
#include "tv/core_handle.h"
#include "tv/folder_choice.h"
#include "tv/shared_state.h"
#include "tv/tv_view.h"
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

// What the window knows of the TVs and the connection. The connected TV
// and the list of found TVs are the core's (SharedState::device and ::tvs);
// these are the window's copies, taken as the events arrive.
struct ConnectionView {
  std::vector<DeviceInfo> tvs;
  std::optional<DeviceInfo> current_tv;
  std::optional<NowPlaying> now_playing;
  std::optional<WakeTarget> wake_target;
  std::string ip_text;         // the address box of the connect screen
  std::string window_title;    // the title last sent to the window
  TvLink link;                 // how the connected TV answers
  std::uint64_t answered_polls = 0;  // SharedState's count, copied every frame
  bool ip_entry_open = false;
  bool ip_field_focus = false;  // the address field takes the keyboard at its next drawing

  // The connected TV's address; empty while none is connected.
  std::string host() const { return current_tv ? current_tv->host : std::string(); }
  bool is_current(std::string_view tv_host) const { return current_tv && current_tv->host == tv_host; }
  // What the window shows of the TV: every panel reads this, never the
  // fields above one by one.
  TvView view() const { return tv_view(current_tv, now_playing, link); }
};

// What a notice says of the TV's state, so that it ends when the state
// does; a notice with no such cause stays until dismissed or replaced.
struct NoticeCause {
  enum class Kind : std::uint8_t {
    none,
    limited,      // the TV takes only volume: ends when it takes more
    unreachable,  // a command got no answer: ends at the TV's next answer
    erring,       // a command met an HTTP error: ends when the TV, seen erring, answers well again
  };
  Kind kind = Kind::none;
  std::string host;  // the TV it is about
  std::string text;  // the notice it explains: another text in its place has no cause
  std::uint64_t answers_seen = 0;  // the TV's answered polls as it was shown
  // Whether the TV has been seen erring since: an error the TV's polls
  // never showed is the command's own, and stays.
  bool erring_seen = false;
};

// The sentence under the panels: progress, a notice or nothing.
struct StatusLine {
  std::string text;
  bool notice_shown = false;  // a notice stays until something replaces it
  bool busy = false;          // a search or connection is under way
  NoticeCause cause;

  // A failed save's sentence becomes the notice; one that shows already
  // is left as it is.
  void show_unsaved(const Result<void>& saved);
};

struct RemoteState {
  std::optional<PendingVolume> pending_volume;
  std::optional<AudioState> audio;  // copied from the shared state every frame
  KeyRepeat held_key;
  std::optional<std::string_view> last_key;  // static text of SHORTCUT_KEYS
  double last_key_at = 0;                    // meaningful only with last_key
  std::string type_text;
  std::string live_sent_text;
  bool live_typing = false;
  int popups_open = 0;  // popups, menus and combos open as the last frame ended
};

struct ChannelsState {
  std::vector<ChannelInfo> list;
  ImageBytesMap icons;
  std::string filter;
  std::vector<std::string> favorite_ids;
  ChannelOrder order;
};

struct RoutinesState {
  std::vector<Routine> list;
  // Set while the routines file is there but could not be read, or holds
  // more than was read: nothing is written over it and the editor stays shut.
  std::optional<ReadFailure> unreadable;
  RoutinesLeftOut left_out;
  // Why the last change could not be saved; the editor stays open with it.
  std::string unsaved;
  bool editing = false;
};

struct VideoSearchState {
  Sender<YoutubeMessage> tx;
  Receiver<YoutubeMessage> rx;
  std::string input;
  std::optional<std::string> query;
  std::vector<VideoResult> results;
  std::optional<std::string> error;
  ImageBytesMap thumbnails;
  std::uint64_t generation = 0;  // answers of older searches are dropped
  bool searching = false;
};

struct ShareView {
  std::optional<Receiver<FolderChoice>> folder_choice_rx;
};

// The window's size and mode.
struct LayoutState {
  std::optional<float> fitted_scale;
  // The user's height for the bottom panel, once its edge was dragged.
  std::optional<float> footer_height;
  bool mini = false;
  bool mini_request = false;
  bool size_applied = false;
  bool wide = false;
};

struct SettingsPageState {
  bool updates_on = true;
  bool run_at_login = false;
};

// Which page or help box is open.
struct PagesOpen {
  bool help = false;
  bool settings = false;
  bool share_help = false;
  bool youtube_help = false;
};

struct AppState {
  CoreHandle core;
  Receiver<Event> events;
  ConnectionView connection;
  StatusLine status;
  RemoteState remote;
  ChannelsState channels;
  RoutinesState routines;
  VideoSearchState video;
  ShareView share;
  LayoutState layout;
  SettingsPageState settings_page;
  PagesOpen pages;
};

// The single-thread cell that holds the one AppState across window openings.
using AppCell = std::shared_ptr<AppState>;

// The start values that program start reads from the settings.
struct AppStart {
  std::string host;  // "host"; empty when missing
  std::vector<std::string> favorite_ids;
  std::optional<WakeTarget> wake_target;
  bool updates_on = true;
  bool run_at_login = false;
  std::vector<Routine> routines;
  std::optional<ReadFailure> routines_unreadable;
  RoutinesLeftOut routines_left_out;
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
