/*
 * Turns the outcome of starting a share into status text: success clears the old text first, so a
 * warning about an unremembered folder is set afterwards and survives.
 */
#include "main/share_folder.h"

#include <fmt/format.h>

#include "tv/share_start.h"

namespace lorvey {

void share_folder(AppState& app, const std::string& path) {
  const Result<ShareStarted> started = start_share(app.core, path);
  if (started) {
    app.status.text.clear();
    if (!started->unsaved.empty()) app.status.show_unsaved(fail(started->unsaved));
    return;
  }
  app.status.notice_shown = true;
  app.status.text = fmt::format("Couldn't share the folder: {}", started.error());
}

}  // namespace lorvey
