#pragma once
// The round direction pad: four arrow wedges around an "OK" disc, one
// widget whose hit test picks the key under the pointer.

#include <optional>
#include <string_view>

#include <imgui.h>

namespace lorvey {

// The key at pointer position p of a pad centred at c with outer radius R
// (the "OK" disc has radius 0.4·R); none beyond R, so the square's corners
// are dead. On a diagonal (|dx| = |dy|) the vertical key wins.
std::optional<std::string_view> dpad_key_at(ImVec2 p, ImVec2 c, float outer_radius);

struct DpadKeys {
  std::optional<std::string_view> clicked;  // completed click this frame
  std::optional<std::string_view> held;     // pointer held down on this key
};

// Draws the pad in a side × side square at the cursor. `flash` shows that
// key pressed (a key just sent from the keyboard). Key names are static
// text. Probed as "dpad", and each key's area as "dpad Up", "dpad Select"...
DpadKeys draw_dpad(float side, std::optional<std::string_view> flash);

}  // namespace lorvey
