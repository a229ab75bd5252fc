#pragma once
// Every answer of the media server that is not a media transfer, in one
// fixed layout, and the header values the whole server shares.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/upnp_names.h"
#include "share/http/share_socket.h"

namespace lorvey {

inline constexpr std::string_view XML_CONTENT_TYPE = "text/xml; charset=\"utf-8\"";
inline constexpr std::string_view PLAIN_CONTENT_TYPE = "text/plain";

inline constexpr std::string_view STATUS_OK = "200 OK";
inline constexpr std::string_view STATUS_FORBIDDEN = "403 Forbidden";
inline constexpr std::string_view STATUS_NOT_FOUND = "404 Not Found";
inline constexpr std::string_view STATUS_RANGE_NOT_SATISFIABLE = "416 Range Not Satisfiable";
inline constexpr std::string_view STATUS_BAD_REQUEST = "400 Bad Request";
inline constexpr std::string_view STATUS_NOT_ACCEPTABLE = "406 Not Acceptable";
inline constexpr std::string_view STATUS_PAYLOAD_TOO_LARGE = "413 Payload Too Large";
inline constexpr std::string_view STATUS_URI_TOO_LONG = "414 URI Too Long";
inline constexpr std::string_view STATUS_HEADERS_TOO_LARGE = "431 Request Header Fields Too Large";
inline constexpr std::string_view STATUS_NOT_IMPLEMENTED = "501 Not Implemented";
inline constexpr std::string_view STATUS_VERSION_NOT_SUPPORTED = "505 HTTP Version Not Supported";
inline constexpr std::string_view STATUS_SERVICE_UNAVAILABLE = "503 Service Unavailable";
inline constexpr std::string_view FORBIDDEN_BODY = "forbidden";
inline constexpr std::string_view NOT_FOUND_BODY = "not found";

// The Connection lines an answer may carry: the server closes after it, or
// keeps an HTTP/1.0 connection that asked for it.
inline constexpr std::string_view CONNECTION_CLOSE_LINE = "Connection: close\r\n";
inline constexpr std::string_view CONNECTION_KEEP_ALIVE_LINE = "Connection: keep-alive\r\n";

// One plain answer. `extra_lines` is written as is between the Server line
// and the blank line; each of its lines already ends in CR LF.
struct PlainAnswer {
  std::string status;
  std::string content_type;
  std::string extra_lines;
  std::string body;
};

// The bytes of a plain answer: status line, Content-Type, Content-Length,
// Server, the extra lines, a blank line, the body (there also for HEAD).
std::string plain_answer_text(std::string_view status, std::string_view content_type, std::string_view extra_lines,
                              std::string_view body);
inline std::string plain_answer_text(const PlainAnswer& a) {
  return plain_answer_text(a.status, a.content_type, a.extra_lines, a.body);
}

// An HTTP date in the IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point at);

// "Date: <now>" and CR LF: every answer carries it right after its Server line.
std::string date_line();

// The status line text of a refusal's code (400 gives "400 Bad Request");
// a code the server never refuses with gives 400's.
std::string_view refusal_status(std::uint16_t code);

// The body of a plain refusal: its status's reason, in lower case.
std::string refusal_body(std::string_view status);

// Writes one plain answer with a single send: its extra lines follow the
// Date line and come before the writer's Connection line; to a HEAD, all
// but the body. Fails with the write error, after which the caller ends the
// connection.
Result<void> write_response_head(ShareWriter& writer, std::string_view status, std::string_view content_type,
                                 std::string_view extra_lines, std::string_view body);
inline Result<void> write_response_head(ShareWriter& writer, const PlainAnswer& a) {
  return write_response_head(writer, a.status, a.content_type, a.extra_lines, a.body);
}

// The fixed "404 Not Found" of unknown routes and missing media.
inline Result<void> write_not_found(ShareWriter& writer) {
  return write_response_head(writer, STATUS_NOT_FOUND, PLAIN_CONTENT_TYPE, {}, NOT_FOUND_BODY);
}

}  // namespace lorvey
