#pragma once
// The addresses the program vouches for to its share: the devices it drives
// or has found on the network. The share answers their searches as it does
// those of its own clients, however many others search.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvey {

class KnownPeers {
 public:
  // Sixty-four found devices and the one driven, with room to spare.
  static constexpr std::size_t MAX = 80;

  // Replaces the set: IP texts without ports, the first MAX of them.
  void assign(std::vector<std::string> ips);
  bool contains(std::string_view ip) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ips_;  // few: looked through in turn
};

}  // namespace lorvey
