#pragma once
// The Dear ImGui this code is written for: 1.86, Debian 12's. Later ones
// rename or drop what it uses: the key map and keys-down arrays the
// headless window fills (headless.cpp), names such as ImGuiKey_KeyPadEnter
// and RenderNavHighlight; 1.92 drops the OpenGL 2 backend's font texture
// calls the renderer makes on a font rebuild (gl_renderer.cpp) and renames
// the atlas's ConfigData, an internal member that fonts.cpp writes to so
// that every size shares one copy of a face's bytes.

#include <imgui.h>

static_assert(
    IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700,
    "This code is written for Dear ImGui 1.86 (src/platform/ui/imgui_version.h says what later ones change).");
