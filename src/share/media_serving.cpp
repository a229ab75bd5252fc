#include "share/media_serving.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "share/media_paths.h"
#include "net/http_syntax.h"
#include "share/http/plain_answer.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The unit before '=' of a Range value, lower-cased; empty without one.
std::string range_unit(std::string_view value) {
  const auto equals = value.find('=');
  return equals == std::string_view::npos ? std::string() : ascii_lower(value.substr(0, equals));
}

// The last position (or suffix length) of a range; digits past what 64
// bits hold count as the largest, beyond any file's end.
std::optional<std::uint64_t> range_end(std::string_view text) {
  if (const auto value = parse_u64(text)) return value;
  const bool digits =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return UINT64_MAX;
  return std::nullopt;
}

std::optional<Range> parse_range(std::string_view value, std::uint64_t size) {
  std::string_view first_range = value.substr(value.find('=') + 1);
  first_range = trim_ows(first_range.substr(0, first_range.find(',')));
  const auto dash = first_range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start = first_range.substr(0, dash);
  const std::string_view end = first_range.substr(dash + 1);
  Range r;
  if (!start.empty()) {
    const auto first = parse_u64(start);
    if (!first) return std::nullopt;
    r.first = *first;
    r.last = size - 1;
    if (!end.empty()) {
      const auto last = range_end(end);
      if (!last) return std::nullopt;
      r.last = std::min(*last, size - 1);
    }
  } else {
    const auto suffix = range_end(end);
    if (!suffix) return std::nullopt;
    r.first = *suffix > size ? 0 : size - *suffix;
    r.last = size - 1;
  }
  if (r.first >= size || r.last < r.first) return std::nullopt;
  return r;
}

// Whether a media path (still percent-encoded) ends in a slash or holds an
// encoded one: a file's path has neither, so the request names no file.
bool names_no_file(std::string_view media_path) {
  if (media_path.ends_with('/')) return true;
  for (std::size_t at = media_path.find('%'); at != std::string_view::npos; at = media_path.find('%', at + 1)) {
    if (media_path.substr(at + 1, 2) == "2f" || media_path.substr(at + 1, 2) == "2F") return true;
  }
  return false;
}

constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens a path of the share without following any link on the way, so
// nothing else can be opened in its place: a link swapped in after a check
// makes the open fail instead. The share's folder is canonical (no link in
// it) and the path holds no "..", so the open stays inside the folder.
UniqueFd open_no_links(const fs::path& path) {
  open_how how{};
  how.flags = OPEN_FLAGS;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return UniqueFd(static_cast<int>(fd));
  return UniqueFd(::open(path.c_str(), OPEN_FLAGS | O_NOFOLLOW));  // no openat2: the last link at least
}

struct OpenedMedia {
  UniqueFd file;
  struct stat st {};
  fs::path path;  // the file's own path, links resolved
};

// The regular media or subtitle file a decoded media path names, opened.
// A path without links is opened straight away (as a plain file server
// would); one through a link inside the share is resolved first and the
// place it leads to opened without links. Nothing for anything that cannot
// be opened safely: missing, hidden, outside, not regular, swapped.
std::optional<OpenedMedia> open_media(const ShareServerState& state, std::string_view decoded) {
  const auto lexical = lexical_media_path(decoded);
  if (!lexical || lexical->empty()) return std::nullopt;
  OpenedMedia m;
  m.path = state.root / *lexical;
  // Only a regular file is opened: opening a device can do things.
  struct stat first {};
  if (::lstat(m.path.c_str(), &first) == 0 && S_ISREG(first.st_mode)) {
    if (!media_kind(m.path) && !subtitle_mime(m.path)) return std::nullopt;
    m.file = open_no_links(m.path);
  }
  if (!m.file.valid()) {
    // A link on the way (or the first look raced a change): the slow path.
    const auto canonical = resolve_media_path(state, decoded);
    if (!canonical || *canonical == state.root) return std::nullopt;
    m.path = *canonical;
    m.file = open_no_links(m.path);
    if (!m.file.valid()) return std::nullopt;
  }
  if (::fstat(m.file.get(), &m.st) != 0 || !S_ISREG(m.st.st_mode)) return std::nullopt;
  return m;
}

std::string media_head(bool partial, std::string_view content_type, std::string_view mode, std::uint64_t length,
                       const RangeDecision& range, std::uint64_t size, const std::optional<std::string>& caption_url,
                       std::string_view connection_line) {
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "{}: {}\r\n{}: {}\r\nServer: {}\r\n{}",
      partial ? "206 Partial Content" : "200 OK", content_type, length, DLNA_TRANSFER_MODE_HEADER, mode,
      DLNA_CONTENT_FEATURES_HEADER, dlna_features(content_type), SERVER_TEXT, date_line());
  if (partial) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, size);
  if (caption_url) head += fmt::format("CaptionInfo.sec: {}\r\n", *caption_url);
  head += connection_line;
  head += "\r\n";
  return head;
}

}  // namespace

std::optional<std::string_view> dlna_transfer_mode(std::optional<std::string_view> asked,
                                                   std::string_view content_type) {
  constexpr std::string_view STREAMING = "Streaming";
  constexpr std::string_view INTERACTIVE = "Interactive";
  constexpr std::string_view BACKGROUND = "Background";
  const std::string_view fitting = is_streamed_mime(content_type) ? STREAMING : INTERACTIVE;
  if (!asked) return fitting;
  const std::string mode = ascii_lower(*asked);
  for (const std::string_view allowed : {fitting, BACKGROUND}) {
    if (mode == ascii_lower(allowed)) return allowed;
  }
  return std::nullopt;
}

RangeDecision decide_range(std::optional<std::string_view> range, std::uint64_t size) {
  const RangeDecision whole{RangeStatus::full, 0, size == 0 ? 0 : size - 1};
  // A unit other than bytes is not ours to read: the answer is the whole file.
  if (!range || size == 0 || range_unit(*range) != "bytes") return whole;
  const auto r = parse_range(*range, size);
  if (!r) return {RangeStatus::unsatisfiable, 0, 0};
  return {RangeStatus::partial, r->first, r->last};
}

bool serve_media(const ShareServerState& state, std::string_view method, const HttpHeaders& headers,
                 std::string_view media_path, ShareWriter& writer) {
  if (names_no_file(media_path)) return write_not_found(writer).ok();
  const auto opened = open_media(state, percent_decode(media_path));
  if (!opened) return write_not_found(writer).ok();
  const fs::path& path = opened->path;

  const auto mime = media_kind(path);
  const std::string content_type(mime ? *mime : subtitle_mime(path).value_or("application/octet-stream"));
  const auto mode = dlna_transfer_mode(find_header(headers, ascii_lower(DLNA_TRANSFER_MODE_HEADER)), content_type);
  if (!mode) {
    return write_response_head(writer, STATUS_NOT_ACCEPTABLE, PLAIN_CONTENT_TYPE, {}, "not acceptable").ok();
  }
  const UniqueFd& file = opened->file;
  const auto size = static_cast<std::uint64_t>(opened->st.st_size);

  const auto range = decide_range(find_header(headers, "range"), size);
  if (range.status == RangeStatus::unsatisfiable) {
    return write_response_head(writer, STATUS_RANGE_NOT_SATISFIABLE, PLAIN_CONTENT_TYPE,
                               fmt::format("Content-Range: bytes */{}\r\n", size), {})
        .ok();
  }

  const bool partial = range.status == RangeStatus::partial;
  const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  std::optional<std::string> caption_url;
  if (mime) {
    if (const auto subtitle = find_subtitle(path, *mime)) caption_url = media_url(state, subtitle->path);
  }
  const std::string head =
      media_head(partial, content_type, *mode, length, range, size, caption_url, writer.connection_line());
  if (method != "GET" || length == 0) return writer.write_all(head).ok();

  // The head waits for the first bytes of the body (one segment for a small
  // file); each sendfile call then sends full segments but its last.
  if (!writer.write_all(head, true)) return false;
  auto offset = static_cast<off_t>(range.first);
  std::uint64_t left = length;
  while (left > 0) {
    if (state.stop.raised()) return false;
    const auto sent =
        writer.send_file(file.get(), offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, MEDIA_CHUNK)));
    if (!sent || *sent == 0) return false;  // gone, or the file became shorter than announced
    left -= *sent;
  }
  return true;
}

}  // namespace lorvey
