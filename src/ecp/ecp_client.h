#pragma once
// The TV's control protocol: plain HTTP/1.1 on TCP port 8060, one connection
// per request, the whole reply read until the TV closes. Every failure comes
// back as a sentence for the user.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "net/home_address.h"
#include "net/interfaces.h"

namespace lorvey {

inline constexpr std::uint16_t ECP_PORT = 8060;
inline constexpr int ECP_TIMEOUT_MS = 3000;  // connect, and each read and write
// The whole exchange, from the connect to the reply's last byte: a TV that
// trickles its reply a byte at a time never runs into the per-read limit.
inline constexpr std::chrono::milliseconds ECP_EXCHANGE_LIMIT{10000};
inline constexpr std::size_t ECP_REPLY_CAP = 8 * 1024 * 1024;

// One request to the TV at `address` ("192.168.1.50", "host:8061", "[fe80::1]:8060").
// `path` starts with '/' and may hold a query; it is sent as is, so a path
// holding a space, a control byte or a non-ASCII byte is refused. A failure
// of the connection, a write or a read names the TV: "{address}: Connection
// refused"; a time-out of one step or of the whole exchange is "{address}:
// Connection timed out". Only a failure judged from the TV's reply carries
// an HTTP status.
Result<Bytes> http_exchange(std::string_view address, std::string_view method, std::string_view path);

// The IPv4 address that an address text as above names, its port left
// out; nothing for a host name, an IPv6 literal or a text naming no peer.
std::optional<Ipv4> address_ipv4(std::string_view address);

// The limit for exchanges that start from now on (ECP_EXCHANGE_LIMIT unless
// changed); returns the one before. Tests shorten it.
std::chrono::milliseconds set_ecp_exchange_limit(std::chrono::milliseconds limit);

// http_exchange with the body decoded as UTF-8 (invalid sequences become U+FFFD).
Result<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path);

// POST /keypress/{key}; the reply body is dropped.
Result<void> send_keypress(std::string_view address, std::string_view key);

// POST /launch/{channel_id}; the reply body is dropped.
Result<void> launch_channel(std::string_view address, std::string_view channel_id);

// The reply after the CR LF CR LF found at `separator`; empty when nothing follows.
Bytes response_body(std::string_view reply, std::size_t separator);

// Judges a whole reply as read off the socket: the body on a 2xx status,
// otherwise the sentence naming `address`. A failure that came with an HTTP
// status carries it (Error::http_status): the TV answered, if not as asked.
// Pure.
Result<Bytes> judge_reply(std::string_view address, std::string_view reply);

}  // namespace lorvey
