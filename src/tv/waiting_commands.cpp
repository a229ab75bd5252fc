/*
 * Keeps the queue of commands not yet started short by letting a new one replace waiting ones it
 * makes pointless. Commands are sorted by what they set; supersedes compares two of them, add
 * applies it when a command arrives, and take_newer_level applies it while a volume walk runs.
 * Whoever asked for a replaced command is joined to its successor, so their answer isn't lost.
 */
#include "tv/waiting_commands.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace lorvey {

namespace {

// What a command sets on the TV, or in the program, that a newer one of
// the same kind sets anew.
enum class Setting : std::uint8_t { none, volume, screen, connection, search, wake };

Setting setting_of(const Command& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::SetVolume>) return Setting::volume;
        if constexpr (std::is_same_v<C, cmd::Launch> || std::is_same_v<C, cmd::LaunchContent> ||
                      std::is_same_v<C, cmd::SearchOnTv>)
          return Setting::screen;
        if constexpr (std::is_same_v<C, cmd::Connect>) return Setting::connection;
        if constexpr (std::is_same_v<C, cmd::Discover>) return Setting::search;
        if constexpr (std::is_same_v<C, cmd::Wake>) return Setting::wake;
        return Setting::none;
      },
      command);
}

bool is_volume_step(const Command& command) {
  const auto* key = std::get_if<cmd::Key>(&command);
  return key && (key->key == "VolumeUp" || key->key == "VolumeDown");
}

}  // namespace

bool supersedes(const Command& newer, const Command& older) {
  const Setting setting = setting_of(newer);
  if (setting == Setting::none) return false;
  // A step sorts as Setting::none, so it needs this exception to give way to a level. The reverse
  // doesn't hold: a step never supersedes a level.
  const bool step = setting == Setting::volume && is_volume_step(older);
  if (!step && setting != setting_of(older)) return false;
  // The program has one connection and one list of TVs; the rest is the TV's own.
  if (setting == Setting::connection || setting == Setting::search) return true;
  return command_source(newer).host == command_source(older).host;
}

bool supersedes_anywhere(const Command& newer) { return std::holds_alternative<cmd::SetVolume>(newer); }

void WaitingCommands::add(WaitingCommand waiting) {
  // Joins the askers as a side effect, so it has to run before waiting is moved into the queue.
  const auto replaced = [&](const WaitingCommand& older) {
    if (!supersedes(waiting.command, older.command)) return false;
    waiting.answer_to.join(older.answer_to);
    return true;
  };
  // With VolumeUp, mute and level 20 waiting, level 30 for the same TV leaves mute, then level 30.
  if (supersedes_anywhere(waiting.command)) {
    std::erase_if(queue_, replaced);
  } else if (!queue_.empty() && replaced(queue_.back())) {
    queue_.pop_back();
  }
  queue_.push_back(std::move(waiting));
}

NewerLevel WaitingCommands::take_newer_level(const Command& running, CommandSource& answer_to) {
  const auto newer = std::ranges::find_if(queue_, [&](const WaitingCommand& w) {
    return supersedes_anywhere(w.command) && supersedes(w.command, running);
  });
  if (newer == queue_.end()) return {};
  // The level stays queued and takes over the walk's askers.
  if (newer != queue_.begin()) {
    newer->answer_to.join(answer_to);
    return {NewerLevel::Kind::end_here};
  }
  answer_to.join(newer->answer_to);
  // Read before pop_front, which destroys the element newer points to.
  const std::uint32_t level = std::get<cmd::SetVolume>(newer->command).level;
  queue_.pop_front();
  return {NewerLevel::Kind::head_for, level};
}

}  // namespace lorvey
