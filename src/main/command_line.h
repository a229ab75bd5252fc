#pragma once
// The program as a small command-line remote for the TV connected last: one
// key, a volume level, a channel launch or a whole routine, then it ends.
// It talks to the TV directly, starts no thread and takes no bus name, so it
// runs beside an open window without touching it.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace lorvey {

// The key names "--key" accepts, each also the exact name sent to the TV.
inline constexpr std::array<std::string_view, 30> CLI_KEY_NAMES = {
    "Home",       "Back",       "Select",        "Up",       "Down",       "Left",       "Right",       "Play",
    "Rev",        "Fwd",        "InstantReplay", "Info",     "Backspace",  "Enter",      "Search",      "VolumeUp",
    "VolumeDown", "VolumeMute", "PowerToggle",   "PowerOn",  "PowerOff",   "ChannelUp",  "ChannelDown", "InputHDMI1",
    "InputHDMI2", "InputHDMI3", "InputHDMI4",    "InputAV1", "InputTuner", "FindRemote",
};

struct CliKeyAlias {
  std::string_view alias;
  std::string_view key;
};

inline constexpr std::array<CliKeyAlias, 4> CLI_KEY_ALIASES = {{
    {"Mute", "VolumeMute"},
    {"Power", "PowerToggle"},
    {"OK", "Select"},
    {"PlayPause", "Play"},
}};

// The usage text, without the line feed that follows it on standard output.
extern const std::string_view CLI_USAGE;

// The key that "--key NAME" sends: aliases first, then the key names, ASCII
// letters compared without regard to case; nothing when neither matches.
std::optional<std::string_view> resolve_cli_key(std::string_view name);

// The setting "host"; "No TV yet: open Lorvey Remote and connect to one
// first" without one, or why the settings could not be read.
Result<std::string> saved_tv_host();

Result<void> cli_press_key(std::string_view key, std::string_view address);
Result<void> cli_set_volume(std::uint32_t level, std::string_view address, Clock& clock = *system_clock());
Result<void> cli_launch(std::string_view channel_id, std::string_view address);

// Runs the action of `args` (the arguments after the program name; the first
// is not "--hidden") and returns the exit code: 0 when done or after the
// usage, 1 after one "lorvey-remote: " line on `err` (control characters
// in it escaped). Waits go through `clock`, so tests can run routines at
// once.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Clock& clock);

// The same on standard output and error with real waits.
int run_command_line(const std::vector<std::string>& args);

}  // namespace lorvey
