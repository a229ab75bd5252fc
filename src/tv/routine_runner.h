#pragma once
// One routine run, for the program's volume-and-routines thread and for
// the command line alike: the steps in order, the first failure ending the
// run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "settings/routines.h"

namespace lorvey {

// What a run waits after a "PowerOn" the TV took, so the TV is awake for
// the next step.
inline constexpr std::chrono::seconds AFTER_POWER_ON{3};

// How a run's steps reach the TV.
struct RoutineSender {
  std::function<Result<void>(std::string_view key)> press;
  std::function<Result<void>(std::string_view channel_id)> launch;
  std::function<Result<void>(std::uint32_t level)> set_volume;
  std::function<void(std::uint32_t minutes)> set_sleep_timer;
};

// Keys, launches and volume walks by ECP to the TV at `host` (the walk's
// pause through `clock`); the sleep timer step goes to `set_sleep_timer`.
RoutineSender tv_routine_sender(std::string host, Clock& clock,
                                std::function<void(std::uint32_t minutes)> set_sleep_timer);

// Runs `steps` through `sender`; the first step that fails ends the run and
// is its result. The waits (a wait step's, the one after PowerOn) go
// through `clock`.
Result<void> run_routine(const std::vector<RoutineStep>& steps, const RoutineSender& sender, Clock& clock);

}  // namespace lorvey
