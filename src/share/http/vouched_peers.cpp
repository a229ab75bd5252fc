/*
 * Swaps in and searches a short address list under one mutex; surplus entries are cut before the
 * lock is taken.
 */
#include "share/http/vouched_peers.h"

#include <algorithm>

namespace lorvey {

void VouchedPeers::assign(std::vector<std::string> ips) {
  if (ips.size() > MAX) ips.resize(MAX);
  std::lock_guard lock(mutex_);
  ips_ = std::move(ips);
}

bool VouchedPeers::contains(std::string_view ip) const {
  std::lock_guard lock(mutex_);
  return std::find(ips_.begin(), ips_.end(), ip) != ips_.end();
}

}  // namespace lorvey
