#pragma once
// The media server's HTTP/1.1 side: the accept loop, connection threads
// kept from one connection to the next (at most MAX_SHARE_CONNECTIONS
// connections at once, MAX_CONNECTIONS_PER_PEER of them from one address),
// each with a keep-alive request loop, the request limits, the request log
// line, the Host check, the record of peers and the routing to the handlers.
// A new connection beyond either limit takes the place of one that is not
// answering a request (silent, part of a request read, kept alive, or
// closing): from the address holding the most slots, the longest waiting,
// one that has just streamed last; only when every slot it may use is
// answering is it answered 503 Service Unavailable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "share/http_request.h"
#include "share/share_socket.h"
#include "share/share_state.h"

namespace lorvey {

inline constexpr std::size_t MAX_REQUEST_LINE = 8192;  // line feed included
inline constexpr std::size_t MAX_HEADER_LINES = 64;
inline constexpr std::uint64_t MAX_REQUEST_BODY = 65536;

// Thread body: the connection threads take turns accepting on `listener`
// until one sees the share's stop flag after an accept (the share's stop
// connects to wake it); then this closes the listener, lets the waiting
// connection threads go and returns. Peers that fail is_home_address are
// closed without a byte.
void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> state);

// Serves requests on one accepted connection until it ends; closes the
// socket in every case. Its first request head must come within the first
// head time, and between requests it waits at most the idle time. A request
// over a limit, or with two Host headers, is answered with its 4xx status
// before the end. The error says why it ended; nobody shows it.
Result<void> serve_connection(ShareServerState& state, UniqueFd socket);

// Whether a Host header value is acceptable: an IPv4 address with a port, an
// IPv6 address in brackets with a port, or a bare IPv4 or IPv6 address
// (brackets at either end dropped). Names, "localhost" included, are not.
bool host_header_allowed(std::string_view value);

}  // namespace lorvey
