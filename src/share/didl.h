#pragma once
// What the TV sees of the shared folder: the sorted listing of a folder and
// the DIDL-Lite element of each path. Read afresh from the disk every time.

#include <dirent.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"  // unicode_lower, used for the order

namespace lorvey {

struct ShareServerState;

// The start tag of every DIDL-Lite document (195 bytes).
inline constexpr std::string_view DIDL_LITE_OPEN =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns:sec=\"http://www.sec.co.kr/\">";
inline constexpr std::string_view DIDL_LITE_CLOSE = "</DIDL-Lite>";

// The container (folder) or item element of one path inside the share.
std::string didl_entry(const ShareServerState& server, const std::filesystem::path& path);

// The folder's media files and subfolders as canonical paths, folders first,
// then by lower-cased name; empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_share_folder(const ShareServerState& server,
                                                     const std::filesystem::path& folder);

// How many entries list_share_folder would give, without sorting them.
std::size_t count_share_folder(const ShareServerState& server, const std::filesystem::path& folder);

// One acceptable entry of a folder as the walker yields it.
struct ShareDirEntry {
  std::filesystem::path path;  // canonical
  bool folder = false;
};

// Yields the acceptable entries of an open folder listing one at a time, in
// the system's order: no names beginning with '.', nothing outside the
// share, only folders and files of the media types. `folder` is the
// listing's canonical path. Does not close `dir`.
class ShareDirWalker {
 public:
  ShareDirWalker(const ShareServerState& server, std::filesystem::path folder, DIR* dir);
  std::optional<ShareDirEntry> next();

 private:
  const ShareServerState& server_;
  std::filesystem::path folder_;
  DIR* dir_;
  bool folder_inside_;  // then so is every entry that is no link
};

// Whether a sorts before b: folders first, then last components compared
// after full Unicode lower-casing, byte by byte.
bool compare_dir_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// A name without its last extension: "film.mp4" -> "film"; names with no
// '.', a leading '.' only, and ".." stay whole.
std::string_view file_stem_text(std::string_view name);

// The UPnP class of an item of that MIME type.
std::string_view upnp_item_class(std::string_view mime);

}  // namespace lorvey
