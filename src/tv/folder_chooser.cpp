#include "tv/folder_chooser.h"

#include <string>
#include <utility>

#include "base/detached.h"

namespace lorvey {

namespace {

FolderChoice answer_for(PickedFolder picked) {
  switch (picked.kind) {
    case PickedFolder::Kind::chosen:
      return folder_choice::Folder{std::move(picked.path)};
    case PickedFolder::Kind::unavailable:
      return folder_choice::Notice{std::string(NO_FOLDER_PICKER_TEXT)};
    case PickedFolder::Kind::cancelled:
      break;
  }
  return folder_choice::Cancelled{};
}

}  // namespace

void choose_share_folder_thread(Sender<FolderChoice> answer, std::shared_ptr<SharedCell> shared,
                                const FolderPicker& pick) {
  // The window stays in the choosing state until an answer comes, so one
  // always does, even when the picker itself gives up with an exception.
  FolderChoice choice = folder_choice::Cancelled{};
  try {
    choice = answer_for(pick(FOLDER_CHOOSER_TITLE));
  } catch (...) {
  }
  (void)answer.send(std::move(choice));
  answer.reset();
  // Through SharedState rather than a link kept from the start: the window
  // may have been closed and opened again while the dialog was up.
  if (shared) request_repaint(*shared);
}

void start_folder_chooser(std::optional<Receiver<FolderChoice>>& folder_rx, std::shared_ptr<SharedCell> shared,
                          FolderPicker pick) {
  if (folder_rx) return;
  auto [tx, rx] = make_channel<FolderChoice>();
  Sender<FolderChoice> fallback = tx;
  const bool started =
      spawn_detached([tx = std::move(tx), shared = std::move(shared), pick = std::move(pick)]() mutable {
        choose_share_folder_thread(std::move(tx), std::move(shared), pick);
      });
  if (!started) (void)fallback.send(folder_choice::Notice{std::string(CHOOSER_FAILED_TEXT)});
  fallback.reset();
  folder_rx = std::move(rx);
}

}  // namespace lorvey
