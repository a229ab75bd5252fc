/*
 * Builds the server's plain answers as one string each and hands them to the connection's writer.
 * write_response_head joins the date, the caller's lines and the Connection line, has
 * plain_answer_text lay them out before the body, and drops the body for a HEAD. The refusal
 * helpers turn a numeric code into a status text, and that into a short body.
 */
#include "share/http/plain_answer.h"

#include <ctime>

#include <fmt/format.h>

#include "base/text.h"

namespace lorvey {

std::string plain_answer_text(std::string_view status, std::string_view content_type, std::string_view extra_lines,
                              std::string_view body) {
  std::string text = fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nServer: {}\r\n", status,
                                 content_type, body.size(), SERVER_TEXT);
  text.reserve(text.size() + extra_lines.size() + 2 + body.size());
  text += extra_lines;
  text += "\r\n";
  text += body;
  return text;
}

std::string http_date(std::chrono::system_clock::time_point at) {
  // Fixed English names: the locale must not change a protocol field.
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) utc = std::tm{};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", DAYS[utc.tm_wday % 7], utc.tm_mday,
                     MONTHS[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string date_line() { return fmt::format("Date: {}\r\n", http_date(std::chrono::system_clock::now())); }

Result<void> write_response_head(ShareWriter& writer, std::string_view status, std::string_view content_type,
                                 std::string_view extra_lines, std::string_view body) {
  std::string lines = date_line();
  lines += extra_lines;
  lines += writer.connection_line();
  std::string text = plain_answer_text(status, content_type, lines, body);
  // The body stands last, so cutting its size off the end leaves the head whole, its
  // Content-Length still counting the body left out.
  if (writer.head_only()) text.resize(text.size() - body.size());
  return writer.write_all(text);
}

std::string_view refusal_status(std::uint16_t code) {
  // Compares the three leading digits; 400 is not listed, since the fallback below gives it.
  for (const std::string_view status :
       {STATUS_PAYLOAD_TOO_LARGE, STATUS_URI_TOO_LONG, STATUS_HEADERS_TOO_LARGE, STATUS_NOT_IMPLEMENTED,
        STATUS_VERSION_NOT_SUPPORTED, STATUS_SERVICE_UNAVAILABLE})
    if (status.substr(0, 3) == std::to_string(code)) return status;
  return STATUS_BAD_REQUEST;
}

// "413 Payload Too Large" gives "payload too large"; without a space, npos + 1 wraps to 0 and the
// whole status is lower-cased.
std::string refusal_body(std::string_view status) { return ascii_lower(status.substr(status.find(' ') + 1)); }

}  // namespace lorvey
