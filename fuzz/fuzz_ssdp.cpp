// SSDP answer reading on arbitrary bytes: the first four bytes are the
// sender's address, the rest the datagram. Never crashes, and an accepted
// answer always names the sender and, if any, a port 1 to 65535 written
// plainly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "ecp/ecp_client.h"
#include "ecp/ssdp_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  lorvey::Ipv4 sender{};
  std::memcpy(sender.data(), data, 4);
  const std::string_view datagram(reinterpret_cast<const char*>(data + 4), size - 4);
  const auto address = lorvey::ssdp_answer_address(datagram, sender);
  if (address) {
    const std::string ip = lorvey::format_ipv4(sender);
    if (address->compare(0, ip.size(), ip) != 0) std::abort();
    if (address->size() != ip.size() && (*address)[ip.size()] != ':') std::abort();
    if (!lorvey::is_home_address(ip, lorvey::HomeScope::media_server)) std::abort();
    if (address->size() != ip.size()) {
      const std::string port = address->substr(ip.size() + 1);
      const auto number = lorvey::parse_u16(port);
      if (!number || *number == 0 || std::to_string(*number) != port) std::abort();
    }
  }
  return 0;
}
