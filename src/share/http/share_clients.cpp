/*
 * Remembers when each peer was last heard, in a map for lookup and a list for age. Each map entry
 * holds its peer's list position, so both containers change together under the one mutex.
 */
#include "share/http/share_clients.h"

#include <iterator>

namespace lorvey {

void ShareClients::record(const std::string& peer, time_point at) {
  std::lock_guard lock(mutex_);
  if (const auto it = seen_.find(peer); it != seen_.end()) {
    it->second.at = at;
    // Splicing relinks the node, so the stored iterator stays valid.
    order_.splice(order_.end(), order_, it->second.order);
    return;
  }
  order_.push_back(peer);
  seen_.emplace(peer, Seen{at, std::prev(order_.end())});
  if (seen_.size() > MAX_CLIENTS) {
    // The map goes first: its key is read from the node that pop_front destroys.
    seen_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<ShareClients::time_point> ShareClients::last_seen(std::string_view peer) const {
  std::lock_guard lock(mutex_);
  const auto it = seen_.find(peer);
  if (it == seen_.end()) return std::nullopt;
  return it->second.at;
}

std::map<std::string, ShareClients::time_point, std::less<>> ShareClients::snapshot() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, time_point, std::less<>> out;
  for (const auto& [peer, seen] : seen_) out.emplace_hint(out.end(), peer, seen.at);
  return out;
}

}  // namespace lorvey
