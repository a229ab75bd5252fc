/*
 * Cuts a video id out of pasted text with views, then checks it against the id alphabet.
 * video_id_from_link trims the text and takes a bare id as it stands; other text goes to
 * candidate, which splits off scheme, host, path and query and proposes one piece unchecked. Only
 * a piece that passes is_video_id is copied into an owned string, so the result doesn't depend on
 * the caller's buffer.
 */
#include "youtube/video_link.h"

#include <utility>

#include "base/text.h"

namespace lorvey {

namespace {

// Removes the prefix as often as it repeats. The prefix must not be empty: every text starts with
// an empty one, and the loop would not end.
void strip_prefixes(std::string_view& host, std::string_view prefix) {
  while (host.starts_with(prefix)) host.remove_prefix(prefix.size());
}

// Text before the first `sep` (all of it when there is none), and after it.
std::pair<std::string_view, std::string_view> split_first(std::string_view text, char sep) {
  const std::size_t at = text.find(sep);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

// The value of the first "v=" piece; only that piece counts.
std::optional<std::string_view> v_from_query(std::string_view query) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (piece.starts_with("v=")) return piece.substr(2);
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

std::optional<std::string_view> candidate(std::string_view text) {
  if (const std::size_t at = text.find("://"); at != std::string_view::npos) text.remove_prefix(at + 3);
  auto [host, rest] = split_first(text, '/');
  strip_prefixes(host, "www.");
  strip_prefixes(host, "m.");
  strip_prefixes(host, "music.");
  auto [path, query] = split_first(rest, '?');
  path = split_first(path, '#').first;
  // A fragment after the query (a start time) is no part of the "v=" value.
  query = split_first(query, '#').first;

  if (host == SHORT_LINK_HOST) return split_first(path, '/').first;
  if (host != SITE_HOST && host != EMBED_HOST) return std::nullopt;
  if (path.find('/') == std::string_view::npos) {
    if (path == "watch") return v_from_query(query);
    return std::nullopt;
  }
  auto [first, after] = split_first(path, '/');
  const std::string_view second = split_first(after, '/').first;
  if (first == "v" || first == "live" || first == "embed" || first == "shorts") return second;
  if (first == "watch") return v_from_query(query);
  return std::nullopt;
}

}  // namespace

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> video_id_from_link(std::string_view text) {
  text = trim(text);
  // Tested before any splitting, because candidate would take a bare id for a host name and give
  // nothing.
  if (is_video_id(text)) return std::string(text);
  const std::optional<std::string_view> id = candidate(text);
  if (id && is_video_id(*id)) return std::string(*id);
  return std::nullopt;
}

}  // namespace lorvey
