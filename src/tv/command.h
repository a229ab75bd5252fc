#pragma once
// What holders of a CoreHandle ask of the core (Command) and what the core
// answers to the window (Event).

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "ecp/device_info.h"
#include "settings/routines.h"
#include "tv/shared_state.h"

namespace lorvey {

namespace cmd {
struct Discover {};
struct Connect {
  std::string host;
  bool from_tray = false;  // its failure is the tray's to tell
};
struct Key {
  std::string key;  // an ECP key name
  std::string host;
  bool from_tray = false;
};
struct Text {
  std::string host;
  std::string text;
};
struct Launch {
  std::string host;
  std::string app_id;
  bool from_tray = false;
};
struct LaunchContent {
  std::string host;
  std::string video_id;
};
struct SearchOnTv {
  std::string host;
  std::string keyword;
};
struct Wake {
  MacAddress mac;
  std::string host;
};
struct SetVolume {
  std::uint32_t level = 0;  // 0 to 100
  std::string host;
  bool from_tray = false;
};
struct RunRoutine {
  std::string host;
  std::vector<RoutineStep> steps;
  bool from_tray = false;
};
}  // namespace cmd

// The variant index is the command's tag (Discover 0 ... RunRoutine 9).
using Command = std::variant<cmd::Discover, cmd::Connect, cmd::Key, cmd::Text, cmd::Launch, cmd::LaunchContent,
                             cmd::SearchOnTv, cmd::Wake, cmd::SetVolume, cmd::RunRoutine>;

namespace ev {
struct Tvs {
  std::vector<DeviceInfo> tvs;
};
struct Connected {
  DeviceInfo device;
  std::vector<ChannelInfo> channels;
  std::string unsaved = {};  // why the TV could not be remembered; empty when it was
};
struct Icon {
  std::string host;
  std::string app_id;
  std::shared_ptr<const Bytes> bytes;  // the image exactly as the TV sent it
};
struct NowPlaying {
  std::string host;
  std::string app_id;
  std::string app_name;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  PlayState state = PlayState::other;
};
// How the connected TV answers changed: it stopped answering, refuses,
// errs, takes only volume, or answers again.
struct Answering {
  std::string host;
  TvLink link;
};
// A command failed: the sentence, and what it says of the TV.
struct Status {
  std::string text;
  std::uint16_t http_status = 0;  // as Error::http_status: 0, no HTTP reply came
  std::string host = {};          // the TV the command went to; empty for none
  bool from_tray = false;         // the tray tells it, not the window
};
struct Waking {};
struct Done {};
// The Status of a failure.
inline Status status_of(const Error& error) { return Status{error.text, error.http_status}; }
}  // namespace ev

using Event =
    std::variant<ev::Tvs, ev::Connected, ev::Icon, ev::NowPlaying, ev::Status, ev::Waking, ev::Done, ev::Answering>;

// Whom a command's answer concerns: the TV it goes to (empty for Discover)
// and the surfaces that asked for it, each of which tells its failure.
// Several may have, once a command took the place of others.
struct CommandSource {
  std::string host;
  bool from_tray = false;
  bool from_window = true;  // or from no surface, as the program's own commands are

  // The answer goes to those who asked for `other` too.
  void join(const CommandSource& other) {
    from_tray = from_tray || other.from_tray;
    from_window = from_window || other.from_window;
  }
};
inline CommandSource command_source(const Command& command) {
  return std::visit(
      [](const auto& c) {
        CommandSource source;
        if constexpr (requires { c.host; }) source.host = c.host;
        if constexpr (requires { c.from_tray; }) {
          source.from_tray = c.from_tray;
          source.from_window = !c.from_tray;
        }
        return source;
      },
      command);
}

}  // namespace lorvey
