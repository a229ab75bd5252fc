#include "share/didl_listing.h"

#include <iterator>

namespace lorvey {

namespace {

std::int64_t nanoseconds_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FolderStamp FolderStamp::of(const struct stat& st) {
  return FolderStamp{st.st_dev, st.st_ino, nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
}

std::string_view FolderListing::name(const ListedEntry& e) const {
  const std::string_view p = path(e);
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::size_t FolderListing::bytes() const {
  std::size_t total = sizeof(FolderListing) + folder.capacity() + id.capacity() + id_xml.capacity() + arena.capacity() +
                      entries.capacity() * sizeof(ListedEntry);
  for (const auto* names : {&regular_names, &linked_names}) {
    total += names->capacity() * sizeof(std::string);
    for (const std::string& n : *names) total += n.capacity() + 1;
  }
  return total;
}

bool ListingCache::fit(const Slot& slot, std::string_view folder, const FolderStamp& stamp,
                       std::chrono::steady_clock::time_point asked_at, bool waited) const {
  const FolderListing* l = slot.listing.get();
  if (l == nullptr || l->folder != folder) return false;
  // Read after the request began: as new as the request can ask for.
  if (l->listed_at >= asked_at) return true;
  // A read that was under way when the request came is as new as the
  // request's own stat, so waiters on an unsettled folder need not read it
  // again one after the other.
  return l->stamp == stamp && (waited || !l->unsettled);
}

std::shared_ptr<const FolderListing> ListingCache::get(std::string_view folder, const FolderStamp& stamp,
                                                       std::chrono::steady_clock::time_point asked_at,
                                                       const Build& build) {
  const Key key{stamp.device, stamp.inode};
  std::unique_lock lock(mutex_);
  for (bool waited = false;; waited = true) {
    const auto it = slots_.find(key);
    if (it == slots_.end()) break;
    if (fit(it->second, folder, stamp, asked_at, waited)) {
      it->second.used = ++clock_;
      return it->second.listing;
    }
    if (!it->second.reading) break;
    read_done_.wait(lock);
  }
  slots_[key].reading = true;
  lock.unlock();

  // The slot stops reading however the read ends, so waiters never hang.
  struct Finish {
    ListingCache& cache;
    const Key& key;
    std::unique_lock<std::mutex>& lock;
    ~Finish() {
      if (!lock.owns_lock()) lock.lock();
      const auto it = cache.slots_.find(key);
      if (it != cache.slots_.end()) {
        it->second.reading = false;
        if (!it->second.listing) cache.slots_.erase(it);
      }
      cache.read_done_.notify_all();
    }
  } finish{*this, key, lock};

  std::shared_ptr<const FolderListing> built = build();
  lock.lock();
  if (!built) {
    // The folder cannot be read now: what was kept of it is of no use.
    if (const auto it = slots_.find(key); it != slots_.end() && it->second.listing) {
      bytes_ -= it->second.bytes;
      it->second.listing.reset();
      it->second.bytes = 0;
    }
    return nullptr;
  }
  ++reads_;
  const Key built_key{built->stamp.device, built->stamp.inode};
  // What was held of the folder, under its key or, when the folder was
  // replaced by another, under the old one's (which is of no use now).
  bool changed = false;
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot& held = it->second;
    if (!held.listing || held.listing->folder != built->folder) {
      ++it;
      continue;
    }
    changed = changed || held.listing->update_id != built->update_id;
    if (it->first == built_key) {
      ++it;
      continue;
    }
    bytes_ -= held.bytes;
    held.listing.reset();
    held.bytes = 0;
    it = held.reading ? std::next(it) : slots_.erase(it);
  }
  if (changed) ++system_update_id_;
  Slot& slot = slots_[built_key];
  bytes_ -= slot.bytes;
  slot.listing.reset();
  slot.bytes = 0;
  // A folder larger than the whole cache is served, not kept.
  if (const std::size_t size = built->bytes(); size <= limits_.max_bytes) {
    slot.listing = built;
    slot.bytes = size;
    slot.used = ++clock_;
    bytes_ += size;
  } else if (!slot.reading && built_key != key) {
    slots_.erase(built_key);
  }
  trim_locked();
  return built;
}

void ListingCache::trim_locked() {
  for (;;) {
    std::size_t held = 0;
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (!it->second.listing) continue;
      ++held;
      if (oldest == slots_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == slots_.end() || (held <= limits_.max_folders && bytes_ <= limits_.max_bytes)) return;
    bytes_ -= oldest->second.bytes;
    if (oldest->second.reading) {
      oldest->second.listing.reset();
      oldest->second.bytes = 0;
    } else {
      slots_.erase(oldest);
    }
  }
}

void ListingCache::set_limits(const ListingLimits& limits) {
  const std::lock_guard lock(mutex_);
  limits_ = limits;
  trim_locked();
}

ListingLimits ListingCache::limits() const {
  const std::lock_guard lock(mutex_);
  return limits_;
}

std::size_t ListingCache::folders() const {
  const std::lock_guard lock(mutex_);
  std::size_t held = 0;
  for (const auto& [key, slot] : slots_) held += slot.listing ? 1 : 0;
  return held;
}

std::size_t ListingCache::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint32_t ListingCache::system_update_id() const {
  const std::lock_guard lock(mutex_);
  return system_update_id_;
}

std::uint64_t ListingCache::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace lorvey
