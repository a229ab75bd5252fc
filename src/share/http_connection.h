#pragma once
// The media server's request loop on one admitted connection: keep-alive,
// the request log line, the Host check, the record of peers, the routing to
// the handlers, and the end of the connection.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "share/connection_table.h"

namespace lorvey {

// While a connection closes, at most this much of what its peer still
// sends is read and dropped.
inline constexpr std::size_t CLOSE_LINGER_BYTES = 256 * 1024;

// Serves requests on `slot`'s connection until it ends. Its first request
// head must come within the first head time, and between requests it waits
// at most the idle time. A request over a limit, with two Host headers or
// framed in a way the server does not read is answered with its 4xx or 5xx
// status before the end.
void serve_admitted(ConnectionSlot& slot);

// Ends the server's side of the connection and waits, at most `linger`, for
// the peer's end, so that the last answer is not lost to a reset.
void close_gracefully(int fd, std::chrono::milliseconds linger);

// Whether a Host header value is acceptable: an IPv4 address with a port, an
// IPv6 address in brackets with a port, or a bare IPv4 or IPv6 address
// (brackets at either end dropped). Names, "localhost" included, are not.
bool host_header_allowed(std::string_view value);

}  // namespace lorvey
