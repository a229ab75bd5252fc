#include "tv/waiting_commands.h"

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

}  // namespace

bool supersedes(const Command& newer, const Command& older) {
  const Setting setting = setting_of(newer);
  if (setting == Setting::none || setting != setting_of(older)) return false;
  // The program has one connection and one list of TVs; the rest is the TV's own.
  if (setting == Setting::connection || setting == Setting::search) return true;
  return command_source(newer).host == command_source(older).host;
}

}  // namespace lorvey
