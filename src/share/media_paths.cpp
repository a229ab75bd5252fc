/*
 * Turns paths into object ids and media URLs, turns such text back into paths, and decides which
 * paths may be served. Outward, a path is cut to its part below the shared root and then escaped.
 * Inward, an id is percent-decoded, cleaned as plain text, resolved on disk and compared with the
 * root once more, since links can change where it leads. Extension lookups in the type tables then
 * settle whether a regular file counts as media or a subtitle.
 */
#include "share/media_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

// The extension of a file name: after its last ".", none for a name without
// one, a name whose only "." leads, and "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // Without this case the second dot would count as the start of an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

template <std::size_t N>
std::optional<std::string_view> lookup_type(const std::array<MediaType, N>& table, std::string_view name) {
  const auto ext = extension_of(name);
  if (!ext) return std::nullopt;
  // Only the name's side is lowered, so a table row must be in lower case to match: "A.MKV" is
  // looked up as "mkv".
  const std::string lower = ascii_lower(utf8_lossy(*ext));
  for (const auto& row : table)
    if (row.extension == lower) return row.mime;
  return std::nullopt;
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `path` with its extension replaced by `ext`, or ".ext" appended when it has none.
fs::path with_extension(const fs::path& path, std::string_view ext) {
  const std::string name = path.filename().native();
  std::string stem = name;
  // With "srt", "film.mkv" becomes "film.srt", while "film" and ".film" gain the ending as
  // "film.srt" and ".film.srt".
  if (extension_of(name)) stem = name.substr(0, name.rfind('.'));
  return path.parent_path() / (stem + "." + std::string(ext));
}

}  // namespace

// Compares whole components, so "/srv/ab" is not below "/srv/a". An empty result means the root
// itself, nullopt a path outside it. Nothing is resolved here: ".." and links count as plain
// names.
std::optional<fs::path> path_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  const auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    // A trailing slash yields an empty last component, which must not count as a difference.
    skip_empty(r, root.end());
    skip_empty(p, path.end());
    if (r == root.end()) break;
    if (p == path.end() || r->native() != p->native()) return std::nullopt;
    ++r;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

std::string relative_path_text(const fs::path& root, const fs::path& path) {
  const auto rest = path_below(root, path);
  // The root gets "0", and so does a path outside it.
  if (!rest || rest->empty()) return "0";
  std::string id;
  for (const auto& part : *rest) {
    if (!id.empty()) id += '/';
    append_id_component(id, part.native());
  }
  return object_id_of(std::move(id));
}

void append_id_component(std::string& out, std::string_view name) {
  const auto encode = [&](unsigned char b) { append_percent_escape(out, b); };
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      // Tabs and line ends too: XML readers turn them into spaces in an
      // attribute, and a line end's CR is lost in element text.
      if (b < 0x20 || b == 0x7F || b == '%') {
        encode(b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_char_at(name, i, cp);
    if (n == 0 || (cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      // Not UTF-8, or dropped by the XML writer: byte by byte.
      for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) encode(static_cast<unsigned char>(name[i + k]));
      i += std::max<std::size_t>(n, 1);
      continue;
    }
    out.append(name.substr(i, n));
    i += n;
  }
}

// A top-level file named "0" would share the root's id; "%30" keeps them apart and decodes to "0".
std::string object_id_of(std::string relative) { return relative == "0" ? std::string("%30") : std::move(relative); }

std::string percent_encode_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    // The slash stays, so the path keeps its components; bytes outside ASCII are escaped one at a
    // time.
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '/' || b == '_' || b == '~';
    if (keep) {
      out += c;
    } else {
      append_percent_escape(out, b);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign. A cut or malformed one, such as "%4"
    // or "%zz", is kept as it stands, and decoded text is not decoded again: "%2541" gives "%41".
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const int hi = escape ? hex_digit(text[i + 1]) : -1;
    const int lo = escape ? hex_digit(text[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string media_url(const ShareServerState& state, const fs::path& path) {
  const auto rest = path_below(state.root, path);
  return state.base_url + "/media/" + percent_encode_id(rest ? rest->native() : std::string());
}

std::optional<fs::path> resolve_object_id(const ShareServerState& state, std::string_view id) {
  // Tested before decoding, so "%30" goes on to the file named "0" and not to the root.
  if (id == "0") return state.root;
  return resolve_media_path(state, percent_decode(id));
}

// Works on text alone, without touching the disk. Repeated and trailing slashes and inner "."
// parts vanish, so "a//./b/" gives "a/b". Empty input gives an empty string, which
// resolve_media_path takes as the root.
std::optional<std::string> lexical_media_path(std::string_view relative) {
  // A NUL would cut the path short at the system call, so the name checked
  // here would not be the name opened.
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (relative.starts_with('/')) return std::nullopt;

  std::string out;
  out.reserve(relative.size());
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    const auto end = relative.find('/', start);
    const auto part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (!any) return std::nullopt;  // a leading "."
    } else if (!part.empty()) {
      if (part.front() == '.') return std::nullopt;  // hidden names are never reachable
      if (any) out += '/';
      out += part;
      any = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Does no percent-decoding itself; resolve_object_id decodes before calling.
std::optional<fs::path> resolve_media_path(const ShareServerState& state, std::string_view relative) {
  const auto lexical = lexical_media_path(relative);
  if (!lexical) return std::nullopt;
  fs::path joined = state.root;
  if (!lexical->empty()) joined /= fs::path(*lexical);
  std::error_code ec;
  // Follows every link and fails when the target does not exist. The result is compared with
  // state.root by component, so the root must itself be canonical or nothing would be found below
  // it.
  const fs::path canonical = fs::canonical(joined, ec);
  if (ec) return std::nullopt;
  const auto below = path_below(state.root, canonical);
  if (!below) return std::nullopt;  // a link that leads out of the shared folder
  // The text check saw only the link's own name; a link "a.mkv" to ".private/a.mkv" is caught
  // here.
  if (has_dot_component(*below)) return std::nullopt;

  const auto status = fs::status(canonical, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(status)) return canonical;
  // A FIFO or a device named like a film is no object of the share.
  if (!fs::is_regular_file(status)) return std::nullopt;
  // The target's name decides the type, not the name of a link leading to it.
  if (media_kind(canonical) || subtitle_mime(canonical)) return canonical;
  return std::nullopt;
}

bool has_dot_component(const fs::path& path) {
  for (const auto& part : path) {
    const auto& text = part.native();
    if (!text.empty() && text.front() == '.') return true;
  }
  return false;
}

std::optional<std::string_view> media_kind(const fs::path& path) {
  return lookup_type(MEDIA_TYPES, path.filename().native());
}

std::optional<std::string_view> media_kind_of_name(std::string_view file_name) {
  return lookup_type(MEDIA_TYPES, file_name);
}

std::optional<std::string_view> subtitle_mime(const fs::path& path) {
  return lookup_type(SUBTITLE_TYPES, path.filename().native());
}

// Looks beside the video for the same stem with each subtitle extension; when several exist, the
// earliest table row wins.
std::optional<Subtitle> find_subtitle(const fs::path& path, std::string_view mime) {
  if (!mime.starts_with("video/")) return std::nullopt;
  for (const auto& type : SUBTITLE_TYPES) {
    fs::path candidate = with_extension(path, type.extension);
    if (is_regular_file_followed(candidate))
      return Subtitle{std::move(candidate), std::string(type.extension), std::string(type.mime)};
  }
  return std::nullopt;
}

}  // namespace lorvey
