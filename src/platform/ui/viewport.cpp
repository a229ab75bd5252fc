#include "platform/ui/viewport.h"

namespace lorvey::ui {
namespace {
Viewport* installed = nullptr;
}

Viewport* current_viewport() { return installed; }

ScopedViewport::ScopedViewport(Viewport& v) : previous_(installed) { installed = &v; }
ScopedViewport::~ScopedViewport() { installed = previous_; }

}  // namespace lorvey::ui
