#pragma once
// What the TV sees of the shared folder: the sorted listing of a folder and
// the DIDL-Lite element of each path. Listings are kept between requests
// (share/didl_listing.h) with each file's size and picture, so a page looks
// at the disk only for what the listing could not settle; subtitles are
// found among the listing's names when an element is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"  // unicode_lower, used for the order
#include "share/didl_listing.h"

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

// The UpdateID a Browse of that path's metadata gives: a folder's own (from
// its listing), else the share's SystemUpdateID.
std::uint32_t object_update_id(const ShareServerState& server, const std::filesystem::path& path);

// The listing of a canonical folder path, from the share's cache when the
// folder has not changed since it was read; an empty listing when it cannot
// be read (also when the path is a file). One stat when nothing changed.
std::shared_ptr<const FolderListing> folder_listing(const ShareServerState& server,
                                                    const std::filesystem::path& folder);

// Appends the elements of entries [first, first + count) of `listing`.
void append_didl_entries(std::string& out, const ShareServerState& server, const FolderListing& listing,
                         std::size_t first, std::size_t count);

// The folder's media files and subfolders as canonical paths, folders first,
// then by lower-cased name; empty when the folder cannot be listed. Only
// folders and regular files (links followed) of the media types are listed.
std::vector<std::filesystem::path> list_share_folder(const ShareServerState& server,
                                                     const std::filesystem::path& folder);

// How many entries list_share_folder gives.
std::size_t count_share_folder(const ShareServerState& server, const std::filesystem::path& folder);

// Whether a sorts before b: folders first, then last components compared
// after full Unicode lower-casing, byte by byte.
bool compare_dir_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// A name without its last extension: "film.mp4" -> "film"; names with no
// '.', a leading '.' only, and ".." stay whole.
std::string_view file_stem_text(std::string_view name);

// The UPnP class of an item of that MIME type.
std::string_view upnp_item_class(std::string_view mime);

}  // namespace lorvey
