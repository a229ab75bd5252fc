#pragma once
// The busy spinner (ImGui 1.86 has none): a turning arc that asks for
// frames while it is drawn.

namespace lorvey {

inline constexpr float SPINNER_SIZE = 16.0f;

// A square of `size` at the cursor, probed as "spinner".
void busy_spinner(float size = SPINNER_SIZE);

}  // namespace lorvey
