#include "share/didl.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "base/unique_fd.h"
#include "share/descriptions.h"
#include "share/media_paths.h"
#include "share/share_state.h"

namespace lorvey {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// ---- paths as text ----

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The bytes of a canonical path inside the share below the share's folder;
// empty for the folder itself.
std::string_view below_root(std::string_view root, std::string_view path) {
  if (path.size() <= root.size()) return {};
  return path.substr(root.back() == '/' ? root.size() : root.size() + 1);
}

// The id text of bytes below the share, before object_id_of.
std::string id_text(std::string_view relative) {
  std::string out;
  out.reserve(relative.size());
  for (std::size_t at = 0; at <= relative.size() && !relative.empty();) {
    const std::size_t slash = std::min(relative.find('/', at), relative.size());
    if (!out.empty()) out += '/';
    append_id_component(out, relative.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The object id of a canonical path inside the share.
std::string object_id_at(std::string_view root, std::string_view path) {
  const std::string_view below = below_root(root, path);
  return below.empty() ? std::string("0") : object_id_of(id_text(below));
}

std::string media_url_at(const ShareServerState& server, std::string_view path) {
  return server.base_url + "/media/" + percent_encode_id(below_root(server.root.native(), path));
}

// Folds 64 bits into a well-spread 64-bit value (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// ---- file-system facts ----

// lstat: a symbolic link is never a folder, an unreadable path neither.
bool folder_at(const char* p) {
  struct stat st {};
  return ::lstat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> canonical_of(const char* p) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(p, nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// ---- reading a folder ----

// The names a picture or subtitle search may ask for.
bool picture_or_subtitle_name(std::string_view name) {
  for (const std::string_view ext : {".jpg", ".jpeg", ".png", ".srt", ".vtt"})
    if (name.ends_with(ext)) return true;
  return false;
}

std::uint8_t media_row(std::string_view name) {
  const auto mime = media_kind_of_name(name);
  if (!mime) return 0;
  for (std::size_t i = 0; i < MEDIA_TYPES.size(); ++i)
    if (MEDIA_TYPES[i].mime == *mime) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

struct Found {
  std::string path;  // canonical
  std::string key;   // the sort key: the name, lower-cased
  std::uint8_t media = 0;
  bool folder = false;
  bool beside = true;
  std::uint64_t size = 0;
  bool size_known = false;
};

// The size a listing keeps of a file it just stat'ed: none for one changed
// so recently that it may still be being written.
void note_size(Found& f, const struct stat& st, std::int64_t settled_before) {
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.size_known = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) < settled_before;
}

// Whether a name of a listed folder is a regular file, from its listing
// alone: unknown for a link, which is looked at when asked.
enum class Has { no, yes, unknown };
Has has_name(const FolderListing& listing, std::string_view name) {
  if (std::binary_search(listing.regular_names.begin(), listing.regular_names.end(), name)) return Has::yes;
  if (std::binary_search(listing.linked_names.begin(), listing.linked_names.end(), name)) return Has::unknown;
  return Has::no;
}

// A file (`own_name` its name) takes a picture named after it or else its
// folder's; a folder (`own_name` empty) only the one inside it. A file never
// has itself as its picture. `has` tells whether a name is a regular file;
// nothing when it cannot tell, and `known` is then false.
template <class HasName>
std::optional<std::string> pick_album_art(std::string_view own_name, const HasName& has, bool& known) {
  known = true;
  std::optional<std::string> found;
  const auto look = [&](std::string candidate) {
    const Has h = has(std::string_view(candidate));
    if (h == Has::unknown) known = false;
    if (h == Has::yes) found = std::move(candidate);
    return h != Has::no;  // an unknown stops the search too
  };
  if (!own_name.empty()) {
    const std::string_view stem = file_stem_text(own_name);
    for (const char* ext : {".jpg", ".jpeg", ".png"}) {
      std::string candidate;
      candidate.reserve(stem.size() + 5);
      candidate.append(stem).append(ext);
      if (look(std::move(candidate))) break;
    }
  }
  if (!found && known) {
    for (const char* name : {"folder.jpg", "cover.jpg", "poster.jpg"})
      if (look(name)) break;
  }
  if (!known || !found || *found == own_name) return std::nullopt;
  return found;
}

void append_album_art_element(std::string& out, const ShareServerState& server, std::string_view folder,
                              std::string_view name) {
  fmt::format_to(std::back_inserter(out), "<upnp:albumArtURI>{}</upnp:albumArtURI>",
                 xml_escape(media_url_at(server, join(folder, name))));
}

// Arena offsets are 32 bits; a folder whose texts would pass this is cut short.
constexpr std::size_t MAX_ARENA = std::size_t{0xF0000000};

std::shared_ptr<FolderListing> read_folder(const ShareServerState& server, const std::string& folder,
                                           std::chrono::nanoseconds settle) {
  const std::string& root = server.root.native();
  const bool is_root = folder == root;
  const auto below = path_below(server.root, folder);
  if (!below || has_dot_component(*below)) return nullptr;

  auto listing = std::make_shared<FolderListing>();
  listing->listed_at = Steady::now();
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat st {};
  DIR* dir = ::fstat(fd.get(), &st) == 0 ? ::fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return nullptr;
  (void)fd.release();  // the stream owns it now
  listing->stamp = FolderStamp::of(st);
  listing->unsettled = std::max(listing->stamp.mtime_ns, listing->stamp.ctime_ns) > nanoseconds(wall) - settle.count();
  listing->folder = folder;
  const std::string prefix = id_text(below_root(root, folder));
  listing->id = prefix.empty() ? std::string("0") : object_id_of(prefix);
  listing->id_xml = xml_escape(listing->id);
  const std::int64_t settled_before = nanoseconds(wall) - settle.count();

  std::vector<Found> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    unsigned char type = e->d_type;
    struct stat est {};
    bool stated = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      stated = true;
      type = S_ISLNK(est.st_mode)   ? DT_LNK
             : S_ISDIR(est.st_mode) ? DT_DIR
             : S_ISREG(est.st_mode) ? DT_REG
                                    : DT_FIFO;  // any other kind: never listed
    }
    if (picture_or_subtitle_name(name)) {
      if (type == DT_REG) listing->regular_names.emplace_back(name);
      if (type == DT_LNK) listing->linked_names.emplace_back(name);
    }
    if (type == DT_DIR) {
      found.push_back(Found{join(folder, name), unicode_lower(name), 0, true, true});
    } else if (type == DT_REG) {
      if (const auto row = media_row(name)) {
        // The size is kept with the listing, so a page needs no look at the disk.
        if (!stated && ::fstatat(::dirfd(dir), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(est.st_mode)) continue;  // replaced since the folder was read
        found.push_back(Found{join(folder, name), unicode_lower(name), row});
        note_size(found.back(), est, settled_before);
      }
    } else if (type == DT_LNK) {
      // Listed as the place it leads to, when that lies inside the share.
      const auto target = canonical_of(join(folder, name).c_str());
      if (!target) continue;
      const auto inside = path_below(server.root, *target);
      if (!inside || has_dot_component(*inside)) continue;
      struct stat tst {};
      if (::lstat(target->c_str(), &tst) != 0) continue;
      const std::string_view target_name = last_component(*target);
      const bool beside = parent_of(*target) == folder;
      if (S_ISDIR(tst.st_mode)) {
        found.push_back(Found{*target, unicode_lower(target_name), 0, true, beside});
      } else if (S_ISREG(tst.st_mode)) {
        if (const auto row = media_row(target_name)) {
          found.push_back(Found{*target, unicode_lower(target_name), row, false, beside});
          note_size(found.back(), tst, settled_before);
        }
      }
    }
    // FIFOs, sockets and devices are left out.
  }
  ::closedir(dir);

  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.folder != b.folder) return a.folder;
    return a.key < b.key;  // std::string compares bytes as unsigned
  });
  std::sort(listing->regular_names.begin(), listing->regular_names.end());
  std::sort(listing->linked_names.begin(), listing->linked_names.end());

  // The UpdateID: the stamps, and what is listed for the case where a change
  // came within one tick of the folder's clock and left the stamps as they were.
  std::uint64_t listed = 0;
  for (const Found& f : found) {
    std::uint64_t h = std::hash<std::string_view>{}(f.beside ? last_component(f.path) : std::string_view(f.path));
    listed += mix(h ^ (std::uint64_t{f.folder} << 1 | f.beside));
  }
  const FolderStamp& stamp = listing->stamp;
  const std::uint64_t id = mix(mix(mix(mix(stamp.device ^ listed) ^ stamp.inode) ^ std::uint64_t(stamp.mtime_ns)) ^
                               std::uint64_t(stamp.ctime_ns));
  listing->update_id = static_cast<std::uint32_t>(id ^ (id >> 32));

  std::string& arena = listing->arena;
  const auto at = [&] { return static_cast<std::uint32_t>(arena.size()); };
  listing->entries.reserve(found.size());
  for (const Found& f : found) {
    if (arena.size() > MAX_ARENA) break;
    const std::string_view name = last_component(f.path);
    std::string id;
    if (f.beside) {
      id = prefix;
      if (!is_root) id += '/';
      append_id_component(id, name);
      id = object_id_of(std::move(id));
    } else {
      id = object_id_at(root, f.path);
    }
    ListedEntry e;
    e.media = f.media;
    e.folder = f.folder;
    e.beside = f.beside;
    e.size = f.size;
    e.size_known = f.size_known;
    e.path_at = at();
    arena += f.path;
    e.id_at = at();
    arena += xml_escape(id);
    e.title_at = at();
    arena += xml_escape(utf8_lossy(file_stem_text(name)));
    e.url_at = at();
    arena += xml_escape(media_url_at(server, f.path));
    e.parent_at = at();
    if (!f.beside) arena += xml_escape(object_id_at(root, parent_of(f.path)));
    e.art_at = at();
    if (f.beside && !f.folder) {
      const auto art = pick_album_art(
          name, [&](std::string_view n) { return has_name(*listing, n); }, e.art_known);
      if (art) append_album_art_element(arena, server, folder, *art);
    }
    e.end = at();
    listing->entries.push_back(e);
  }
  arena.shrink_to_fit();
  return listing;
}

std::shared_ptr<const FolderListing> listing_of(const ShareServerState& server, const std::string& folder) {
  static const auto empty = std::make_shared<const FolderListing>();
  const auto asked_at = Steady::now();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return empty;
  auto listing = server.listings.get(folder, FolderStamp::of(st), asked_at,
                                     [&] { return read_folder(server, folder, server.listings.limits().settle); });
  return listing ? listing : empty;
}

// ---- elements ----

// The folder that holds an element: where its pictures and subtitles lie.
struct Where {
  std::string_view path;                 // canonical
  const FolderListing* known = nullptr;  // its listing, when at hand
};

// Whether `name` in the folder is a regular file (links followed). A name
// the folder's listing does not hold was not there when it was read, and
// the folder has not changed since.
bool regular_in(const Where& where, std::string_view name) {
  if (where.known != nullptr && where.known->folder == where.path) {
    const auto& regular = where.known->regular_names;
    const auto& linked = where.known->linked_names;
    if (std::binary_search(regular.begin(), regular.end(), name)) return true;
    if (!std::binary_search(linked.begin(), linked.end(), name)) return false;
  }
  struct stat st {};
  return ::stat(join(where.path, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The picture of an element, looked up now.
void append_album_art(std::string& out, const ShareServerState& server, const Where& where, std::string_view own_name) {
  bool known = true;
  const auto art = pick_album_art(
      own_name, [&](std::string_view n) { return regular_in(where, n) ? Has::yes : Has::no; }, known);
  if (art) append_album_art_element(out, server, where.path, *art);
}

void append_subtitle(std::string& out, const ShareServerState& server, const Where& where, std::string_view name,
                     std::string_view mime) {
  if (!mime.starts_with("video/")) return;
  const std::string_view stem = file_stem_text(name);
  for (const MediaType& type : SUBTITLE_TYPES) {
    const std::string candidate = fmt::format("{}.{}", stem, type.extension);
    if (!regular_in(where, candidate)) continue;
    const std::string url = xml_escape(media_url_at(server, join(where.path, candidate)));
    fmt::format_to(std::back_inserter(out),
                   "<res protocolInfo=\"http-get:*:{}:*\">{}</res><sec:CaptionInfoEx sec:type=\"{}\">{}"
                   "</sec:CaptionInfoEx>",
                   type.mime, url, type.extension, url);
    return;
  }
}

// The texts of one element, escaped.
struct ElementText {
  std::string_view path;
  std::string_view id_xml;
  std::string_view parent_xml;
  std::string_view title_xml;
  std::string_view url_xml;
  std::optional<std::string_view> mime;  // none for a folder
  bool folder = false;
  // What the folder's listing already knows; else looked up now.
  std::optional<std::string_view> art_xml;
  std::optional<std::uint64_t> size;
};

// The size of a file in bytes, 0 when it cannot be read; `folder_fd` (or
// -1) holds the file's folder, so only its name is looked up.
std::uint64_t size_of(std::string_view path, int folder_fd) {
  struct stat st {};
  const bool known = folder_fd >= 0 ? ::fstatat(folder_fd, std::string(last_component(path)).c_str(), &st, 0) == 0
                                    : ::stat(std::string(path).c_str(), &st) == 0;
  return known ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void append_element(std::string& out, const ShareServerState& server, const ElementText& e, const Where& where,
                    const std::function<int()>& folder_fd = {}) {
  const auto text = std::back_inserter(out);
  if (e.folder) {
    const std::string path(e.path);
    const auto inside = listing_of(server, path);
    const Where here{path, inside.get()};
    fmt::format_to(text,
                   "<container id=\"{}\" parentID=\"{}\" restricted=\"1\" childCount=\"{}\"><dc:title>{}</dc:title>"
                   "<upnp:class>object.container.storageFolder</upnp:class>",
                   e.id_xml, e.parent_xml, inside->entries.size(), e.title_xml);
    append_album_art(out, server, here, {});
    out += "</container>";
    return;
  }
  const std::string_view mime = e.mime.value_or("application/octet-stream");
  const std::string_view name = last_component(e.path);
  const std::uint64_t size = e.size ? *e.size : size_of(e.path, folder_fd ? folder_fd() : -1);
  fmt::format_to(text,
                 "<item id=\"{}\" parentID=\"{}\" restricted=\"1\"><dc:title>{}</dc:title><upnp:class>{}</upnp:class>",
                 e.id_xml, e.parent_xml, e.title_xml, upnp_item_class(mime));
  if (e.art_xml) {
    out += *e.art_xml;
  } else {
    append_album_art(out, server, where, name);
  }
  fmt::format_to(text, "<res protocolInfo=\"http-get:*:{}:{}\" size=\"{}\">{}</res>", mime, dlna_features(mime), size,
                 e.url_xml);
  append_subtitle(out, server, where, name, mime);
  out += "</item>";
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

std::shared_ptr<const FolderListing> folder_listing(const ShareServerState& server, const fs::path& folder) {
  return listing_of(server, folder.native());
}

void append_didl_entries(std::string& out, const ShareServerState& server, const FolderListing& listing,
                         std::size_t first, std::size_t count) {
  const Where here{listing.folder, &listing};
  if (first >= listing.entries.size()) return;
  const std::size_t end = first + std::min(count, listing.entries.size() - first);
  // Opened only when a file's size must be looked up.
  UniqueFd folder;
  const std::function<int()> folder_fd = [&] {
    if (!folder.valid()) folder = UniqueFd(::open(listing.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.get();
  };
  for (std::size_t i = first; i < end; ++i) {
    const ListedEntry& e = listing.entries[i];
    const ElementText text{listing.path(e),
                           listing.id_xml_of(e),
                           listing.parent_xml(e),
                           listing.title_xml(e),
                           listing.url_xml(e),
                           e.folder ? std::nullopt : std::optional(MEDIA_TYPES[e.media - 1].mime),
                           e.folder,
                           e.art_known ? std::optional(listing.art_xml(e)) : std::nullopt,
                           e.size_known ? std::optional(e.size) : std::nullopt};
    if (e.beside) {
      append_element(out, server, text, here, folder_fd);
      continue;
    }
    // Reached through a link: its pictures lie beside the place it leads to.
    append_element(out, server, text, Where{parent_of(text.path), nullptr});
  }
}

std::vector<fs::path> list_share_folder(const ShareServerState& server, const fs::path& folder) {
  std::vector<fs::path> out;
  const auto canonical = canonical_of(folder.c_str());
  if (!canonical) return out;
  const auto listing = listing_of(server, *canonical);
  out.reserve(listing->entries.size());
  for (const ListedEntry& e : listing->entries) out.emplace_back(std::string(listing->path(e)));
  return out;
}

std::size_t count_share_folder(const ShareServerState& server, const fs::path& folder) {
  const auto canonical = canonical_of(folder.c_str());
  return canonical ? listing_of(server, *canonical)->entries.size() : 0;
}

bool compare_dir_entries(const fs::path& a, const fs::path& b) {
  const bool fa = folder_at(a.c_str());
  const bool fb = folder_at(b.c_str());
  if (fa != fb) return fa;
  return unicode_lower(a.filename().native()) < unicode_lower(b.filename().native());
}

std::string didl_entry(const ShareServerState& server, const fs::path& path) {
  const std::string& root = server.root.native();
  const std::string id = relative_path_text(server.root, path);
  const std::string parent = path.has_parent_path() ? path.parent_path().native() : root;
  const bool top = id == "0";
  const std::string id_xml = xml_escape(id);
  const std::string parent_xml = xml_escape(top ? "-1" : relative_path_text(server.root, parent));
  const std::string title_xml =
      xml_escape(top ? server.friendly_name : utf8_lossy(file_stem_text(last_component(path.native()))));
  const std::string url_xml = xml_escape(media_url(server, path));
  const bool folder = folder_at(path.c_str());
  const ElementText text{
      path.native(), id_xml, parent_xml, title_xml, url_xml, folder ? std::nullopt : media_kind(path), folder, {}, {}};
  std::string out;
  append_element(out, server, text, Where{parent, nullptr});
  return out;
}

std::uint32_t object_update_id(const ShareServerState& server, const fs::path& path) {
  if (folder_at(path.c_str())) return listing_of(server, path.native())->update_id;
  return server.listings.system_update_id();
}

}  // namespace lorvey
