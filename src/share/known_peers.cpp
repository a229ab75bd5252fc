/*
 * Holds a capped list of address texts; a lookup needs an exact text match, and an empty list
 * matches none.
 */
#include "share/known_peers.h"

#include <algorithm>

namespace lorvey {

void KnownPeers::assign(std::vector<std::string> ips) {
  if (ips.size() > MAX) ips.resize(MAX);
  std::lock_guard lock(mutex_);
  ips_ = std::move(ips);
}

bool KnownPeers::contains(std::string_view ip) const {
  std::lock_guard lock(mutex_);
  return std::find(ips_.begin(), ips_.end(), ip) != ips_.end();
}

}  // namespace lorvey
