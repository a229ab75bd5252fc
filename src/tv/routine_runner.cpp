/*
 * Turns routine steps into calls on a RoutineSender, one at a time, and stops at the first that
 * fails. The sender hides how the TV is reached, and both kinds of wait go through the clock.
 */
#include "tv/routine_runner.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "ecp/ecp_client.h"
#include "tv/volume_walk.h"

namespace lorvey {

RoutineSender tv_routine_sender(std::string host, Clock& clock,
                                std::function<void(std::uint32_t minutes)> set_sleep_timer) {
  // The order must match the fields of RoutineSender: press and launch have the same type, so a
  // swap would still compile. The clock is held by reference and must outlive the sender.
  return RoutineSender{
      [host](std::string_view key) { return send_keypress(host, key); },
      [host](std::string_view channel_id) { return launch_channel(host, channel_id); },
      [host, &clock](std::uint32_t level) { return set_volume_level(host, level, clock); },
      std::move(set_sleep_timer),
  };
}

Result<void> run_routine(const std::vector<RoutineStep>& steps, const RoutineSender& sender, Clock& clock) {
  for (const auto& step : steps) {
    Result<void> done = std::visit(
        [&](const auto& s) -> Result<void> {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, step::Key>) {
            auto pressed = sender.press(s.key);
            // PowerOn followed by a wait of 5 seconds pauses 3 + 5 = 8 seconds in all.
            if (pressed && s.key == "PowerOn") clock.sleep_for(AFTER_POWER_ON);
            return pressed;
          } else if constexpr (std::is_same_v<S, step::Launch>) {
            return sender.launch(s.id);
          } else if constexpr (std::is_same_v<S, step::Volume>) {
            return sender.set_volume(s.level);
          } else if constexpr (std::is_same_v<S, step::SleepTimer>) {
            sender.set_sleep_timer(s.minutes);
            return {};
          } else {
            static_assert(std::is_same_v<S, step::Wait>);
            clock.sleep_for(std::chrono::seconds(s.seconds));
            return {};
          }
        },
        step);
    if (!done) return done;
  }
  return {};
}

}  // namespace lorvey
