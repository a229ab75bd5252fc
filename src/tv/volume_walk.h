#pragma once
// The walk that sets the TV's volume to a level: ECP has no volume to set,
// only VolumeUp and VolumeDown to press, so the walk reads the volume and
// presses the difference.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace lorvey {

// What a walk on its way hears of the levels asked for its TV since it
// began: nothing new; a newer level to head for, from where its presses
// left the TV; or that it ends where it is, since commands asked for
// before the newer level come first (that level walks on its own after
// them).
struct NewerLevel {
  enum class Kind : std::uint8_t { none, head_for, end_here };
  Kind kind = Kind::none;
  std::uint32_t level = 0;  // with head_for
};
using NewerLevels = std::function<NewerLevel()>;

// Steps the TV's volume to `level` by counted VolumeUp/VolumeDown presses,
// pauses 0.6 s, reads the volume again and corrects once. Before each press
// and after the pause it asks `newer`: given a level, it waits until the
// levels rest (0.1 s without a newer one) and goes on toward the last as a
// walk of its own; told to end, it returns at once, a success.
Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock = *system_clock(),
                              const NewerLevels& newer = {});

}  // namespace lorvey
