/*
 * Pins the exact bytes of plain_answer_text, header order and blank line included; no Date line
 * appears in them.
 */
#include "share/plain_answer.h"

#include <gtest/gtest.h>

namespace lorvey {
namespace {

TEST(PlainAnswer, Layout) {
  EXPECT_EQ(plain_answer_text(STATUS_NOT_FOUND, PLAIN_CONTENT_TYPE, {}, NOT_FOUND_BODY),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\n\r\nnot found");
  // Extra header lines go in verbatim after Server, so each brings its own CR LF; an empty body
  // still gets Content-Length: 0.
  EXPECT_EQ(plain_answer_text("200 OK", PLAIN_CONTENT_TYPE, "SID: a\r\nTIMEOUT: b\r\n", {}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\nSID: a\r\nTIMEOUT: b\r\n\r\n");
  EXPECT_EQ(plain_answer_text(PlainAnswer{"200 OK", std::string(XML_CONTENT_TYPE), {}, "<a/>"}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 4\r\n"
            "Server: UPnP/1.0 lorvey-remote\r\n\r\n<a/>");
  // The count takes in both quotes but no terminating NUL.
  EXPECT_EQ(XML_CONTENT_TYPE.size(), 25u);
}

}  // namespace
}  // namespace lorvey
