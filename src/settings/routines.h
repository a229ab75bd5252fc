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

// Reads the routines file's bytes line by line: a line ends at a line feed,
// a carriage return and line feed, or a carriage return alone; a leading
// byte-order mark is dropped, and bytes that are not UTF-8 read as U+FFFD
// within their line. Lines that are no header and no valid step are skipped
// one by one.
std::vector<Routine> parse_routines(std::string_view bytes);

// Writes the routines text; line feeds and carriage returns in names become
// spaces.
std::string format_routines(const std::vector<Routine>& routines);

// The routines of the setting "routines" in file order, or why the file
// could not be read (then no routines).
struct RoutinesRead {
  std::vector<Routine> routines;
  std::optional<ReadFailure> failure;
};
RoutinesRead read_routines();

// The same without the reason: empty when missing or unreadable.
std::vector<Routine> load_routines();

// Writes the routines unless the file is there but cannot be read (the
// user's routines would be lost); then it writes nothing and says why.
std::optional<ReadFailure> save_routines(const std::vector<Routine>& routines);

}  // namespace lorvey
