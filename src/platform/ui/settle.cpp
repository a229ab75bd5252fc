/*
 * Decides after a frame whether ImGui needs another, by two tests: the numbers of what shows are
 * compared with those kept from the previous call, and ImGui's own state is searched for work it
 * has put off. The first call compares with an empty list, so it reports a change.
 */
#include "platform/ui/settle.h"

#include <bit>
#include <cfloat>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

namespace lorvey::ui {
namespace {

bool pending(const ImGuiContext& g) {
  if (g.NavMoveSubmitted || g.NavInitRequest || g.NavMoveForwardToNextFrame || g.NavNextActivateId != 0) return true;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    // (Its auto-fit counters are no sign: ImGui leaves them standing on
    // windows that always fit; a size that still changes shows below.)
    if (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0)
      return true;
    // FLT_MAX is ImGui's mark for no scroll waiting on that axis.
    if (w->ScrollTarget.x != FLT_MAX || w->ScrollTarget.y != FLT_MAX) return true;
  }
  return false;
}

// What shows, as numbers (coordinates by their bits).
std::vector<std::uint32_t> shown(const ImGuiContext& g) {
  std::vector<std::uint32_t> out;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    out.push_back(w->ID);
    // Comparing bits keeps the test exact and lets a NaN equal itself; as a float it would differ
    // in every frame.
    for (float v : {w->Pos.x, w->Pos.y, w->SizeFull.x, w->SizeFull.y, w->ContentSize.x, w->ContentSize.y, w->Scroll.x,
                    w->Scroll.y})
      out.push_back(std::bit_cast<std::uint32_t>(v));
  }
  for (const ImGuiPopupData& p : g.OpenPopupStack) out.push_back(p.PopupId);
  out.push_back(g.HoveredId);
  out.push_back(g.ActiveId);
  out.push_back(g.NavId);
  out.push_back(g.HoveredWindow ? g.HoveredWindow->ID : 0);
  out.push_back(g.NavWindow ? g.NavWindow->ID : 0);
  out.push_back(static_cast<std::uint32_t>(g.MouseCursor));
  out.push_back(g.IO.WantTextInput ? 1 : 0);
  return out;
}

}  // namespace

bool SettleWatch::unsettled() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  std::vector<std::uint32_t> now = shown(g);
  const bool changed = now != last_;
  // Stored whatever the result, so the next call compares with this frame.
  last_ = std::move(now);
  return changed || pending(g);
}

}  // namespace lorvey::ui
