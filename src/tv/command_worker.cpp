#include "tv/command_worker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "base/detached.h"
#include "tv/command_runner.h"
#include "tv/connect.h"
#include "tv/volume_walk.h"
#include "tv/waiting_commands.h"

namespace lorvey {

CommandThread thread_for(const Command& command) {
  if (std::holds_alternative<cmd::Discover>(command)) return CommandThread::searches;
  if (std::holds_alternative<cmd::SetVolume>(command) || std::holds_alternative<cmd::RunRoutine>(command))
    return CommandThread::volume_and_routines;
  return CommandThread::keys;
}

namespace {

// Adds every command queued on `channel` now, in order, to `waiting`.
template <class Queued>
void take_queued(Receiver<Queued>& channel, WaitingCommands& waiting) {
  for (;;) {
    auto pulled = channel.try_recv();
    if (pulled.status != RecvStatus::value) return;
    waiting.add(std::move(*pulled.value));
  }
}

// The oldest waiting command, once everything queued so far waits: first
// waits for one while none does; none once the channel is closed.
template <class Queued>
std::optional<WaitingCommand> next_command(Receiver<Queued>& channel, WaitingCommands& waiting) {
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

// The TVs whose volume the volume thread has work for that has not ended.
// Handing work on and letting a TV go take the same lock, and a TV is let
// go only once nothing queued for the volume thread changes its volume.
class VolumeWork {
 public:
  void hand(const Sender<WaitingCommand>& volume_thread, WaitingCommand waiting) {
    std::lock_guard lock(mutex_);
    if (const std::string* host = volume_host(waiting.command)) hosts_.insert(*host);
    volume_thread.send(std::move(waiting));
  }

  bool pending(const std::string& host) const {
    std::lock_guard lock(mutex_);
    return hosts_.contains(host);
  }

  // The volume thread ended a command that changed `host`'s volume: the TV
  // is let go unless another one waits, among them those handed on since.
  void ended(const std::string& host, Receiver<WaitingCommand>& channel, WaitingCommands& waiting) {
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

// A volume key for a TV whose volume the volume thread is changing goes
// after that change, so a key asked for after a level comes after it, and
// a level asked for after the key takes its place there; otherwise as
// thread_for says, at once.
CommandThread route(const Command& command, const VolumeWork& volume) {
  const std::string* host = volume_key_host(command);
  if (host && volume.pending(*host)) return CommandThread::volume_and_routines;
  return thread_for(command);
}

// Runs the commands queued on `commands` in turn, each by `run`, and sends
// each answer to those it is for; ends once the channel or the window is
// gone. `run` gives no answer for a command that handed its answer on to
// a waiting one.
template <class Run>
void run_in_turn(Receiver<WaitingCommand>& commands, const CoreHandle& core, const Sender<Event>& events, Run run) {
  WaitingCommands waiting;
  while (auto next = next_command(commands, waiting)) {
    WaitingCommand taken = std::move(*next);
    next.reset();
    std::optional<Event> event = run(std::move(taken.command), taken.answer_to, waiting);
    if (event && !send_answer(core, events, std::move(*event), taken.answer_to)) return;
  }
}

// The walk of the level `command`, which heads for newer levels of its TV
// (waiting_commands.h). None when it ended for the commands asked for
// before a newer level: its answer goes with that level's.
std::optional<Event> walk_to_level(const Command& command, CommandSource& answer_to, Receiver<WaitingCommand>& commands,
                                   WaitingCommands& waiting, Clock& clock) {
  const auto& set = std::get<cmd::SetVolume>(command);
  bool handed_on = false;
  const NewerLevels newer = [&] {
    take_queued(commands, waiting);
    const NewerLevel heard = waiting.take_newer_level(command, answer_to);
    handed_on = heard.kind == NewerLevel::Kind::end_here;
    return heard;
  };
  Event event = event_of(set_volume_level(set.host, set.level, clock, newer));
  if (handed_on) return std::nullopt;
  return event;
}

// Thread body of the volume-and-routines thread: volume walks, routines,
// and the volume keys asked for during a walk. A key that fails here drops
// nothing: each volume key gets its own answer.
void volume_and_routines_thread(Receiver<WaitingCommand> commands, CoreHandle core, Sender<Event> events,
                                std::shared_ptr<VolumeWork> volume) {
  const auto run = [&](Command command, CommandSource& answer_to, WaitingCommands& waiting) {
    std::optional<std::string> volume_tv;
    if (const std::string* host = volume_host(command)) volume_tv = *host;
    std::optional<Event> event;
    if (std::holds_alternative<cmd::SetVolume>(command))
      event = walk_to_level(command, answer_to, commands, waiting, core.shared->clock());
    else
      event = execute_command(core, std::move(command), events);
    if (volume_tv) volume->ended(*volume_tv, commands, waiting);
    return event;
  };
  run_in_turn(commands, core, events, run);
}

// Thread body of the searches thread: searches for TVs, one after another.
void searches_thread(Receiver<WaitingCommand> commands, CoreHandle core, Sender<Event> events) {
  run_in_turn(commands, core, events, [&](Command command, CommandSource&, WaitingCommands&) -> std::optional<Event> {
    return execute_command(core, std::move(command), events);
  });
}

// Thread body of the keys thread: the quick commands in arrival order; the
// other threads' commands are passed on in their turn, so each starts after
// the commands asked for before it here.
void keys_thread(Receiver<Command> commands, const CoreHandle& core, const Sender<Event>& events, VolumeWork& volume,
                 const Sender<WaitingCommand>& volume_tx, const Sender<WaitingCommand>& search_tx) {
  WaitingCommands held;
  while (auto next = next_command(commands, held)) {
    if (const CommandThread thread = route(next->command, volume); thread != CommandThread::keys) {
      if (thread == CommandThread::volume_and_routines)
        volume.hand(volume_tx, std::move(*next));
      else
        search_tx.send(std::move(*next));
      continue;
    }

    std::optional<std::string> key_host;
    if (const auto* key = std::get_if<cmd::Key>(&next->command)) key_host = key->host;
    CommandSource answer_to = std::move(next->answer_to);
    Event event = execute_command(core, std::move(next->command), events);
    next.reset();

    // The TV did not take this key: the keys queued behind it for the same
    // TV would fail the same way, one time-out each, so drop them, their
    // askers told of this failure.
    if (key_host && std::holds_alternative<ev::Status>(event)) {
      take_queued(commands, held);
      held.remove_if(
          [&](const Command& waiting) {
            const auto* key = std::get_if<cmd::Key>(&waiting);
            return key && key->host == *key_host;
          },
          answer_to);
    }

    if (!send_answer(core, events, std::move(event), answer_to)) return;
  }
}

}  // namespace

void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events) {
  const auto volume = std::make_shared<VolumeWork>();
  auto [volume_tx, volume_rx] = make_channel<WaitingCommand>();
  spawn_detached([rx = std::move(volume_rx), core, events, volume]() mutable {
    volume_and_routines_thread(std::move(rx), std::move(core), std::move(events), std::move(volume));
  });
  auto [search_tx, search_rx] = make_channel<WaitingCommand>();
  spawn_detached([rx = std::move(search_rx), core, events]() mutable {
    searches_thread(std::move(rx), std::move(core), std::move(events));
  });
  keys_thread(std::move(commands), core, events, *volume, volume_tx, search_tx);
}

}  // namespace lorvey
