/*
 * Carries out one remote action and turns its outcome into an exit code. run_command_line checks
 * the option's value first, then looks up the saved TV, and sends last, so a mistyped value is
 * reported without the host being read. Failures end in report, which prints one line and gives
 * the 1 to return.
 */
#include "main/command_line.h"

#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "ecp/ecp_client.h"
#include "settings/routines.h"
#include "settings/setting_keys.h"
#include "tv/routine_runner.h"
#include "tv/volume_walk.h"

namespace lorvey {

const std::string_view CLI_USAGE =
    "Lorvey Remote\n"
    "\n"
    "  lorvey-remote                 open the remote\n"
    "  lorvey-remote --hidden        start in the tray\n"
    "  lorvey-remote --key NAME      press a key on the TV connected last\n"
    "  lorvey-remote --volume 0-100  set the TV's volume\n"
    "  lorvey-remote --launch ID     open a channel by its id\n"
    "  lorvey-remote --routine NAME  run one of your routines\n"
    "\n"
    "Keys: Home Back Select Up Down Left Right Play Rev Fwd InstantReplay Info\n"
    "Backspace Enter Search VolumeUp VolumeDown Mute Power PowerOn PowerOff\n"
    "ChannelUp ChannelDown InputHDMI1-4 InputAV1 InputTuner FindRemote";

namespace {

constexpr std::string_view UNKNOWN_COMMAND = "unknown command; see --help";
constexpr std::string_view NO_TV = "No TV yet: open Lorvey Remote and connect to one first";
constexpr std::string_view BAD_VOLUME = "the volume is a number from 0 to 100";
constexpr std::string_view SLEEP_NOTE = "the sleep timer step needs the app; run the routine from its window or tray";

// Only ASCII letters are folded; other bytes must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Accepts ASCII letters, digits, '.' and '_': "tvinput.hdmi1" passes, while "12/3", "a b" and an
// empty id do not.
bool is_channel_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Messages carry texts from the settings and from the TV: no control
// character among them reaches the terminal as such.
void say(std::ostream& err, std::string_view message) {
  // One write, so the line arrives whole.
  err << fmt::format("lorvey-remote: {}\n", terminal_safe(message)) << std::flush;
}

// Returns the exit code so that a caller can print and leave in one statement.
int report(std::ostream& err, std::string_view message) {
  say(err, message);
  return 1;
}

int finish(std::ostream& err, const Result<void>& done) {
  if (!done) return report(err, done.error());
  return 0;
}

}  // namespace

// The view returned points into the constant tables, not into `name`, so it outlives the argument.
// It also has the table's spelling: "volumeup" gives "VolumeUp" and "ok" gives "Select".
std::optional<std::string_view> resolve_cli_key(std::string_view name) {
  for (const auto& alias : CLI_KEY_ALIASES) {
    if (same_letters(alias.alias, name)) return alias.key;
  }
  for (auto key : CLI_KEY_NAMES) {
    if (same_letters(key, name)) return key;
  }
  return std::nullopt;
}

Result<std::string> saved_tv_host() {
  SettingRead host = read_checked(setting::HOST);
  // Checked before the value, so that unreadable settings are not mistaken for having no TV yet.
  if (host.failure) return fail(read_failure_text(*host.failure));
  if (!host.value) return fail(std::string(NO_TV));
  return std::move(*host.value);
}

Result<void> cli_press_key(std::string_view key, std::string_view address) { return send_keypress(address, key); }

Result<void> cli_set_volume(std::uint32_t level, std::string_view address, Clock& clock) {
  return set_volume_level(address, level, clock);
}

Result<void> cli_launch(std::string_view channel_id, std::string_view address) {
  return launch_channel(address, channel_id);
}

// Looks at the first two arguments only; further ones are ignored.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Clock& clock) {
  if (args.empty()) return report(err, UNKNOWN_COMMAND);
  const std::string& option = args[0];
  // Null when the option stands alone; each branch that needs a value tests it before use.
  const std::string* value = args.size() > 1 ? &args[1] : nullptr;

  if (option == "-h" || option == "--help") {
    out << CLI_USAGE << '\n' << std::flush;
    return 0;
  }
  if (option == "--key") {
    if (!value) return report(err, UNKNOWN_COMMAND);
    auto key = resolve_cli_key(*value);
    if (!key) return report(err, fmt::format("unknown key {}; see --help", *value));
    auto host = saved_tv_host();
    if (!host) return report(err, host.error());
    return finish(err, cli_press_key(*key, *host));
  }
  if (option == "--volume") {
    if (!value) return report(err, UNKNOWN_COMMAND);
    auto level = parse_u32_plus(*value);
    // Both ends are allowed: 0 and 100 pass, 101 and text that is no number are refused.
    if (!level || *level > 100) return report(err, BAD_VOLUME);
    auto host = saved_tv_host();
    if (!host) return report(err, host.error());
    return finish(err, cli_set_volume(*level, *host, clock));
  }
  if (option == "--launch") {
    // A missing id and a malformed one get the same message.
    if (!value || !is_channel_id(*value)) return report(err, UNKNOWN_COMMAND);
    auto host = saved_tv_host();
    if (!host) return report(err, host.error());
    return finish(err, cli_launch(*value, *host));
  }
  if (option == "--routine") {
    if (!value) return report(err, UNKNOWN_COMMAND);
    // `chosen` will point into this list, so it has to live until run_routine returns.
    RoutinesRead routines = read_routines();
    if (routines.failure) return report(err, read_failure_text(*routines.failure));
    const Routine* chosen = nullptr;
    for (const auto& routine : routines.routines) {
      // The first match wins: of "Movie" and "movie", the one stored earlier runs, whichever was
      // typed.
      if (same_letters(routine.name, *value)) {
        chosen = &routine;
        break;
      }
    }
    if (!chosen) return report(err, fmt::format("no routine called {}", *value));
    auto host = saved_tv_host();
    if (!host) return report(err, host.error());
    // A sleep timer step only prints the note here, as this callback sets no timer. It holds `err`
    // by reference, which is fine since the sender is gone before this function returns.
    const RoutineSender sender = tv_routine_sender(*host, clock, [&err](std::uint32_t) { say(err, SLEEP_NOTE); });
    return finish(err, run_routine(chosen->steps, sender, clock));
  }
  // Reached by any option not handled above, since each branch returns.
  return report(err, UNKNOWN_COMMAND);
}

int run_command_line(const std::vector<std::string>& args) {
  return run_command_line(args, std::cout, std::cerr, *system_clock());
}

}  // namespace lorvey
