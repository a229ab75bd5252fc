#pragma once
// Routines: named lists of steps, stored as the setting "routines" in a
// line-oriented text (a "[name]" header, then one step per line).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "settings/settings.h"

namespace lorvey {

namespace step {
struct Key {
  std::string key;  // one of the eight power and input keys
  bool operator==(const Key&) const = default;
};
struct Launch {
  std::string id;
  std::string name;  // display name, may be empty
  bool operator==(const Launch&) const = default;
};
struct Volume {
  std::uint32_t level = 0;  // 0 to 100
  bool operator==(const Volume&) const = default;
};
struct SleepTimer {
  std::uint32_t minutes = 0;  // 0 to 1440
  bool operator==(const SleepTimer&) const = default;
};
struct Wait {
  std::uint32_t seconds = 0;  // 0 to 60
  bool operator==(const Wait&) const = default;
};
}  // namespace step

using RoutineStep = std::variant<step::Key, step::Launch, step::Volume, step::SleepTimer, step::Wait>;

struct Routine {
  std::string name;
  std::vector<RoutineStep> steps;
  bool operator==(const Routine&) const = default;
};

// Far more than anyone keeps; the reader keeps no more than these.
inline constexpr std::size_t ROUTINES_MAX_COUNT = 10'000;
inline constexpr std::size_t ROUTINE_MAX_STEPS = 1'000;

// What the reader counted but did not keep: routines past the first
// ROUTINES_MAX_COUNT, and steps past the first ROUTINE_MAX_STEPS of a
// routine it kept.
struct RoutinesLeftOut {
  std::size_t routines = 0;
  std::size_t steps = 0;
  bool any() const { return routines > 0 || steps > 0; }
  bool operator==(const RoutinesLeftOut&) const = default;
};

struct ParsedRoutines {
  std::vector<Routine> routines;
  RoutinesLeftOut left_out;
};

// Reads the routines file's bytes line by line: a line ends at a line feed,
// a carriage return and line feed, or a carriage return alone; a leading
// byte-order mark is dropped, and bytes that are not UTF-8 read as U+FFFD
// within their line. Lines that are no header and no valid step are skipped
// one by one. Past the caps lines are only counted.
ParsedRoutines parse_routines_counted(std::string_view bytes);
// The same without the count.
std::vector<Routine> parse_routines(std::string_view bytes);

// Writes the routines text; line feeds and carriage returns in names become
// spaces.
std::string format_routines(const std::vector<Routine>& routines);

// The routines of the setting "routines" in file order, or why the file
// could not be read (then no routines), and what was left out past the caps.
struct RoutinesRead {
  std::vector<Routine> routines;
  std::optional<ReadFailure> failure;
  RoutinesLeftOut left_out;
};
RoutinesRead read_routines();

// The same without the reason: empty when missing or unreadable.
std::vector<Routine> load_routines();

// "Only the first 10000 routines in {path} were read: 12 more were left
// out, …" for what the reader left out; empty when nothing was.
std::string left_out_text(const RoutinesLeftOut& left_out);

// What a save did: nothing when the file there could not be read or holds
// more than the caps (the user's routines would be lost), else the write's
// outcome, whose failure left the old file as it was.
struct RoutinesSave {
  std::optional<ReadFailure> unreadable;
  RoutinesLeftOut left_out;
  Result<void> written;
  bool ok() const { return !unreadable && !left_out.any() && written.ok(); }
};
RoutinesSave save_routines(const std::vector<Routine>& routines);

}  // namespace lorvey
