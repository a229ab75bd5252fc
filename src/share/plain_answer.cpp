/*
 * Builds a small answer, head and body, as one string, so that a single write to the connection
 * carries all of it.
 */
#include "share/plain_answer.h"

#include <fmt/format.h>

namespace lorvey {

std::string plain_answer_text(std::string_view status, std::string_view content_type,
                              std::string_view extra_lines, std::string_view body) {
  std::string text = fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nServer: {}\r\n",
                                 status, content_type, body.size(), SERVER_TEXT);
  text.reserve(text.size() + extra_lines.size() + 2 + body.size());
  text += extra_lines;
  text += "\r\n";
  text += body;
  return text;
}

Result<void> write_response_head(ShareWriter& writer, std::string_view status,
                                 std::string_view content_type, std::string_view extra_lines,
                                 std::string_view body) {
  return writer.write_all(plain_answer_text(status, content_type, extra_lines, body));
}

}  // namespace lorvey
