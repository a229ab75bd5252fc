#pragma once
// The window's way into sharing: the folder chooser's answer and the share
// section start a share here, and its outcome becomes the notice text.

#include <string>

#include "main/app_state.h"

namespace lorvey {

// Shares `path` with the window's core handle; on success empties the status
// text (or shows why the folder could not be remembered), on failure shows
// "Couldn't share the folder: ..." as a notice.
void share_folder(AppState& app, const std::string& path);

}  // namespace lorvey
