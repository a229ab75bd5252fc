#pragma once
// Video ids and the links that name one video, as pasted from a browser or
// the site's app.

#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// The video site's host without "www.", its short-link host and its
// privacy-enhanced host for embedded players.
inline constexpr std::string_view SITE_HOST = "youtube.com";
inline constexpr std::string_view SHORT_LINK_HOST = "youtu.be";
inline constexpr std::string_view EMBED_HOST = "youtube-nocookie.com";

// Exactly 11 bytes, each an ASCII letter, digit, '-' or '_'.
bool is_video_id(std::string_view text);

// The id that the text names: a bare id, or a watch, short, shorts, live,
// v or embed link of the site (any scheme or none). Nothing otherwise.
std::optional<std::string> video_id_from_link(std::string_view text);

}  // namespace lorvey
