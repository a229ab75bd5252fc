#pragma once
// Whether ImGui is still settling after a frame: a window hidden for its
// first frame, a scroll or a keyboard move that applies in the next frame,
// or anything of what shows (windows' places and sizes, popups, the
// hovered, active and focused items, the pointer's shape) that differs
// from the frame before. The window loop draws another frame while it is,
// so a popup opened by one click or a panel that grew shows without
// waiting for the next input. UI thread.

#include <cstdint>
#include <vector>

namespace lorvey::ui {

class SettleWatch {
 public:
  // After ImGui::Render() of the current context: whether another frame
  // would show something else.
  bool unsettled();

 private:
  std::vector<std::uint32_t> last_;
};

}  // namespace lorvey::ui
