#pragma once
// The application icon: our own 256 x 256 RGBA PNG, embedded at build time
// (resources/io.github.mervale.LorveyRemote.png). The window and the tray
// both use it.

#include <string_view>

namespace lorvey {

// The PNG file's bytes.
std::string_view app_icon_png();

}  // namespace lorvey
