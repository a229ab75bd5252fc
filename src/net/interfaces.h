#pragma once
// The computer's own home-network IPv4 addresses, for the TV search,
// Wake-on-LAN and the media server's announcements.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lorvey {

// An IPv4 address as four bytes in network order.
using Ipv4 = std::array<std::uint8_t, 4>;

// One address of an up interface and its on-link prefix length.
struct LocalAddress {
  Ipv4 address{};
  std::uint8_t prefix = 0;

  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

// Addresses of the interfaces that are up and running, in the system's
// order, keeping only 10/8, 172.16/12, 192.168/16 and 169.254/16
// (loopback and public addresses are left out). Empty on any failure.
std::vector<LocalAddress> local_ipv4_interfaces();

// True for the ranges that local_ipv4_interfaces keeps.
bool is_home_interface_address(const Ipv4& address);

// Number of leading one bits of a netmask in network order (a mask with
// holes counts its leading ones only).
std::uint8_t prefix_length(const Ipv4& netmask);

// The socket address of `ip` and `port` (host byte order).
inline sockaddr_in ipv4_socket_address(const Ipv4& ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  return sa;
}

// Dotted decimal text of an address.
inline std::string format_ipv4(const Ipv4& a) {
  return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' + std::to_string(a[3]);
}

}  // namespace lorvey
