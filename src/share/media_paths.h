#pragma once
// How the media server names the shared folder's entries: object ids (the
// path below the shared folder, "/"-joined; "0" is the folder itself), media
// URLs of the same bytes, and the way back from an id or URL path to a path
// proven to lie inside the shared folder. Also the file types it shares and
// the subtitle files beside a video.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "share/share_state.h"

namespace lorvey {

struct MediaType {
  std::string_view extension;  // lower case, without the dot
  std::string_view mime;
};

// The types the server lists and serves; first matching row wins.
inline constexpr std::array<MediaType, 15> MEDIA_TYPES{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"ts", "video/mp2t"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
}};

// Served, never listed as items of their own.
inline constexpr std::array<MediaType, 2> SUBTITLE_TYPES{{
    {"srt", "text/srt"},
    {"vtt", "text/vtt"},
}};

// The fourth protocolInfo field of listed items and the contentFeatures
// header of media answers: byte seeks, and the streaming transfer mode for
// video and audio, the interactive one for everything else (pictures); the
// background mode, stalling and DLNA 1.5 for all.
inline constexpr std::string_view DLNA_FEATURES =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
inline constexpr std::string_view DLNA_INTERACTIVE_FEATURES =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00f00000000000000000000000000000";

// Whether files of that MIME type are streamed (video and audio).
inline bool is_streamed_mime(std::string_view mime) { return mime.starts_with("video/") || mime.starts_with("audio/"); }
inline std::string_view dlna_features(std::string_view mime) {
  return is_streamed_mime(mime) ? DLNA_FEATURES : DLNA_INTERACTIVE_FEATURES;
}

// A subtitle file found beside a video.
struct Subtitle {
  std::filesystem::path path;
  std::string kind;  // "srt" or "vtt"
  std::string mime;  // "text/srt" or "text/vtt"
};

// The part of `path` below `root`, compared component by component (lexical:
// no file-system access); empty when they are the same path; nothing when
// `path` does not start with `root`.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& root, const std::filesystem::path& path);

// The object id of `path`: "0" for `root` itself and for anything not under
// it, else the component names below `root` joined by "/", each written by
// append_id_component. The one other id that would read "0" (an entry named
// 0 at the top of the share) is written "%30".
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& path);

// Appends a file name as an object id writes it: its bytes unchanged, but
// '%', control characters, bytes that are not UTF-8 and the characters XML
// cannot carry (U+0080 to U+009F, U+FFFE, U+FFFF) percent-encoded, so the
// id names the file's bytes exactly and survives any XML parser.
void append_id_component(std::string& out, std::string_view name);
// "%30" for "0", which is the share's own id; any other id as it is.
std::string object_id_of(std::string relative);

// Percent-encodes every byte but ASCII letters, digits and "-./_~".
std::string percent_encode_id(std::string_view id);

// Decodes "%XY" (either case) into bytes, leaves every other byte (a lone
// "%" too) as it is. The result is raw bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// base_url + "/media/" + the percent-encoded bytes of `path` below the
// shared folder (the file's own bytes, whatever its name's encoding).
std::string media_url(const ShareServerState& state, const std::filesystem::path& path);

// The path a media URL's decoded path (raw bytes below the shared folder,
// "/"-separated; "" for the folder itself) names inside the shared folder:
// the canonical path of a folder, or of a regular file of a known media or
// subtitle type, lying under `root` with no component that begins with "."
// — or nothing. A backslash is an ordinary character of a name.
std::optional<std::filesystem::path> resolve_media_path(const ShareServerState& state, std::string_view relative);

// The checks of resolve_media_path that need no file system: the same path
// with empty and "." components dropped, or nothing when it could leave the
// folder or name a hidden entry.
std::optional<std::string> lexical_media_path(std::string_view relative);

// The same for an object id: "0" is `root`, any other id is percent-decoded
// first (see append_id_component).
std::optional<std::filesystem::path> resolve_object_id(const ShareServerState& state, std::string_view id);

// Whether any component of `path` begins with "." ("." and ".." included).
bool has_dot_component(const std::filesystem::path& path);

// The MIME type of the path's extension (lower-cased) in MEDIA_TYPES.
std::optional<std::string_view> media_kind(const std::filesystem::path& path);
// The same for a bare file name (raw bytes), without building a path.
std::optional<std::string_view> media_kind_of_name(std::string_view file_name);

// "text/srt" or "text/vtt" by the path's extension.
std::optional<std::string_view> subtitle_mime(const std::filesystem::path& path);

// For a "video/..." type: the regular file beside `path` with the extension
// "srt", else "vtt" (links followed).
std::optional<Subtitle> find_subtitle(const std::filesystem::path& path, std::string_view mime);

}  // namespace lorvey
