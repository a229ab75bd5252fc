/*
 * Turns routines into text and back, and keeps a stored list that was only partly read from being
 * overwritten. Stored bytes go through parse_routines_counted, which hands step lines to
 * parse_step and counts what the caps keep out; in the other direction format_routines visits each
 * step with StepWriter. save_routines reads the store again before it writes, so it acts on what
 * is there at that moment and not on an earlier load.
 */
#include "settings/routines.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "settings/setting_keys.h"

namespace lorvey {

namespace {

// Matched exactly, case included; a key step with another word is dropped by parse_step.
constexpr std::string_view kKeys[] = {"PowerOn",    "PowerOff",   "InputHDMI1", "InputHDMI2",
                                      "InputHDMI3", "InputHDMI4", "InputAV1",   "InputTuner"};

bool valid_channel_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  });
}

// The maximum is inclusive and nothing is clamped: for volume, 100 passes while 101 gives nothing,
// so the whole step is skipped.
std::optional<std::uint32_t> number_up_to(std::string_view arg, std::uint32_t max) {
  const auto n = parse_u32_plus(trim(arg));
  if (!n || *n > max) return std::nullopt;
  return n;
}

std::optional<RoutineStep> parse_step(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = line.substr(0, space);
  const std::string_view arg = line.substr(space + 1);
  if (word == "key") {
    const std::string_view key = trim(arg);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) return std::nullopt;
    return step::Key{std::string(key)};
  }
  if (word == "launch") {
    // Only the first space splits, so a name may hold spaces: "launch 12 News Live" gives the id
    // "12" and the name "News Live". Without a second space, substr up to npos makes the whole
    // argument the id.
    const std::size_t gap = arg.find(' ');
    const std::string_view id = arg.substr(0, gap);
    if (!valid_channel_id(id)) return std::nullopt;
    const std::string_view name = gap == std::string_view::npos ? "" : trim(arg.substr(gap + 1));
    return step::Launch{std::string(id), std::string(name)};
  }
  if (word == "volume") {
    if (const auto n = number_up_to(arg, 100)) return step::Volume{*n};
  } else if (word == "sleep") {
    if (const auto n = number_up_to(arg, 1440)) return step::SleepTimer{*n};
  } else if (word == "wait") {
    if (const auto n = number_up_to(arg, 60)) return step::Wait{*n};
  }
  return std::nullopt;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Holds a reference to the caller's string and appends to it. std::visit needs an overload for
// every alternative of RoutineStep, so a new step type does not compile until it has one here.
struct StepWriter {
  std::string& out;
  // Ids and key names come from the TV or the editor: a line feed in one
  // must not start a step line of its own.
  void operator()(const step::Key& s) const { out += fmt::format("key {}\n", one_line(s.key)); }
  void operator()(const step::Launch& s) const {
    // An empty name leaves a space at the end of the line; the parser trims it, so the step reads
    // back with an empty name.
    out += fmt::format("launch {} {}\n", one_line(s.id), one_line(s.name));
  }
  void operator()(const step::Volume& s) const { out += fmt::format("volume {}\n", s.level); }
  void operator()(const step::SleepTimer& s) const { out += fmt::format("sleep {}\n", s.minutes); }
  void operator()(const step::Wait& s) const { out += fmt::format("wait {}\n", s.seconds); }
};

}  // namespace

ParsedRoutines parse_routines_counted(std::string_view bytes) {
  ParsedRoutines parsed;
  std::vector<Routine>& routines = parsed.routines;
  if (bytes.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) bytes.remove_prefix(BYTE_ORDER_MARK.size());
  // Declared outside the loop because line may view it after the block that fills it has ended.
  std::string repaired;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    std::string_view line = bytes.substr(0, end);
    // Without a line end the rest is the last line, and consuming all of it ends the loop.
    std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end != std::string_view::npos && bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
    bytes.remove_prefix(next);
    // A stray byte spoils its own line only, and only where it stands.
    if (!is_valid_utf8(line)) {
      repaired = utf8_lossy(line);
      line = repaired;
    }
    line = trim(line);
    // The size test also keeps front() and back() off an empty line. "[]" passes and starts a
    // routine with an empty name.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      if (routines.size() < ROUTINES_MAX_COUNT && parsed.left_out.routines == 0)
        routines.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      else
        ++parsed.left_out.routines;
      continue;
    }
    // The steps of a routine left out go with it.
    if (routines.empty() || parsed.left_out.routines > 0) continue;
    auto step = parse_step(line);
    if (!step) continue;
    // Checked after parsing, so with 1,000 steps kept a further valid step is counted, but a
    // mistyped line is not.
    if (routines.back().steps.size() < ROUTINE_MAX_STEPS)
      routines.back().steps.push_back(std::move(*step));
    else
      ++parsed.left_out.steps;
  }
  return parsed;
}

std::vector<Routine> parse_routines(std::string_view bytes) { return parse_routines_counted(bytes).routines; }

std::string format_routines(const std::vector<Routine>& routines) {
  std::string out;
  for (const auto& routine : routines) {
    out += '[';
    out += one_line(routine.name);
    out += "]\n";
    for (const auto& s : routine.steps) std::visit(StepWriter{out}, s);
  }
  return out;
}

RoutinesRead read_routines() {
  SettingRead stored = read(setting::ROUTINES);
  if (stored.failure) return RoutinesRead{{}, std::move(stored.failure), {}};
  // Neither a failure nor a value means nothing is stored, which is an empty list and no error.
  if (!stored.value) return {};
  ParsedRoutines parsed = parse_routines_counted(*stored.value);
  return RoutinesRead{std::move(parsed.routines), std::nullopt, parsed.left_out};
}

std::vector<Routine> load_routines() { return read_routines().routines; }

std::string left_out_text(const RoutinesLeftOut& left_out) {
  if (!left_out.any()) return {};
  // When no path can be formed, the bare key stands in for it.
  const std::string path = utf8_lossy(data_path(setting::ROUTINES.key).value_or(setting::ROUTINES.key).string());
  auto more = [](std::size_t n, std::string_view things) {
    return fmt::format("{} more {}{} {} left out", n, things, n == 1 ? "" : "s", n == 1 ? "was" : "were");
  };
  std::string text;
  if (left_out.routines > 0)
    text = fmt::format("Only the first {} routines in {} were read: {}", ROUTINES_MAX_COUNT, path,
                       more(left_out.routines, "routine"));
  if (left_out.steps > 0) {
    // Empty text means no routines part came before. With both, the parts join as "1 more routine
    // was left out, and 2 more steps were left out".
    text += text.empty() ? fmt::format("Routines in {} may have {} steps each: ", path, ROUTINE_MAX_STEPS) : ", and ";
    text += more(left_out.steps, "step");
  }
  return text + ", so editing is off until the file holds fewer.";
}

// The early returns leave written at its default, so callers should ask RoutinesSave::ok(), which
// tests all three members.
RoutinesSave save_routines(const std::vector<Routine>& routines) {
  RoutinesSave save;
  SettingRead now = read(setting::ROUTINES);
  if (now.failure) {
    save.unreadable = std::move(now.failure);
    return save;
  }
  if (now.value) save.left_out = parse_routines_counted(*now.value).left_out;
  if (save.left_out.any()) return save;
  save.written = write(setting::ROUTINES, format_routines(routines));
  return save;
}

}  // namespace lorvey
