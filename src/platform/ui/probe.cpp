/*
 * Passes widget reports to the probe that a ScopedProbe has put in a file-wide pointer, and drops
 * them after a null test when there is none.
 */
#include "platform/ui/probe.h"

#include <imgui_internal.h>

namespace lorvey::ui {
namespace {
WidgetProbe* installed_probe = nullptr;
}

// The index counts down on matching names only, since && tests the name first: index 1 skips one
// match and returns the next.
std::optional<ProbedWidget> WidgetProbe::find(std::string_view name, int index) const {
  for (const ProbedWidget& w : widgets_)
    if (w.name == name && index-- == 0) return w;
  return std::nullopt;
}

int WidgetProbe::count(std::string_view name) const {
  int n = 0;
  for (const ProbedWidget& w : widgets_) n += w.name == name;
  return n;
}

void probe(std::string_view name, const Rect& rect, ImGuiID id) {
  if (installed_probe) installed_probe->add(name, rect, id);
}

void probe_last_item(std::string_view name) {
  if (installed_probe)
    installed_probe->add(name, Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, ImGui::GetItemID());
}

ScopedProbe::ScopedProbe(WidgetProbe& p) : previous_(installed_probe) { installed_probe = &p; }
ScopedProbe::~ScopedProbe() { installed_probe = previous_; }

}  // namespace lorvey::ui
