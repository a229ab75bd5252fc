/*
 * Draws ImGui's frames through the fixed-function OpenGL pipeline, leaving textures and start-up
 * to the stock backend and replacing only its draw call. render() saves the GL state it changes,
 * sets its own, walks the command lists in order and then puts the saved state back. The
 * constructor tells ImGui that vertex offsets are honoured, which render() fulfils by moving the
 * array pointers. Both new_frame() and reload_fonts() free the atlas's pixels once the backend has
 * made a texture from them.
 */
#include "platform/ui/gl_renderer.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl2.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>

#include "platform/ui/imgui_version.h"

namespace lorvey::ui {
namespace {

// Once the font texture is up the atlas's own pixels (one byte and four
// bytes a pixel) only cost memory; a rebuild bakes them again.
void drop_font_pixels() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  // Needs a texture first, or the pixels would be gone before their upload. The second test makes
  // this cheap to call every frame: the heap is trimmed only when there were pixels to free.
  if (!atlas.TexID || (!atlas.TexPixelsAlpha8 && !atlas.TexPixelsRGBA32)) return;
  atlas.ClearTexData();
  // Freed inside the heap they would stay resident. A sanitizer's heap is
  // its own, with nothing here to give back.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

// Pushes a matrix on both stacks and leaves modelview selected. The viewport is in framebuffer
// pixels while the projection is in ImGui's points, so vertices need no scaling of their own.
void set_up_state(const ImDrawData* data, int fb_width, int fb_height) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glEnable(GL_SCISSOR_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glViewport(0, 0, fb_width, fb_height);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The bottom edge comes before the top, which turns y downwards as ImGui has it: with DisplayPos
  // 0,0 and a size of 800 by 600, y = 0 is the top row and y = 600 the bottom.
  glOrtho(data->DisplayPos.x, data->DisplayPos.x + data->DisplaySize.x, data->DisplayPos.y + data->DisplaySize.y,
          data->DisplayPos.y, -1.0f, +1.0f);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

// Makes `v` the vertex that index 0 refers to. GL reads the arrays from this memory when it draws,
// so the list must stay alive and unmoved until then.
void point_at(const ImDrawVert* v) {
  const auto* bytes = reinterpret_cast<const char*>(v);
  glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), bytes + offsetof(ImDrawVert, pos));
  glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), bytes + offsetof(ImDrawVert, uv));
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), bytes + offsetof(ImDrawVert, col));
}

}  // namespace

GlRenderer::GlRenderer() {
  ImGui_ImplOpenGL2_Init();
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

GlRenderer::~GlRenderer() {
  // Withdrawn so that a later renderer on this context isn't handed offsets it may not honour.
  ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  ImGui_ImplOpenGL2_Shutdown();
}

void GlRenderer::new_frame() {
  // The backend's first call here creates the font texture, so the pixels can go only afterwards.
  ImGui_ImplOpenGL2_NewFrame();
  drop_font_pixels();
}

void GlRenderer::reload_fonts() {
  ImGui_ImplOpenGL2_DestroyFontsTexture();
  ImGui_ImplOpenGL2_CreateFontsTexture();
  drop_font_pixels();
}

// ImGui_ImplOpenGL2_RenderDrawData of Dear ImGui 1.86
// (backends/imgui_impl_opengl2.cpp, MIT licence, (c) 2014-2021 Omar Cornut),
// with the vertex pointers set per command at its VtxOffset.
void GlRenderer::render(ImDrawData* data) {
  // A display with no area, such as a minimised window's, ends the call before any GL state is
  // touched.
  const int fb_width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int fb_height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  if (fb_width <= 0 || fb_height <= 0) return;

  GLint last_texture = 0, last_polygon_mode[2] = {}, last_viewport[4] = {}, last_scissor_box[4] = {};
  GLint last_shade_model = 0, last_tex_env_mode = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glGetIntegerv(GL_POLYGON_MODE, last_polygon_mode);
  glGetIntegerv(GL_VIEWPORT, last_viewport);
  glGetIntegerv(GL_SCISSOR_BOX, last_scissor_box);
  glGetIntegerv(GL_SHADE_MODEL, &last_shade_model);
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &last_tex_env_mode);
  // Covers the enable flags, blending and the matrix mode. The values read above lie outside these
  // groups and are put back one by one at the end.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT);
  set_up_state(data, fb_width, fb_height);

  const ImVec2 clip_off = data->DisplayPos;
  const ImVec2 clip_scale = data->FramebufferScale;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    const ImDrawIdx* indices = list->IdxBuffer.Data;
    // An offset no command is expected to have, so the first draw of each list sets the pointers;
    // later commands with the same offset reuse them.
    unsigned int pointed_at = ~0u;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          set_up_state(data, fb_width, fb_height);
          pointed_at = ~0u;
        } else {
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      // From points in ImGui's space to framebuffer pixels: with DisplayPos.x 100 and scale 2, a
      // clip edge at x = 150 lands on pixel 100.
      const ImVec2 clip_min((cmd.ClipRect.x - clip_off.x) * clip_scale.x, (cmd.ClipRect.y - clip_off.y) * clip_scale.y);
      const ImVec2 clip_max((cmd.ClipRect.z - clip_off.x) * clip_scale.x, (cmd.ClipRect.w - clip_off.y) * clip_scale.y);
      if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
      if (cmd.VtxOffset != pointed_at) {
        point_at(vertices + cmd.VtxOffset);
        pointed_at = cmd.VtxOffset;
      }
      // GL counts scissor rows from the bottom. In a framebuffer 600 high, a clip from y = 100 to
      // 150 starts at 600 - 150 = 450 and is 50 high.
      glScissor(static_cast<int>(clip_min.x), static_cast<int>(fb_height - clip_max.y),
                static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y));
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd.GetTexID())));
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, indices + cmd.IdxOffset);
    }
  }

  // The attribute stack doesn't hold client array state, so the arrays are switched off by hand.
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopAttrib();
  glPolygonMode(GL_FRONT, static_cast<GLenum>(last_polygon_mode[0]));
  glPolygonMode(GL_BACK, static_cast<GLenum>(last_polygon_mode[1]));
  glViewport(last_viewport[0], last_viewport[1], last_viewport[2], last_viewport[3]);
  glScissor(last_scissor_box[0], last_scissor_box[1], last_scissor_box[2], last_scissor_box[3]);
  glShadeModel(static_cast<GLenum>(last_shade_model));
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, last_tex_env_mode);
}

}  // namespace lorvey::ui
