#pragma once
// The desktop's own folder picker: the portal's FileChooser in folder mode,
// else zenity, started without a shell. Both block the calling thread until
// the user closes the dialog, so call them off the window's thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

struct PickedFolder {
  enum class Kind {
    chosen,       // `path` holds the folder, absolute, as the dialog gave it
    cancelled,    // closed without a folder, or the dialog failed once shown
    unavailable,  // no dialog could be shown at all
  };
  Kind kind = Kind::cancelled;
  std::string path;

  bool operator==(const PickedFolder&) const = default;
};

// How long the portal may take to take the request (not the user's choice).
inline constexpr std::chrono::milliseconds PORTAL_PICKER_CALL_TIMEOUT{15000};

// org.freedesktop.portal.FileChooser.OpenFile with directory=true, not modal,
// no parent window. Nothing when there is no session bus or the portal
// refuses the request (no portal, no file chooser backend).
std::optional<PickedFolder> pick_folder_with_portal(std::string_view title);

// `zenity --file-selection --directory --title=TITLE`. Nothing when zenity
// cannot be started.
std::optional<PickedFolder> pick_folder_with_zenity(std::string_view title);

// The portal, then zenity; unavailable when neither can show a dialog.
PickedFolder pick_folder(std::string_view title);

}  // namespace lorvey
