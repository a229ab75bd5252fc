#pragma once
// Which peers have talked to the share over HTTP.

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// Peer IP text (no port) to the time of its last request that passed the
// Host check. At most MAX_CLIENTS of them, the one whose last request is
// oldest forgotten first, so that requests from ever new addresses cannot
// grow it without end. Lock order: SharedState first, then this.
class ShareClients {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::size_t MAX_CLIENTS = 4096;

  void record(const std::string& peer, time_point at);
  std::optional<time_point> last_seen(std::string_view peer) const;
  std::map<std::string, time_point, std::less<>> snapshot() const;

 private:
  struct Seen {
    time_point at;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
  std::list<std::string> order_;  // least recently recorded first
};

}  // namespace lorvey
