/*
 * Walks the system's interface list once, dropping entries by family, then flags, then address
 * range, and pairs each address that remains with the prefix length counted from its netmask.
 */
#include "net/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "net/home_address.h"

namespace lorvey {

namespace {

Ipv4 bytes_of(const sockaddr* sa) {
  Ipv4 out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  std::memcpy(out.data(), &in->sin_addr, 4);
  return out;
}

}  // namespace

bool is_home_interface_address(const Ipv4& a) { return a[0] != 127 && is_home_ipv4(a.data()); }

std::uint8_t prefix_length(const Ipv4& netmask) {
  std::uint8_t bits = 0;
  for (std::uint8_t byte : netmask) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((byte & (1u << bit)) == 0) return bits;
      ++bits;
    }
  }
  return bits;
}

std::vector<LocalAddress> local_ipv4_interfaces() {
  std::vector<LocalAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so this test must come before the
    // family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    const unsigned wanted = IFF_UP | IFF_RUNNING;
    if ((it->ifa_flags & wanted) != wanted) continue;
    const Ipv4 address = bytes_of(it->ifa_addr);
    if (!is_home_interface_address(address)) continue;
    // Without a netmask the address stands alone, as a /32.
    const std::uint8_t prefix = it->ifa_netmask != nullptr ? prefix_length(bytes_of(it->ifa_netmask)) : 32;
    out.push_back(LocalAddress{address, prefix});
  }
  freeifaddrs(list);
  return out;
}

}  // namespace lorvey
