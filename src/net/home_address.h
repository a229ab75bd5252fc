#pragma once
// Who counts as on the home network: the one test behind every address the
// TV client connects to and every peer the media server lets in.

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace lorvey {

// Private (10/8, 172.16/12, 192.168/16), link-local (169.254/16) and
// loopback (127/8) IPv4 are home to both. IPv6 differs: the TV client also
// reaches unique-local and link-local TVs; the media server takes an
// IPv4-mapped address as its IPv4 and of other IPv6 only ::1.
enum class HomeScope { tv_client, media_server };

bool is_home_address(const sockaddr* address, HomeScope scope);      // AF_INET / AF_INET6, else false
bool is_home_address(std::string_view ip_literal, HomeScope scope);  // false when not an IP literal

// The IPv4 part of the test, on four bytes in network order.
bool is_home_ipv4(const unsigned char* b);

// The IP address of a socket address without the port (dotted decimal for
// IPv4), as the tests above read it back; empty for other families.
std::string ip_text(const sockaddr_storage& address);

}  // namespace lorvey
