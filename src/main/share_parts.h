#pragma once
// Pieces of the share section and its help page that more than one of them
// (and the tests) use: the share's name as the TV lists it, shortened paths,
// the saved folder the picker row offers again, and the help's step caption.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// `path` with the home folder ($HOME) shown as "~" when it lies inside it
// or is it (whole components only); otherwise the whole path. Bytes that
// are not UTF-8 become U+FFFD.
std::string shorten_user_path(const std::filesystem::path& path);

// The setting "share" when it names an existing folder that is not a
// symbolic link; nothing otherwise.
std::optional<std::string> saved_share_folder();

// What the picker row's second button reads for `folder`: its last path
// component, or the shortened path when it has none ("/").
std::string saved_folder_label(const std::string& folder);

// A step's title, body size and strong, and under it, unless empty, its
// text, small and wrapped, in weak_text.
void draw_caption(std::string_view title, std::string_view text);

}  // namespace lorvey
