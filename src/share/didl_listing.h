#pragma once
// The sorted listings of the shared folder's folders, kept in memory between
// Browse requests so that a page costs the page and not the folder. Each is
// keyed by the folder's identity (device, inode) and checked against its
// change stamps (mtime and ctime in nanoseconds) with one stat at each use:
// adding, removing or renaming an entry changes them, so a change shows at
// the next Browse.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvey {

// What a folder's stat says about its identity and its last change.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static FolderStamp of(const struct stat& st);
  bool operator==(const FolderStamp&) const = default;
};

// One listed entry. Its texts lie in the listing's arena, built once.
struct ListedEntry {
  std::uint32_t path_at = 0;    // canonical path, raw bytes
  std::uint32_t id_at = 0;      // object id, XML-escaped
  std::uint32_t title_at = 0;   // title, XML-escaped
  std::uint32_t url_at = 0;     // media URL, XML-escaped
  std::uint32_t parent_at = 0;  // parent id, XML-escaped; empty: the listed folder's own id
  std::uint32_t art_at = 0;     // the albumArtURI element, when art_known; may be empty
  std::uint32_t end = 0;
  // A file's size when the folder was read. A file changed just before (it
  // may still be being written) is looked at again at each page instead.
  std::uint64_t size = 0;
  bool size_known = false;
  // The picture was chosen from the folder's names when it was read; else
  // (a candidate is a link, or the entry lies elsewhere) it is chosen at
  // each page.
  bool art_known = false;
  std::uint8_t media = 0;  // 1 + the row of MEDIA_TYPES; 0 for a folder
  bool folder = false;
  bool beside = true;  // lies in the listed folder itself, not reached through a link
};

// A folder's acceptable entries in listing order with their sizes and
// pictures, and the names inside it that a picture or subtitle search may
// ask about. Never changed once built.
struct FolderListing {
  std::string folder;  // canonical path
  std::string id;      // the folder's object id, not XML-escaped
  std::string id_xml;  // the same, XML-escaped
  FolderStamp stamp;
  // The folder's UpdateID, drawn from its stamps and what it lists: it moves
  // whenever the listing does, and stays across restarts when it does not.
  std::uint32_t update_id = 0;
  // The steady time just before the folder was read; a request that began
  // earlier may use the listing whatever its stamps say.
  std::chrono::steady_clock::time_point listed_at{};
  // The folder changed so shortly before it was read that a later change
  // could carry the same stamps (time stamps are coarse): trusted only by
  // requests that began before it was read.
  bool unsettled = false;

  std::vector<ListedEntry> entries;
  std::string arena;
  // Names ending in .jpg, .jpeg, .png, .srt or .vtt, sorted: regular files,
  // and links (to be looked at when asked).
  std::vector<std::string> regular_names;
  std::vector<std::string> linked_names;

  std::string_view path(const ListedEntry& e) const { return text(e.path_at, e.id_at); }
  std::string_view id_xml_of(const ListedEntry& e) const { return text(e.id_at, e.title_at); }
  std::string_view title_xml(const ListedEntry& e) const { return text(e.title_at, e.url_at); }
  std::string_view url_xml(const ListedEntry& e) const { return text(e.url_at, e.parent_at); }
  std::string_view parent_xml(const ListedEntry& e) const {
    return e.parent_at == e.art_at ? std::string_view(id_xml) : text(e.parent_at, e.art_at);
  }
  std::string_view art_xml(const ListedEntry& e) const { return text(e.art_at, e.end); }
  // The last component of an entry's path.
  std::string_view name(const ListedEntry& e) const;

  // Memory the listing holds, roughly.
  std::size_t bytes() const;

 private:
  std::string_view text(std::uint32_t from, std::uint32_t to) const {
    return std::string_view(arena).substr(from, to - from);
  }
};

struct ListingLimits {
  std::size_t max_folders = 256;
  std::size_t max_bytes = std::size_t{96} << 20;
  // How long after a folder's last change its stamps are trusted to move
  // again at the next change: file systems stamp with a coarse clock (a
  // kernel tick; two seconds on FAT).
  std::chrono::nanoseconds settle = std::chrono::seconds(3);
};

// Listings shared by the connection threads of one share, least recently
// used dropped first beyond the limits. Thread-safe; a folder being read by
// one thread is waited for, not read again, by the others.
class ListingCache {
 public:
  using Build = std::function<std::shared_ptr<FolderListing>()>;

  // The listing of the canonical folder `folder`, whose stat just gave
  // `stamp` (taken after `asked_at`); `build` reads the folder when the
  // cache has nothing fit to use. Never null when `build` gives a listing.
  std::shared_ptr<const FolderListing> get(std::string_view folder, const FolderStamp& stamp,
                                           std::chrono::steady_clock::time_point asked_at, const Build& build);

  void set_limits(const ListingLimits& limits);
  ListingLimits limits() const;

  // The share's SystemUpdateID: 1 at first, one more each time a folder is
  // read again and its UpdateID differs from that of the listing held.
  std::uint32_t system_update_id() const;

  // What the cache holds now, and how many folders it has read.
  std::size_t folders() const;
  std::size_t bytes() const;
  std::uint64_t reads() const;

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Slot {
    std::shared_ptr<const FolderListing> listing;
    std::size_t bytes = 0;
    std::uint64_t used = 0;
    bool reading = false;
  };

  bool fit(const Slot& slot, std::string_view folder, const FolderStamp& stamp,
           std::chrono::steady_clock::time_point asked_at, bool waited) const;
  void trim_locked();

  mutable std::mutex mutex_;
  std::condition_variable read_done_;
  ListingLimits limits_;
  std::map<Key, Slot> slots_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::uint64_t reads_ = 0;
  std::uint32_t system_update_id_ = 1;
};

}  // namespace lorvey
