#pragma once
// The type-to-TV row: a text field, Send and Search. Live typing turns
// every change of the field into Backspaces and typed text on the TV.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvey {

struct AppState;

// What live typing sends to get the TV from `sent` to `now`: Backspaces for
// the characters (code points) of `sent` after the common start, then the
// rest of `now` as text.
struct LiveDiff {
  std::size_t backspaces = 0;
  std::string added;
};
LiveDiff live_diff(std::string_view sent, std::string_view now);

// The row, drawn into the current horizontal space of the tools panel.
void draw_type_box(AppState& app);

}  // namespace lorvey
