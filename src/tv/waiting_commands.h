#pragma once
// The commands a command thread has taken off its channel and not started
// yet, oldest first. A newer command that makes the newest waiting one
// pointless takes its place, so a burst of volume levels (a scroll over the
// desktop's volume, a slider dragged again and again), launches, connects,
// searches for TVs or wakes waits as one command; every other command keeps
// its place and order.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "tv/command.h"

namespace lorvey {

// Whether `newer` makes `older`, asked for just before it, pointless: a
// volume level after a volume level, a launch or a search on the TV after
// another of them, for the same TV; a connect after a connect and a search
// for TVs after a search, whatever TV; a wake after a wake of the same TV.
// Keys, typed text and routines never are: each one counts.
bool supersedes(const Command& newer, const Command& older);

class WaitingCommands {
 public:
  void add(Command command) {
    if (!queue_.empty() && supersedes(command, queue_.back()))
      queue_.back() = std::move(command);
    else
      queue_.push_back(std::move(command));
  }

  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

  Command take_front() {
    Command front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }

  // The next command, taken, when it supersedes `running`: the command
  // already on its way may head for it instead.
  std::optional<Command> take_superseding(const Command& running) {
    if (queue_.empty() || !supersedes(queue_.front(), running)) return std::nullopt;
    return take_front();
  }

  template <class Pred>
  bool any_of(Pred pred) const {
    return std::ranges::any_of(queue_, pred);
  }

  template <class Pred>
  void remove_if(Pred pred) {
    std::erase_if(queue_, pred);
  }

 private:
  std::deque<Command> queue_;
};

}  // namespace lorvey
