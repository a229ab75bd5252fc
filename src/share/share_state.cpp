/*
 * Keeps one time per peer behind a mutex, since connection threads and the SSDP thread use the map
 * at once.
 */
#include "share/share_state.h"

namespace lorvey {

void ShareClients::record(const std::string& peer, time_point at) {
  std::lock_guard lock(mutex_);
  seen_.insert_or_assign(peer, at);
}

std::optional<ShareClients::time_point> ShareClients::last_seen(std::string_view peer) const {
  std::lock_guard lock(mutex_);
  const auto it = seen_.find(peer);
  if (it == seen_.end()) return std::nullopt;
  return it->second;
}

// Copies under the lock, so the caller walks the result without holding up record.
std::map<std::string, ShareClients::time_point, std::less<>> ShareClients::snapshot() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace lorvey
