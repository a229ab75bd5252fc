#pragma once
// The folder chooser of the share section: the desktop's folder picker on a
// short-lived thread of its own, answering the window once on a channel
// made for that one chooser.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/channel.h"
#include "platform/bus/folder_picker.h"
#include "tv/core_handle.h"
#include "tv/folder_choice.h"

namespace lorvey {

inline constexpr std::string_view FOLDER_CHOOSER_TITLE = "Choose a folder to share with the TV";
inline constexpr std::string_view NO_FOLDER_PICKER_TEXT =
    "No folder picker is available on this computer. Install zenity to choose a folder.";
inline constexpr std::string_view CHOOSER_FAILED_TEXT = "Couldn't open the folder picker";

// Shows a picker with this title and waits for it; pick_folder by default.
using FolderPicker = std::function<PickedFolder(std::string_view title)>;

// The chooser thread's body: opens the picker, sends its one answer (dropped
// when the window no longer listens) and asks the open window to redraw so
// that the answer is taken even while the window is idle.
void choose_share_folder_thread(Sender<FolderChoice> answer, std::shared_ptr<SharedCell> shared,
                                const FolderPicker& pick);

// Window thread. Does nothing while a chooser is open (`folder_rx` present);
// otherwise starts one on a detached thread and stores its receiver in
// `folder_rx`. Should no thread start, the receiver already holds a notice.
void start_folder_chooser(std::optional<Receiver<FolderChoice>>& folder_rx, std::shared_ptr<SharedCell> shared,
                          FolderPicker pick = pick_folder);

}  // namespace lorvey
