#pragma once
// The one answer of a folder chooser to the window: a folder to share,
// cancelled, or a sentence to show as a notice.

#include <string>
#include <variant>

namespace lorvey {

namespace folder_choice {
struct Folder {
  std::string path;  // absolute, as the dialog gave it
};
struct Cancelled {};
struct Notice {
  std::string text;
};
}  // namespace folder_choice

using FolderChoice = std::variant<folder_choice::Folder, folder_choice::Cancelled, folder_choice::Notice>;

}  // namespace lorvey
