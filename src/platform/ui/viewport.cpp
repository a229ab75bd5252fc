/*
 * Keeps the viewport being drawn in one pointer; each scope restores the one before, so scopes
 * nest.
 */
#include "platform/ui/viewport.h"

namespace lorvey::ui {
namespace {
Viewport* installed_viewport = nullptr;
}

Viewport* current_viewport() { return installed_viewport; }

ScopedViewport::ScopedViewport(Viewport& v) : previous_(installed_viewport) { installed_viewport = &v; }
ScopedViewport::~ScopedViewport() { installed_viewport = previous_; }

}  // namespace lorvey::ui
