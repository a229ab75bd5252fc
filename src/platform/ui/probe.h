#pragma once
// Where each widget landed, by name, so that tests can click by name.
// Widgets report themselves; outside a test nothing is recorded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/ui/painter.h"

namespace lorvey::ui {

struct ProbedWidget {
  std::string name;
  Rect rect;
  ImGuiID id = 0;
};

class WidgetProbe {
 public:
  // Clears the list (the harness does it at each frame start).
  void begin_frame() { widgets_.clear(); }
  void add(std::string_view name, const Rect& rect, ImGuiID id) {
    widgets_.push_back(ProbedWidget{std::string(name), rect, id});
  }
  const std::vector<ProbedWidget>& widgets() const { return widgets_; }
  // The `index`-th widget of that name this frame (same labels repeat).
  std::optional<ProbedWidget> find(std::string_view name, int index = 0) const;
  int count(std::string_view name) const;

 private:
  std::vector<ProbedWidget> widgets_;
};

// Records into the installed probe, if any (cheap otherwise).
void probe(std::string_view name, const Rect& rect, ImGuiID id = 0);
// Records ImGui's last item (its rectangle and id) under `name`.
void probe_last_item(std::string_view name);

class ScopedProbe {
 public:
  explicit ScopedProbe(WidgetProbe& p);
  ~ScopedProbe();
  ScopedProbe(const ScopedProbe&) = delete;
  ScopedProbe& operator=(const ScopedProbe&) = delete;

 private:
  WidgetProbe* previous_;
};

}  // namespace lorvey::ui
