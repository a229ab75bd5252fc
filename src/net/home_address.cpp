/*
 * Decides whether an IPv4 or IPv6 address belongs to the home network, working on its raw bytes in
 * network order. An address given as text is first parsed into a socket address and then takes the
 * same test, so both forms get the same answer. Other families and text that does not parse are
 * refused.
 */
#include "net/home_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace lorvey {

namespace {

bool is_loopback6(const std::uint8_t* b) {
  for (int i = 0; i < 15; ++i)
    if (b[i] != 0) return false;
  return b[15] == 1;
}

bool is_v4_mapped(const std::uint8_t* b) {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xFF && b[11] == 0xFF;
}

// Parses an IP literal into `storage`; false when it is none.
bool parse_literal(std::string_view text, sockaddr_storage& storage) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, copy.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, copy.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

bool is_home_ipv4(const unsigned char* b) {
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254);
}

bool is_home_address(const sockaddr* address, HomeScope scope) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return is_home_ipv4(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr));
  }
  if (address->sa_family != AF_INET6) return false;
  const auto* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  if (is_loopback6(b)) return true;
  if (scope == HomeScope::media_server) return is_v4_mapped(b) && is_home_ipv4(b + 12);
  // The first two values cover fc00::/7. The mask keeps the top two bits of the second byte for
  // fe80::/10, so FE 80 to FE BF match and FE C0 does not.
  return b[0] == 0xFC || b[0] == 0xFD || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

bool is_home_address(std::string_view ip_literal, HomeScope scope) {
  sockaddr_storage storage;
  return parse_literal(ip_literal, storage) && is_home_address(reinterpret_cast<const sockaddr*>(&storage), scope);
}

std::string ip_text(const sockaddr_storage& address) {
  char buf[INET6_ADDRSTRLEN] = {};
  const void* ip = nullptr;
  if (address.ss_family == AF_INET) ip = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  if (address.ss_family == AF_INET6) ip = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  if (ip == nullptr || !inet_ntop(address.ss_family, ip, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace lorvey
