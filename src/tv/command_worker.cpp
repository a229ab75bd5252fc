#include "tv/command_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/detached.h"
#include "ecp/device_info.h"
#include "ecp/ecp_client.h"
#include "tv/connect.h"
#include "tv/discovery.h"
#include "tv/routine_runner.h"
#include "tv/waiting_commands.h"
#include "tv/wake.h"

namespace lorvey {

namespace {

constexpr auto VOLUME_SETTLE = std::chrono::milliseconds(600);
// While the levels asked for keep changing (a scroll over the desktop's
// volume), a walk waits for them to rest this long before it presses on:
// the TV goes to where they end, not along every level they passed.
constexpr auto VOLUME_REST = std::chrono::milliseconds(100);
constexpr std::uint32_t MAX_PRESSES = 100;

void append_escaped(std::string& out, std::string_view bytes) {
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
}

Event to_event(const Result<void>& result) {
  if (result) return ev::Done{};
  return ev::status_of(result.failure());
}

// A volume walk on its way: the level it heads for, and the volume as last
// read and moved since by every press the TV took.
class VolumeWalk {
 public:
  VolumeWalk(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevel& newer)
      : host_(host), level_(level), clock_(clock), newer_(newer) {}

  Result<void> read() {
    auto audio = query_audio_device(host_);
    if (!audio) return fail(audio.error());
    volume_ = audio->volume;
    return {};
  }

  // Presses the key that moves the volume toward the level, as often as
  // they differ (at most 100). True when it stopped for a newer level.
  Result<bool> press() {
    const bool up = volume_ < level_;
    const std::string_view key = up ? "VolumeUp" : "VolumeDown";
    const std::uint32_t presses = std::min(up ? level_ - volume_ : volume_ - level_, MAX_PRESSES);
    for (std::uint32_t i = 0; i < presses; ++i) {
      if (take_newer()) return true;
      auto pressed = send_keypress(host_, key);
      if (!pressed) return pressed.failure();
      volume_ = up ? volume_ + 1 : volume_ - 1;
    }
    return false;
  }

  void settle() { clock_.sleep_for(VOLUME_SETTLE); }

  bool take_newer() {
    const std::optional<std::uint32_t> level = newer_ ? newer_() : std::nullopt;
    if (level) level_ = *level;
    return level.has_value();
  }

  // Waits until no newer level came for a whole rest.
  void rest() {
    do {
      clock_.sleep_for(VOLUME_REST);
    } while (take_newer());
  }

 private:
  std::string_view host_;
  std::uint32_t level_;
  std::uint32_t volume_ = 0;
  Clock& clock_;
  const NewerLevel& newer_;
};

Event run_key(const CoreHandle& core, const cmd::Key& key, const Sender<Event>& events) {
  auto pressed = send_keypress(key.host, key.key);
  if (pressed) return ev::Done{};

  // A power key to the connected TV that no longer answers at all: it may
  // be asleep, so try to wake it. Any HTTP status to its device query is
  // an awake TV answering.
  std::optional<MacAddress> mac;
  {
    auto state = core.shared->lock();
    if (state->device && state->device->host == key.host) mac = state->device->mac;
  }
  if (mac && (key.key == "PowerOn" || key.key == "PowerToggle")) {
    const auto info = query_device_info(key.host);
    if (!info && info.failure().http_status == 0) return wake_tv(core, key.host, *mac, events);
  }
  return ev::status_of(pressed.failure());
}

Event run_text(const cmd::Text& text) {
  for (const auto& key : text_key_names(text.text)) {
    auto pressed = send_keypress(text.host, key);
    if (!pressed) return ev::status_of(pressed.failure());
  }
  return ev::Done{};
}

Event run_routine_steps(const CoreHandle& core, const cmd::RunRoutine& routine) {
  Clock& clock = core.shared->clock();
  const RoutineSender sender = tv_routine_sender(
      routine.host, clock, [&core](std::uint32_t minutes) { set_sleep_timer(*core.shared, minutes); });
  return to_event(run_routine(routine.steps, sender, clock));
}

}  // namespace

std::vector<std::string> text_key_names(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t i = 0;
  while (i < text.size()) {
    // A character is a lead byte and the continuation bytes after it (at
    // most three); a stray continuation byte stands alone.
    std::size_t end = i + 1;
    while (end < text.size() && end - i < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    std::string key = "Lit_";
    append_escaped(key, text.substr(i, end - i));
    keys.push_back(std::move(key));
    i = end;
  }
  return keys;
}

std::string search_path(std::string_view keyword) {
  std::string path = "/search/browse?keyword=";
  append_escaped(path, keyword);
  return path;
}

Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock, const NewerLevel& newer) {
  VolumeWalk walk(host, level, clock, newer);
  if (auto read = walk.read(); !read) return read;
  // Each round presses toward the level, pauses, reads and corrects once. A
  // newer level met on the way ends the round; the next one starts once the
  // levels rest, from where the presses left the TV.
  for (;; walk.rest()) {
    auto stopped = walk.press();
    if (!stopped) return stopped.failure();
    if (*stopped) continue;
    walk.settle();
    if (walk.take_newer()) continue;
    if (auto read = walk.read(); !read) return read;
    stopped = walk.press();
    if (!stopped) return stopped.failure();
    if (!*stopped) return {};
  }
}

CommandThread thread_for(const Command& command) {
  if (std::holds_alternative<cmd::Discover>(command)) return CommandThread::search;
  if (std::holds_alternative<cmd::SetVolume>(command) || std::holds_alternative<cmd::RunRoutine>(command))
    return CommandThread::second;
  return CommandThread::first;
}

Event execute_command(const CoreHandle& core, Command command, const Sender<Event>& events) {
  return std::visit(
      [&](auto& c) -> Event {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Discover>) {
          return discover_tvs(core);
        } else if constexpr (std::is_same_v<C, cmd::Connect>) {
          return connect_tv(core, c.host);
        } else if constexpr (std::is_same_v<C, cmd::Key>) {
          return run_key(core, c, events);
        } else if constexpr (std::is_same_v<C, cmd::Text>) {
          return run_text(c);
        } else if constexpr (std::is_same_v<C, cmd::Launch>) {
          return to_event(launch_channel(c.host, c.app_id));
        } else if constexpr (std::is_same_v<C, cmd::LaunchContent>) {
          auto sent =
              ecp_request(c.host, "POST", fmt::format("/launch/{}?contentId={}&mediaType=movie", "837", c.video_id));
          if (!sent) return ev::status_of(sent.failure());
          return ev::Done{};
        } else if constexpr (std::is_same_v<C, cmd::SearchOnTv>) {
          auto sent = ecp_request(c.host, "POST", search_path(c.keyword));
          if (!sent) return ev::status_of(sent.failure());
          return ev::Done{};
        } else if constexpr (std::is_same_v<C, cmd::Wake>) {
          return wake_tv(core, c.host, c.mac, events);
        } else if constexpr (std::is_same_v<C, cmd::SetVolume>) {
          return to_event(set_volume_level(c.host, c.level, core.shared->clock()));
        } else {
          static_assert(std::is_same_v<C, cmd::RunRoutine>);
          return run_routine_steps(core, c);
        }
      },
      command);
}

namespace {

// Adds every command queued on `channel` now, in order, to `waiting`.
void take_queued(Receiver<Command>& channel, WaitingCommands& waiting) {
  for (;;) {
    auto pulled = channel.try_recv();
    if (pulled.status != RecvStatus::value) return;
    waiting.add(std::move(*pulled.value));
  }
}

// The oldest waiting command, once everything queued so far waits: first
// waits for one while none does; none once the channel is closed.
std::optional<Command> next_command(Receiver<Command>& channel, WaitingCommands& waiting) {
  if (waiting.empty()) {
    auto next = channel.recv();
    if (!next) return std::nullopt;
    waiting.add(std::move(*next));
  }
  take_queued(channel, waiting);
  return waiting.take_front();
}

// The TV of a volume key: each press is a step, and any of them, a mute
// too, is undone by a walk's later presses (a press unmutes) and its
// correction.
const std::string* volume_key_host(const Command& command) {
  const auto* key = std::get_if<cmd::Key>(&command);
  if (!key || (key->key != "VolumeUp" && key->key != "VolumeDown" && key->key != "VolumeMute")) return nullptr;
  return &key->host;
}

// The TV whose volume `command` changes: a volume set, a routine with a
// volume step, a volume key.
const std::string* volume_host(const Command& command) {
  if (const auto* set = std::get_if<cmd::SetVolume>(&command)) return &set->host;
  if (const auto* routine = std::get_if<cmd::RunRoutine>(&command)) {
    const auto is_volume = [](const RoutineStep& step) { return std::holds_alternative<step::Volume>(step); };
    return std::ranges::any_of(routine->steps, is_volume) ? &routine->host : nullptr;
  }
  return volume_key_host(command);
}

// The TVs whose volume the second thread has work for that has not ended.
// Handing work on and letting a TV go take the same lock, and a TV is let
// go only once nothing queued for the second thread changes its volume.
class VolumeWork {
 public:
  void hand(const Sender<Command>& second, Command command) {
    std::lock_guard lock(mutex_);
    if (const std::string* host = volume_host(command)) hosts_.insert(*host);
    second.send(std::move(command));
  }

  bool pending(const std::string& host) const {
    std::lock_guard lock(mutex_);
    return hosts_.contains(host);
  }

  // The second thread ended a command that changed `host`'s volume: the TV
  // is let go unless another one waits, among them those handed on since.
  void ended(const std::string& host, Receiver<Command>& channel, WaitingCommands& waiting) {
    std::lock_guard lock(mutex_);
    take_queued(channel, waiting);
    const auto same = [&host](const Command& command) {
      const std::string* other = volume_host(command);
      return other && *other == host;
    };
    if (!waiting.any_of(same)) hosts_.erase(host);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> hosts_;
};

// A volume key for a TV whose volume the second thread is changing goes
// after that change, so a key asked for after a level comes after it;
// otherwise as thread_for says, at once.
CommandThread route(const Command& command, const VolumeWork& volume) {
  const std::string* host = volume_key_host(command);
  if (host && volume.pending(*host)) return CommandThread::second;
  return thread_for(command);
}

// Thread body of the second and the third command thread. A volume walk
// there heads for a newer level of the same TV queued straight behind it.
// A key that fails here drops nothing: only volume keys asked for during a
// walk come here, and each one gets its own answer.
void secondary_worker(Receiver<Command> commands, CoreHandle core, Sender<Event> events,
                      std::shared_ptr<VolumeWork> volume) {
  WaitingCommands waiting;
  while (auto next = next_command(commands, waiting)) {
    Command command = std::move(*next);
    next.reset();
    CommandSource source = command_source(command);
    std::optional<std::string> volume_tv;
    if (const std::string* host = volume_host(command)) volume_tv = *host;
    Event event;
    if (const auto* set = std::get_if<cmd::SetVolume>(&command)) {
      // A newer level for the TV queued straight behind this one takes over
      // the walk, and its answer.
      const NewerLevel newer = [&]() -> std::optional<std::uint32_t> {
        take_queued(commands, waiting);
        auto taken = waiting.take_superseding(command);
        if (!taken) return std::nullopt;
        source = command_source(*taken);
        return std::get<cmd::SetVolume>(*taken).level;
      };
      event = to_event(set_volume_level(set->host, set->level, core.shared->clock(), newer));
    } else {
      event = execute_command(core, std::move(command), events);
    }
    if (volume_tv) volume->ended(*volume_tv, commands, waiting);
    if (!send_answer(core, events, std::move(event), source)) return;
  }
}

Sender<Command> start_secondary(const CoreHandle& core, const Sender<Event>& events,
                                const std::shared_ptr<VolumeWork>& volume) {
  auto [tx, rx] = make_channel<Command>();
  spawn_detached([rx = std::move(rx), core, events, volume]() mutable {
    secondary_worker(std::move(rx), std::move(core), std::move(events), std::move(volume));
  });
  return std::move(tx);
}

}  // namespace

void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events) {
  const auto volume = std::make_shared<VolumeWork>();
  const Sender<Command> second_tx = start_secondary(core, events, volume);
  const Sender<Command> search_tx = start_secondary(core, events, volume);

  // The other threads' commands are passed on in their turn, so each
  // starts after the commands asked for before it here.
  WaitingCommands held;
  while (auto next = next_command(commands, held)) {
    if (const CommandThread thread = route(*next, *volume); thread != CommandThread::first) {
      if (thread == CommandThread::second)
        volume->hand(second_tx, std::move(*next));
      else
        search_tx.send(std::move(*next));
      continue;
    }

    std::optional<std::string> key_host;
    if (const auto* key = std::get_if<cmd::Key>(&*next)) key_host = key->host;
    const CommandSource source = command_source(*next);
    Event event = execute_command(core, std::move(*next), events);
    next.reset();

    // The TV did not take this key: the keys queued behind it for the same
    // TV would fail the same way, one time-out each, so drop them.
    if (key_host && std::holds_alternative<ev::Status>(event)) {
      take_queued(commands, held);
      held.remove_if([&](const Command& waiting) {
        const auto* key = std::get_if<cmd::Key>(&waiting);
        return key && key->host == *key_host;
      });
    }

    if (!send_answer(core, events, std::move(event), source)) break;
  }
}

}  // namespace lorvey
