#pragma once
// The media server's request loop on one admitted connection: keep-alive,
// the request log line, the Host check, the record of peers, the handing of
// each request to the share's answers, and the end of the connection.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "share/http/connection_table.h"
#include "share/http/http_request.h"
#include "share/http/share_socket.h"

namespace lorvey {

// While a connection closes, at most this much of what its peer still
// sends is read and dropped.
inline constexpr std::size_t CLOSE_LINGER_BYTES = 256 * 1024;

// Writes the answer to one request that passed the Host check, its
// Connection line set on the writer; false when the connection must end.
// Called on connection threads, any number at once.
using RequestAnswerer = std::function<bool(const HttpRequest& request, ShareWriter& writer)>;

// Serves requests on `slot`'s connection until it ends. Its first request
// head must come within the first head time, and between requests it waits
// at most the idle time. A request over a limit, with two Host headers or
// framed in a way the server does not read is answered with its 4xx or 5xx
// status before the end. Once the share's stop is raised nothing more is
// answered: a request read after it is dropped with the connection.
void serve_admitted(ConnectionSlot& slot, const RequestAnswerer& answer);

// Ends the server's side of the connection and waits, at most `linger`, for
// the peer's end, so that the last answer is not lost to a reset.
void close_gracefully(int fd, std::chrono::milliseconds linger);

// Whether a Host header value is acceptable: an IPv4 address with a port, an
// IPv6 address in brackets with a port, or a bare IPv4 or IPv6 address
// (brackets at either end dropped). Names, "localhost" included, are not.
bool host_header_allowed(std::string_view value);

}  // namespace lorvey
