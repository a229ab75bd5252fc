#pragma once
// The commands a command thread has taken off its channel and not started
// yet, oldest first, each with whom its answer goes to. A newer command
// takes the place of the waiting ones it makes pointless, and its answer
// goes to those who asked for them too:
// - a volume level, of every waiting level, VolumeUp and VolumeDown of its
//   TV, wherever they stand: a level is absolute, so the steps asked for
//   before it change nothing it sets. A mute keeps its place: it is a
//   toggle, which no level sets;
// - a launch or a search on the TV, a connect, a search for TVs or a wake,
//   of the newest waiting command only, when that is one of its kind: the
//   keys between two launches are meant for the screen the first one
//   opens.
// So a burst of levels (a scroll over the desktop's volume, a slider
// clicked again and again, with volume keys between), launches, connects,
// searches or wakes waits as one command; every other command keeps its
// place and order. A walk on its way is superseded too: it heads for a
// newer level of its TV that is next in turn; with other commands before
// that level, it ends where it is and they come first. So a mute between
// two levels is pressed in its place, and the walk after it unmutes the
// TV, as any volume press does.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

#include "tv/command.h"
#include "tv/volume_walk.h"

namespace lorvey {

// Whether `newer` makes `older`, asked for before it, pointless: a volume
// level after a level or a VolumeUp or VolumeDown, a launch or a search on
// the TV after another of them, for the same TV; a connect after a connect
// and a search for TVs after a search, whatever TV; a wake after a wake of
// the same TV. Other keys, typed text and routines never are: each one
// counts.
bool supersedes(const Command& newer, const Command& older);

// Whether `newer` takes the place of what it supersedes wherever that
// stands among the waiting commands, not just before it: a volume level.
bool supersedes_anywhere(const Command& newer);

// A command that waits its turn, and those who asked for it and for the
// commands whose place it took.
struct WaitingCommand {
  Command command;
  CommandSource answer_to;
};
inline WaitingCommand waiting_command(Command command) {
  CommandSource source = command_source(command);
  return WaitingCommand{std::move(command), std::move(source)};
}

class WaitingCommands {
 public:
  void add(WaitingCommand waiting);
  void add(Command command) { add(waiting_command(std::move(command))); }

  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

  WaitingCommand take_front() {
    WaitingCommand front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }

  // What a waiting newer level of its TV makes of `running`, a level whose
  // walk is on its way, with `answer_to` those the walk answers. When that
  // level is next in turn, it is taken and the walk heads for it,
  // answering those who asked for it too. Otherwise the commands before it
  // come first: the walk ends where it is, and its answer goes with that
  // level's.
  NewerLevel take_newer_level(const Command& running, CommandSource& answer_to);

  template <class Pred>
  bool any_of(Pred pred) const {
    return std::ranges::any_of(queue_, [&](const WaitingCommand& w) { return pred(w.command); });
  }

  // Drops the commands `pred` picks; those who asked for them join `answer_to`.
  template <class Pred>
  void remove_if(Pred pred, CommandSource& answer_to) {
    std::erase_if(queue_, [&](const WaitingCommand& w) {
      if (!pred(w.command)) return false;
      answer_to.join(w.answer_to);
      return true;
    });
  }

 private:
  std::deque<WaitingCommand> queue_;
};

}  // namespace lorvey
