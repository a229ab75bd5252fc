#pragma once
// The addresses the share is told to vouch for. Over HTTP no stranger
// takes a slot of theirs, and over SSDP their searches are answered as
// those of the share's own clients are, however many others search.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvey {

class VouchedPeers {
 public:
  // Sixty-four found and one more, with room to spare.
  static constexpr std::size_t MAX = 80;

  // Replaces the set: IP texts without ports, the first MAX of them.
  void assign(std::vector<std::string> ips);
  bool contains(std::string_view ip) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ips_;  // few: looked through in turn
};

}  // namespace lorvey
