#include "share/didl.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "share/descriptions.h"
#include "share/media_paths.h"
#include "share/share_state.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

// ---- file-system facts ----

// lstat: a symbolic link is never a folder, an unreadable path neither.
bool folder_at(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(p.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool lies_under(const fs::path& root, const fs::path& p) { return path_below(root, p).has_value(); }

std::string album_art(const ShareServerState& server, const fs::path& p, bool folder) {
  if (!folder && !p.has_parent_path()) return {};
  const fs::path art_folder = folder ? p : p.parent_path();
  std::optional<fs::path> found;
  if (!folder) {
    const std::string stem(file_stem_text(p.filename().native()));
    for (const char* ext : {"jpg", "jpeg", "png"}) {
      fs::path candidate = art_folder / (stem + "." + ext);
      if (regular_file_at(candidate)) {
        found = std::move(candidate);
        break;
      }
    }
  }
  if (!found) {
    for (const char* name : {"folder.jpg", "cover.jpg", "poster.jpg"}) {
      fs::path candidate = art_folder / name;
      if (regular_file_at(candidate)) {
        found = std::move(candidate);
        break;
      }
    }
  }
  if (!found || *found == p) return {};
  return fmt::format("<upnp:albumArtURI>{}</upnp:albumArtURI>", xml_escape(media_url(server, *found)));
}

// The sort key of a listed entry, computed once rather than at every comparison.
struct Keyed {
  ShareDirEntry entry;
  std::string key;
};

bool keyed_before(const Keyed& a, const Keyed& b) {
  if (a.entry.folder != b.entry.folder) return a.entry.folder;
  return a.key < b.key;  // std::string compares bytes as unsigned
}

template <class Fn>
void walk_folder(const ShareServerState& server, const fs::path& folder, Fn&& fn) {
  const auto canonical = canonical_of(folder);
  if (!canonical) return;
  DIR* dir = opendir(canonical->c_str());
  if (dir == nullptr) return;
  ShareDirWalker walker(server, *canonical, dir);
  while (auto entry = walker.next()) fn(std::move(*entry));
  closedir(dir);
}

}  // namespace

std::string_view file_stem_text(std::string_view name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view upnp_item_class(std::string_view mime) {
  const std::string_view top = mime.substr(0, mime.find('/'));
  if (top == "video") return "object.item.videoItem";
  if (top == "audio") return "object.item.audioItem.musicTrack";
  return "object.item.imageItem.photo";
}

ShareDirWalker::ShareDirWalker(const ShareServerState& server, fs::path folder, DIR* dir)
    : server_(server), folder_(std::move(folder)), dir_(dir), folder_inside_(lies_under(server.root, folder_)) {}

std::optional<ShareDirEntry> ShareDirWalker::next() {
  while (const dirent* e = readdir(dir_)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    fs::path path = folder_ / name;
    bool folder = type == DT_DIR;
    if (type == DT_LNK) {
      // The folder is canonical, so only a link can lead elsewhere.
      auto target = canonical_of(path);
      if (!target || !lies_under(server_.root, *target)) continue;
      path = std::move(*target);
      folder = folder_at(path);
    } else if (!folder_inside_) {
      continue;
    }
    if (folder || media_kind(path)) return ShareDirEntry{std::move(path), folder};
  }
  return std::nullopt;
}

std::vector<fs::path> list_share_folder(const ShareServerState& server, const fs::path& folder) {
  std::vector<Keyed> keyed;
  walk_folder(server, folder, [&](ShareDirEntry entry) {
    std::string key = unicode_lower(entry.path.filename().native());
    keyed.push_back(Keyed{std::move(entry), std::move(key)});
  });
  std::stable_sort(keyed.begin(), keyed.end(), keyed_before);
  std::vector<fs::path> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.entry.path));
  return out;
}

std::size_t count_share_folder(const ShareServerState& server, const fs::path& folder) {
  std::size_t count = 0;
  walk_folder(server, folder, [&](ShareDirEntry) { ++count; });
  return count;
}

bool compare_dir_entries(const fs::path& a, const fs::path& b) {
  const bool fa = folder_at(a);
  const bool fb = folder_at(b);
  if (fa != fb) return fa;
  return unicode_lower(a.filename().native()) < unicode_lower(b.filename().native());
}

std::string didl_entry(const ShareServerState& server, const fs::path& path) {
  const std::string id = relative_path_text(server.root, path);
  std::string parent_id = "-1";
  std::string title;
  if (id == "0") {
    title = server.friendly_name;
  } else {
    parent_id = relative_path_text(server.root, path.has_parent_path() ? path.parent_path() : server.root);
    title = utf8_lossy(file_stem_text(path.filename().native()));
  }
  const bool folder = folder_at(path);
  const std::string art = album_art(server, path, folder);
  if (folder) {
    return fmt::format(
        "<container id=\"{}\" parentID=\"{}\" restricted=\"1\" childCount=\"{}\"><dc:title>{}</dc:title>"
        "<upnp:class>object.container.storageFolder</upnp:class>{}</container>",
        xml_escape(id), xml_escape(parent_id), count_share_folder(server, path), xml_escape(title), art);
  }
  const std::string_view mime = media_kind(path).value_or("application/octet-stream");
  struct stat st {};
  const auto size = stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  std::string subtitle;
  if (const auto sub = find_subtitle(path, mime)) {
    const std::string url = xml_escape(media_url(server, sub->path));
    subtitle = fmt::format(
        "<res protocolInfo=\"http-get:*:{}:*\">{}</res><sec:CaptionInfoEx sec:type=\"{}\">{}</sec:CaptionInfoEx>",
        sub->mime, url, sub->kind, url);
  }
  return fmt::format(
      "<item id=\"{}\" parentID=\"{}\" restricted=\"1\"><dc:title>{}</dc:title><upnp:class>{}</upnp:class>{}"
      "<res protocolInfo=\"http-get:*:{}:{}\" size=\"{}\">{}</res>{}</item>",
      xml_escape(id), xml_escape(parent_id), xml_escape(title), upnp_item_class(mime), art, mime, dlna_features(mime), size,
      xml_escape(media_url(server, path)), subtitle);
}

}  // namespace lorvey
