#pragma once
// The walk that sets the TV's volume to a level: ECP has no volume to set,
// only VolumeUp and VolumeDown to press, so the walk reads the volume and
// presses the difference.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace lorvey {

// A newer level asked for the TV while a walk is on its way, taken once.
using NewerLevel = std::function<std::optional<std::uint32_t>()>;

// Steps the TV's volume to `level` by counted VolumeUp/VolumeDown presses,
// pauses 0.6 s, reads the volume again and corrects once. Before each press
// and after the pause it asks `newer`: once that gives a level, it waits
// until the levels rest (0.1 s without a newer one) and goes on toward the
// last from where its presses left the TV, as a walk of its own.
Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock = *system_clock(),
                              const NewerLevel& newer = {});

}  // namespace lorvey
