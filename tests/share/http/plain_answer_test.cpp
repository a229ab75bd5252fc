/*
 * Pins the exact bytes of plain HTTP answers and of HTTP dates by comparing whole strings, so a
 * changed header order, space or line end fails here. No server or socket is involved.
 */
#include "share/http/plain_answer.h"

#include <gtest/gtest.h>

namespace lorvey {
namespace {

TEST(PlainAnswer, Layout) {
  EXPECT_EQ(plain_answer_text(STATUS_NOT_FOUND, PLAIN_CONTENT_TYPE, {}, NOT_FOUND_BODY),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\n\r\nnot found");
  // Extra header lines bring their own CRLF and land after Server, before the blank line; an empty
  // body still gets Content-Length: 0.
  EXPECT_EQ(plain_answer_text("200 OK", PLAIN_CONTENT_TYPE, "SID: a\r\nTIMEOUT: b\r\n", {}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\nSID: a\r\nTIMEOUT: b\r\n\r\n");
  EXPECT_EQ(plain_answer_text(PlainAnswer{"200 OK", std::string(XML_CONTENT_TYPE), {}, "<a/>"}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 4\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\n\r\n<a/>");
  // 9 for "text/xml;", 1 space, 15 for the charset with its two quotes; a counted terminating zero
  // would give 26.
  EXPECT_EQ(XML_CONTENT_TYPE.size(), 25u);
}

TEST(PlainAnswer, HttpDateIsImfFixdate) {
  using std::chrono::seconds;
  // Covers a zero-padded day, the epoch itself, the leap day of a century year divisible by 400,
  // and a year's last second.
  const struct {
    long long unix_seconds;
    const char* text;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1767225599, "Wed, 31 Dec 2025 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_date(std::chrono::system_clock::time_point(seconds(c.unix_seconds))), c.text) << c.unix_seconds;
  }
  // A part of a second does not round up.
  EXPECT_EQ(http_date(std::chrono::system_clock::time_point(seconds(784111777) + std::chrono::milliseconds(999))),
            "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace lorvey
