#pragma once
// The window's renderer: Dear ImGui's OpenGL 2 backend (no shaders to
// compile, so it starts fastest, on any context from 2.0 up) with our own
// draw call, which starts each command's vertices at its VtxOffset. With
// that, ImGui splits a list past 65,536 vertices into pieces its 16-bit
// indices reach, so no list is too long on any OpenGL version.

#include <imgui.h>

namespace lorvey::ui {

class GlRenderer {
 public:
  GlRenderer();  // with the ImGui context and the GL context current
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  void new_frame();
  void render(ImDrawData* data);
  void reload_fonts();  // after the atlas was rebuilt
};

}  // namespace lorvey::ui
