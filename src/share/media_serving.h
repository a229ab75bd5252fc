#pragma once
// The "/media/" route: one file of the shared folder, whole or one byte
// range, with the DLNA header lines the TV's media player expects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "share/http/http_request.h"
#include "share/http/share_socket.h"
#include "share/share_state.h"

namespace lorvey {

// Between two looks at the share's stop flag a transfer sends at most this
// much, in one sendfile call (as nginx's sendfile_max_chunk): fewer calls,
// and a stop still seen within a few milliseconds on a fast link.
inline constexpr std::size_t MEDIA_CHUNK = std::size_t{2} << 20;

enum class RangeStatus { full, partial, unsatisfiable };

struct RangeDecision {
  RangeStatus status = RangeStatus::full;
  std::uint64_t first = 0;  // of partial answers
  std::uint64_t last = 0;   // inclusive
  friend bool operator==(const RangeDecision&, const RangeDecision&) = default;
};

// Decides the answer to a "range" header value (already trimmed) for a file
// of `size` bytes. Only the unit "bytes" (any letter case) and its first
// range count: another unit is answered whole, as is an empty file. A last
// position past the end, however many digits it has, is the file's end.
RangeDecision decide_range(std::optional<std::string_view> range, std::uint64_t size);

// The transferMode.dlna.org of the answer for a file of `content_type` to a
// request that asked for `asked` (already trimmed): Streaming for video and
// audio, Interactive for the rest, Background for any; letter case does
// not count. Nothing when the asked mode does not fit the file.
std::optional<std::string_view> dlna_transfer_mode(std::optional<std::string_view> asked,
                                                   std::string_view content_type);

// Answers one GET or HEAD of "/media/<media_path>" (the text after
// "/media/", still percent-encoded). A transfer mode that does not fit the
// file is answered 406; a path ending in a slash or holding an encoded one,
// or a file that cannot be opened safely (missing, outside the folder,
// swapped for a link during the request) 404. True when
// the connection may go on, false when it must end.
bool serve_media(const ShareServerState& state, std::string_view method, const HttpHeaders& headers,
                 std::string_view media_path, ShareWriter& writer);

}  // namespace lorvey
