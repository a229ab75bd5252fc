// The request loop against the real server on loopback: what it reads, what
// it refuses (with a 4xx, or for a peer gone or too slow without a word, and
// then the end of the connection), how it routes and when it keeps the
// connection.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "share/http/http_connection.h"
#include "share/http/plain_answer.h"
#include "share/http/request_reader.h"
#include "share/upnp_routes.h"
#include "share/share_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::NOT_FOUND;
using test::RawClient;
using test::ShareHarness;

// The answer after which the server closes.
std::string refused(std::string_view status, std::string_view body) {
  return plain_answer_text(status, PLAIN_CONTENT_TYPE, CONNECTION_CLOSE_LINE, body);
}
const std::string FORBIDDEN = refused("403 Forbidden", "forbidden");
const std::string BAD_REQUEST = refused("400 Bad Request", "bad request");
const std::string TOO_LARGE = refused("413 Payload Too Large", "payload too large");
const std::string URI_TOO_LONG = refused("414 URI Too Long", "uri too long");
const std::string HEADERS_TOO_LARGE = refused("431 Request Header Fields Too Large", "request header fields too large");
const std::string NOT_IMPLEMENTED = refused("501 Not Implemented", "not implemented");

// What became of one request on a fresh connection: the answer's bytes, or
// nothing when the server closed without answering.
std::optional<std::string> outcome(ShareHarness& server, std::string_view request) {
  RawClient client(server.port());
  if (!client.send(request)) return std::nullopt;
  const auto answer = client.read_answer();
  if (!answer) return std::nullopt;
  return answer->text();
}

// A request sent whole on a fresh connection, the stream ended after it,
// and what the server owes it before it closes.
struct Sent {
  const char* name;
  std::string request;
  std::optional<std::string> answer;  // nothing: closed without a word
};

template <std::size_t N>
void expect_answers(ShareHarness& server, const Sent (&cases)[N]) {
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request)) << c.name;
    ::shutdown(client.fd(), SHUT_WR);  // the stream ends after the request
    const auto answer = client.read_answer();
    if (c.answer) {
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->text(), *c.answer) << c.name;
    } else {
      EXPECT_FALSE(answer) << c.name << ": " << (answer ? answer->status : "");
    }
    EXPECT_TRUE(client.closed_by_server()) << c.name;
  }
}

std::string headers_request(std::size_t count, std::string_view line = "X-Filler: 1") {
  std::string request = "GET /nothing HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) request += std::string(line) + "\r\n";
  return request + "\r\n";
}

// A POST of chunks of these sizes, then `trailers` trailer lines.
std::string chunked_body(std::initializer_list<std::size_t> sizes, std::size_t trailers = 0) {
  std::string request = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::size_t size : sizes) request += fmt::format("{:x}\r\n{}\r\n", size, std::string(size, 'c'));
  request += "0\r\n";
  for (std::size_t i = 0; i < trailers; ++i) request += "X-T: 1\r\n";
  return request + "\r\n";
}

// A POST of one-byte chunks whose size lines carry extensions of about a
// thousand bytes, the bytes besides their data (size lines, line ends, the
// last chunk's line) `framing` in all.
std::string chunks_framed_by(std::size_t framing) {
  constexpr std::size_t EACH = 1000;  // of framing: "1;x=" + value + CR LF, then CR LF after the byte
  std::string request = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::size_t left = framing - 3;  // "0" CR LF
  for (std::size_t n = left / EACH; n > 0; --n) {
    const std::size_t size = n == 1 ? EACH + left % EACH : EACH;
    request += "1;x=" + std::string(size - 8, 'v') + "\r\nc\r\n";
  }
  return request + "0\r\n\r\n";
}

TEST(HttpRequests, LimitsOfLinesHeadersAndBodies) {
  ShareHarness server;
  // "GET " + path + " HTTP/1.1" is 8191 bytes.
  const std::string path_8191 = "/" + std::string(8191 - 4 - 9 - 1, 'a');
  const Sent cases[] = {
      {"line of 8191 bytes and its LF", "GET " + path_8191 + " HTTP/1.1\n\r\n", NOT_FOUND},
      {"8192 bytes without a LF", "GET " + path_8191 + " HTTP/1.1X\r\n\r\n", URI_TOO_LONG},
      {"header line of 8192 bytes", "GET / HTTP/1.1\r\nX: " + std::string(8192, 'b') + "\r\n\r\n", HEADERS_TOO_LARGE},
      {"64 header lines", headers_request(64), NOT_FOUND},
      {"65 header lines", headers_request(65), HEADERS_TOO_LARGE},
      {"64 lines without a colon", headers_request(64, "no colon here"), BAD_REQUEST},
      {"65 lines without a colon", headers_request(65, "no colon here"), BAD_REQUEST},
      {"request line not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"header line not UTF-8", "GET / HTTP/1.1\r\nX: \xc3\x28\r\n\r\n", BAD_REQUEST},
      {"body of 65536", "POST /x HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'c'), NOT_FOUND},
      {"body of 65537", "POST /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + std::string(65537, 'c'), TOO_LARGE},
      {"length +5", "POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", BAD_REQUEST},
      {"length -5", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", BAD_REQUEST},
      {"length 5 5", "POST /x HTTP/1.1\r\nContent-Length: 5 5\r\n\r\nabcdeabcde", BAD_REQUEST},
      {"length empty", "POST /x HTTP/1.1\r\nContent-Length:\r\n\r\n", BAD_REQUEST},
      {"length +", "POST /x HTTP/1.1\r\nContent-Length: +\r\n\r\n", BAD_REQUEST},
      {"length 0x10", "POST /x HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", BAD_REQUEST},
      {"length beyond 64 bits", "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", BAD_REQUEST},
      {"chunks of 65536 in all", chunked_body({0x8000, 0x8000}), NOT_FOUND},
      {"chunks of 65537 in all, each under the limit", chunked_body({0x8000, 0x8000, 1}), TOO_LARGE},
      {"64 trailer lines", chunked_body({1}, 64), NOT_FOUND},
      {"65 trailer lines", chunked_body({1}, 65), HEADERS_TOO_LARGE},
      {"chunks framed by 65536 bytes", chunks_framed_by(MAX_CHUNK_FRAMING), NOT_FOUND},
      {"chunks framed by 65537 bytes, each size line short", chunks_framed_by(MAX_CHUNK_FRAMING + 1), TOO_LARGE},
      {"body shorter than its length", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", std::nullopt},
      {"only a method", "GET\r\nHost: 127.0.0.1\r\n\r\n", BAD_REQUEST},
      {"empty lines alone are no request", "\r\n\r\n", std::nullopt},
      {"a head the end of the stream cuts short", "GET / HTTP/1.1\r\nX: 1\r\n", std::nullopt},
      {"a request line cut short", "GET / HTTP/1.1", std::nullopt},
      {"a header line cut short", "GET / HTTP/1.1\r\nX: 1", std::nullopt},
  };
  expect_answers(server, cases);
}

// RFC 9112's framing: empty lines before a request line, header lines, and
// a body of Content-Length bytes or in chunks, never read out of step.
TEST(HttpRequests, FramingAsHttp11Has) {
  ShareHarness server;
  const std::string post = "POST /x HTTP/1.1\r\n";
  const Sent cases[] = {
      {"an empty line before the request line", "\r\n" + get("/x"), NOT_FOUND},
      {"a few, bare line feeds too", "\r\n\n\r\n" + get("/x"), NOT_FOUND},
      {"a header line without a colon", "GET /x HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", BAD_REQUEST},
      {"white space before the colon", "GET /x HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", BAD_REQUEST},
      {"a line folded onto the last", "GET /x HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", BAD_REQUEST},
      {"an empty field name", "GET /x HTTP/1.1\r\n: a\r\n\r\n", BAD_REQUEST},
      {"chunks", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", NOT_FOUND},
      {"chunks with extensions and trailers",
       post + "Transfer-Encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", NOT_FOUND},
      {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", BAD_REQUEST},
      {"a chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", BAD_REQUEST},
      {"chunks past the body limit", post + "Transfer-Encoding: chunked\r\n\r\n10001\r\n", TOO_LARGE},
      {"chunks cut short", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", std::nullopt},
      {"a coding not known", post + "Transfer-Encoding: gzip\r\n\r\n", NOT_IMPLEMENTED},
      {"one before the chunks", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", NOT_IMPLEMENTED},
      {"chunks not last", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", BAD_REQUEST},
      {"chunks and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", BAD_REQUEST},
      {"chunks in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", BAD_REQUEST},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", BAD_REQUEST},
  };
  expect_answers(server, cases);

  // Nothing RFC 9112 refuses is read some way of its own, since another
  // reader on the path would frame it otherwise: one request read as two.
  // Each is refused, one answer and the end of the connection.
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string VERSION_NOT_SUPPORTED = refused("505 HTTP Version Not Supported", "http version not supported");
  const Sent strict[] = {
      {"a line of white space folds, never ends the head", "GET /x HTTP/1.1\r\nX: 1\r\n \r\n" + get("/y"), BAD_REQUEST},
      {"a tab alone", "GET /x HTTP/1.1\r\nX: 1\r\n\t\r\n\r\n", BAD_REQUEST},
      {"a vertical tab alone", "GET /x HTTP/1.1\r\nX: 1\r\n\v\r\n\r\n", BAD_REQUEST},
      {"a no-break space alone", "GET /x HTTP/1.1\r\nX: 1\r\n\xc2\xa0\r\n\r\n", BAD_REQUEST},
      {"a length after a sign", post + "Content-Length: +3\r\n\r\nabc", BAD_REQUEST},
      {"a length and a vertical tab", post + "Content-Length: 3\v\r\n\r\nabc", BAD_REQUEST},
      {"a length and a no-break space", post + "Content-Length: 3\xc2\xa0\r\n\r\nabc", BAD_REQUEST},
      {"chunked and a vertical tab", post + "Transfer-Encoding: chunked\v\r\n\r\n0\r\n\r\n", BAD_REQUEST},
      {"a no-break space and chunked", post + "Transfer-Encoding: \xc2\xa0" "chunked\r\n\r\n0\r\n\r\n", BAD_REQUEST},
      {"a coding that is no token", post + "Transfer-Encoding: chu\"nked\r\n\r\n0\r\n\r\n", BAD_REQUEST},
      {"a chunk size after a space", chunked + " 5\r\nabcde\r\n0\r\n\r\n", BAD_REQUEST},
      {"a chunk size and a vertical tab", chunked + "5\v\r\nabcde\r\n0\r\n\r\n", BAD_REQUEST},
      {"a last chunk and a bare CR", chunked + "0\r\r\n\r\n", BAD_REQUEST},
      {"a chunk size of a sign", chunked + "+5\r\nabcde\r\n0\r\n\r\n", BAD_REQUEST},
      {"a chunk size and no ';' before its extension", chunked + "5 x\r\nabcde\r\n0\r\n\r\n", BAD_REQUEST},
      {"a chunk size and white space alone", chunked + "5 \r\nabcde\r\n0\r\n\r\n", BAD_REQUEST},
      {"a control byte in a chunk's extension", chunked + "3;x=\x01\r\nabc\r\n0\r\n\r\n", BAD_REQUEST},
      {"a delete in a chunk's extension", chunked + "3;x\x7f=1\r\nabc\r\n0\r\n\r\n", BAD_REQUEST},
      {"a header name that is no token", "GET /x HTTP/1.1\r\nTransfer\b-Encoding: chunked\r\n\r\n", BAD_REQUEST},
      {"a header value with a control", "GET /x HTTP/1.1\r\nX: a\x01b\r\n\r\n", BAD_REQUEST},
      {"a trailer that is a request line", chunked + "0\r\nGET /y HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"a trailer name that is no token", chunked + "0\r\nX Y: 1\r\n\r\n", BAD_REQUEST},
      {"a folded trailer", chunked + "0\r\nX: 1\r\n 2\r\n\r\n", BAD_REQUEST},
      {"no version", "GET /x\r\n\r\n", BAD_REQUEST},
      {"no HTTP version", "GET /x FOO/9\r\n\r\n", BAD_REQUEST},
      {"four words", "GET /x y HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"two spaces", "GET  /x HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"a tab between", "GET\t/x HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"a space at the end", "GET /x HTTP/1.1 \r\n\r\n", BAD_REQUEST},
      {"a method that is no token", "G(T /x HTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"a version in lower case", "GET /x http/1.1\r\n\r\n", BAD_REQUEST},
      {"HTTP/2.0", "GET /x HTTP/2.0\r\n\r\n", VERSION_NOT_SUPPORTED},
      {"HTTP/1.2", "GET /x HTTP/1.2\r\n\r\n", VERSION_NOT_SUPPORTED},
      {"a bare CR in the request line", "GET /x\rHTTP/1.1\r\n\r\n", BAD_REQUEST},
      {"a head cut short after its request line", "GET /x HTTP/1.1\r\n", std::nullopt},
      {"a chunked body cut short in its trailers", chunked + "0\r\nX: 1\r\n", std::nullopt},
  };
  expect_answers(server, strict);
  // What a strict reading accepts still is. A chunk size may be any
  // hexadecimal letter, in either case: one chunk of each letter's size
  // after one that brings the body to its limit, so that a size misread by
  // even one byte is refused.
  std::string every_letter;
  std::size_t letters = 0;
  for (const char letter : std::string_view("abcdefABCDEF")) {
    const std::size_t size = static_cast<std::size_t>(10 + (letter | 0x20) - 'a');
    every_letter += std::string(1, letter) + "\r\n" + std::string(size, 'c') + "\r\n";
    letters += size;
  }
  const std::size_t filler = MAX_REQUEST_BODY - letters;
  every_letter = fmt::format("{:x}\r\n{}\r\n", filler, std::string(filler, 'c')) + every_letter;
  const Sent accepted[] = {
      {"tabs around a value", "GET /x HTTP/1.1\r\nX:\t1 \t\r\n\r\n", NOT_FOUND},
      {"white space before a chunk's extension", chunked + "3 ;x=1\r\nabc\r\n0\r\n\r\n", NOT_FOUND},
      {"a length of leading zeros", post + "Content-Length: 003\r\n\r\nabc", NOT_FOUND},
      {"upper-case hex and leading zeros", chunked + "00A\r\n0123456789\r\n0\r\n\r\n", NOT_FOUND},
      {"a chunk of each hexadecimal letter's size, the body at its limit", chunked + every_letter + "0\r\n\r\n",
       NOT_FOUND},
  };
  expect_answers(server, accepted);

  // A chunked body reaches its handler whole, and the request after it on
  // the same connection is answered in step: two requests, two answers.
  HttpRequest control{"POST", "/cd/control", {}, "<a/>"};
  const std::string browsed =
      plain_answer_text(upnp_route_answer(server.state(), UpnpRoute::content_directory_control, control));
  RawClient client(server.port());
  ASSERT_TRUE(client.send(
      "POST /cd/control HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n<a\r\n2\r\n/>\r\n0\r\n\r\n" + get("/x")));
  EXPECT_EQ(client.read_answer().value().text(), browsed);
  EXPECT_EQ(client.read_answer().value().text(), NOT_FOUND);
  EXPECT_FALSE(client.read_answer(false, test::scaled(300ms))) << "a third answer";
}

// The first `n` bytes waiting on `fd`, left there; fewer when no more came
// within `timeout`.
std::string peek_start(int fd, std::size_t n, std::chrono::milliseconds timeout) {
  std::string got(n, '\0');
  ssize_t have = 0;
  for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) == 1) have = ::recv(fd, got.data(), n, MSG_PEEK);
    if (have < 0 || static_cast<std::size_t>(have) >= n || (have == 0 && p.revents != 0)) break;
    if (have > 0) std::this_thread::sleep_for(10ms);
  }
  got.resize(have > 0 ? static_cast<std::size_t>(have) : 0);
  return got;
}

// A peer that waits to be told to go on before it sends its body (as some
// HTTP stacks do for every POST) is told at once, so that its request does
// not wait out the peer's own time-out; one whose body is on its way
// already, or that has none, or speaks HTTP/1.0, gets its answer alone.
TEST(HttpRequests, ContinueBeforeABodyWaitedFor) {
  ShareHarness server;
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const struct {
    const char* name;
    std::string head;
    std::string body;  // sent once the interim answer came, or a wait passed
    bool told;
  } cases[] = {
      {"a length", "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", "abcd", true},
      {"chunks, the expectation in capitals",
       "POST /x HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nabcd\r\n0\r\n\r\n",
       true},
      {"no body", "GET /x HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "", false},
      {"the body with the head", "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nabcd", "",
       false},
      {"HTTP/1.0", "POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", "abcd", false},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    const std::string start = peek_start(client.fd(), interim.size(), test::scaled(c.told ? 2000ms : 300ms));
    EXPECT_EQ(start == interim, c.told) << c.name << ": " << start;
    if (start == interim) {
      std::string sink(interim.size(), '\0');
      ASSERT_EQ(::recv(client.fd(), sink.data(), sink.size(), 0), static_cast<ssize_t>(sink.size())) << c.name;
    }
    ASSERT_TRUE(client.send(c.body)) << c.name;
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, "404 Not Found") << c.name;
  }
}

TEST(HttpRequests, RefusalIsReadByAPeerThatKeepsSending) {
  // The server stops reading at the 65th header line; closing with the
  // rest unread would reset the connection under the peer's feet, before it
  // could read why.
  ShareHarness server;
  RawClient client(server.port());
  ASSERT_TRUE(client.send(headers_request(2000)));
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), HEADERS_TOO_LARGE);
}

// Size lines with extensions of 4,000 bytes, one-byte chunks sent for as
// long as the server takes them: it refuses them once their framing is
// past its limit, not once their data reaches the body's, thousands of
// times that.
TEST(HttpRequests, ChunkSizeLinesWithoutEndAreRefusedAtTheirLimit) {
  ShareHarness server;
  RawClient client(server.port());
  ASSERT_TRUE(client.send("POST /cd/control HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "1;" + std::string(4000, 'e') + "\r\nc\r\n";
  // Most of what is sent waits in the sockets' buffers, a few megabytes at most.
  constexpr std::size_t MOST = 32 << 20;
  std::size_t sent = 0;
  bool answered = false;
  while (sent < MOST && !answered) {
    pollfd p{client.fd(), POLLIN | POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(test::scaled(5s).count())), 1) << "neither room nor an answer";
    answered = (p.revents & POLLIN) != 0;
    if (answered) break;
    const ssize_t n = ::send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ASSERT_TRUE(n > 0 || errno == EAGAIN) << errno;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(answered) << sent << " bytes sent and taken";
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), TOO_LARGE);
}

TEST(HttpRequests, BodyIsReadSoTheNextRequestStartsRight) {
  ShareHarness server;
  RawClient client(server.port());
  ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /SUBSCRIBE /e HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(client.read_answer().value().text(), NOT_FOUND);
  const auto second = client.read_answer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "200 OK");  // the SUBSCRIBE after the five body bytes
}

TEST(HttpRequests, HostHeaderValues) {
  const struct {
    const char* value;
    bool allowed;
  } cases[] = {
      {"192.168.1.20:8200", true},
      {"192.168.1.20", true},
      {"[fe80::1]:8200", true},
      {"fe80::1", true},
      {"[::1]", true},
      {"127.0.0.1:0", true},
      {"[[::1]]", true},
      {"[192.168.1.20]", true},
      {"[fe80::1%2]:8200", true},
      {"[fe80::1%+2]:8200", false},
      {"[fe80::1%4294967296]:8200", false},
      {"[fe80::1%]:8200", false},
      {"::ffff:10.0.0.1", true},
      {"localhost", false},
      {"localhost:8200", false},
      {"tv.example", false},
      {"", false},
      {"192.168.1.20:x", false},
      {"192.168.1.20:", false},
      {"192.168.1.20:65536", false},
      {"192.168.1.20:+80", false},
      {"192.168.01.20", false},
      {"1.2.3", false},
      {"fe80::1:8200", true},  // a bare IPv6 address
      {"[fe80::1]8200", false},
      {"[fe80::1]:", false},
      {"http://1.2.3.4/", false},
      {"1.2.3.4 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_header_allowed(c.value), c.allowed) << '"' << c.value << '"';
  EXPECT_FALSE(host_header_allowed(std::string_view("127.0.0.1\0x", 11)));

  // Through the server: the refusal is a 403 and the end of the connection.
  ShareHarness server;
  for (const char* host : {"localhost", "127.0.0.1:x", ""}) {
    RawClient client(server.port());
    const auto answer = client.exchange(std::string("GET /x HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
    ASSERT_TRUE(answer) << host;
    EXPECT_EQ(answer->text(), FORBIDDEN);
    EXPECT_TRUE(client.closed_by_server()) << host;
  }
  // Two Host lines are refused, whatever they say.
  for (const char* hosts : {"Host: localhost\r\nHost: 127.0.0.1", "Host: 127.0.0.1\r\nHOST: 127.0.0.1"}) {
    RawClient client(server.port());
    const auto answer = client.exchange(std::string("GET /x HTTP/1.1\r\n") + hosts + "\r\n\r\n");
    ASSERT_TRUE(answer) << hosts;
    EXPECT_EQ(answer->text(), BAD_REQUEST) << hosts;
    EXPECT_TRUE(client.closed_by_server()) << hosts;
  }
  EXPECT_TRUE(server.state().clients.snapshot().empty());
  EXPECT_EQ(outcome(server, "GET /x HTTP/1.1\r\n\r\n"), NOT_FOUND);  // no Host at all passes
}

TEST(HttpRequests, Routing) {
  ShareHarness server;
  const auto upnp = [&](UpnpRoute route, HttpRequest request) {
    return plain_answer_text(upnp_route_answer(server.state(), route, request));
  };
  HttpRequest desc{"GET", "/desc.xml?x=1", {{"host", "127.0.0.1"}}, {}};
  HttpRequest control{"POST", "/cd/control", {{"content-length", "4"}}, "<a/>"};
  HttpRequest cm{"POST", "/cm/control", {{"soapaction", "\"urn:x#GetProtocolInfo\""}}, {}};
  const std::string subscribed = plain_answer_text(
      "200 OK", "text/plain", "SID: uuid:01234567-89ab-4def-a123-456789abcdef-sub\r\nTIMEOUT: Second-1800\r\n", {});
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {get("/desc.xml?x=1"), upnp(UpnpRoute::device_description, desc)},
      {get("/cd/scpd.xml"), upnp(UpnpRoute::content_directory_scpd, {})},
      {get("/cm/scpd.xml#frag"), NOT_FOUND},
      {get("/cm/scpd.xml"), upnp(UpnpRoute::connection_manager_scpd, {})},
      {"POST /cd/control HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>",
       upnp(UpnpRoute::content_directory_control, control)},
      {"POST /cm/control HTTP/1.1\r\nSOAPAction: \"urn:x#GetProtocolInfo\"\r\n\r\n",
       upnp(UpnpRoute::connection_manager_control, cm)},
      {"get /desc.xml HTTP/1.1\r\n\r\n", NOT_FOUND},
      {get("/DESC.xml"), NOT_FOUND},
      {"GET /cd/control HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"POST /desc.xml HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"PUT /media/a.mp4 HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /media HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"SUBSCRIBE /cd/event HTTP/1.1\r\nCALLBACK: <http://10.0.0.9/>\r\nNT: upnp:event\r\n\r\n", subscribed},
      {"SUBSCRIBE /anything HTTP/1.1\r\nSID: uuid:other\r\n\r\n", subscribed},
      {"UNSUBSCRIBE /cm/event HTTP/1.1\r\nSID: uuid:x\r\n\r\n", plain_answer_text("200 OK", "text/plain", {}, {})},
      {"subscribe /cd/event HTTP/1.1\r\n\r\n", NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(server, c.request), c.answer) << c.request;
  EXPECT_EQ(upnp_route_for("POST", "/cd/control"), UpnpRoute::content_directory_control);
  EXPECT_EQ(upnp_route_for("GET", "/cd/control"), std::nullopt);
}

TEST(HttpRequests, KeepAliveUntilAskedToClose) {
  ShareHarness server;
  {
    RawClient client(server.port());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(client.exchange(get("/x")).value().text(), NOT_FOUND) << i;
    // Pipelined requests are answered in order.
    ASSERT_TRUE(client.send(get("/a") + "SUBSCRIBE /e HTTP/1.1\r\n\r\n" + get("/b")));
    EXPECT_EQ(client.read_answer().value().status, "404 Not Found");
    EXPECT_EQ(client.read_answer().value().status, "200 OK");
    EXPECT_EQ(client.read_answer().value().status, "404 Not Found");
  }
  const struct {
    const char* version;
    const char* connection;  // the request's Connection lines
    bool closes;
    const char* answered;  // the answer's Connection value; "" for none
  } cases[] = {
      {"HTTP/1.1", "", false, ""},
      {"HTTP/1.1", "Connection: close\r\n", true, "close"},
      {"HTTP/1.1", "Connection: Close\r\n", true, "close"},
      {"HTTP/1.1", "Connection: CLOSE\r\n", true, "close"},
      {"HTTP/1.1", "Connection:   close  \r\n", true, "close"},
      {"HTTP/1.1", "Connection: keep-alive, close\r\n", true, "close"},
      {"HTTP/1.1", "Connection: close, te\r\n", true, "close"},
      {"HTTP/1.1", "Connection: te,close\r\n", true, "close"},
      {"HTTP/1.1", "Connection: close\r\nConnection: keep-alive\r\n", true, "close"},
      {"HTTP/1.1", "Connection: keep-alive\r\n", false, ""},
      {"HTTP/1.1", "Connection:\r\n", false, ""},
      {"HTTP/1.1", "Connection: closed\r\n", false, ""},
      {"HTTP/1.1", "Connection: te, upgrade\r\n", false, ""},
      {"HTTP/1.0", "", true, "close"},
      {"HTTP/1.0", "Connection: te\r\n", true, "close"},
      {"HTTP/1.0", "Connection: Keep-Alive\r\n", false, "keep-alive"},
      {"HTTP/1.0", "Connection: keep-alive, close\r\n", true, "close"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.version) + " / " + c.connection;
    RawClient client(server.port());
    const auto answer =
        client.exchange(std::string("GET /x ") + c.version + "\r\nHost: 127.0.0.1\r\n" + c.connection + "\r\n");
    ASSERT_TRUE(answer) << what;
    EXPECT_EQ(answer->header("Connection").value_or(""), c.answered) << what;
    EXPECT_EQ(client.closed_by_server(test::scaled(300ms)), c.closes) << what;
    if (!c.closes) {
      EXPECT_TRUE(client.exchange(get("/y"))) << what;
    }
  }
}

TEST(HttpRequests, ClosingAfterAnAnswerIsQuickAndLosesNothing) {
  // An HTTP/1.0 client may read its answer until the connection ends: the
  // end must come right after the answer, not at the end of a time-out.
  ShareHarness server;
  server.put("a.mp4", std::string(300000, 'a'));
  RawClient client(server.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send("GET /media/a.mp4 HTTP/1.0\r\n\r\n"));
  const auto head = client.read_answer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Connection"), "close");
  EXPECT_EQ(client.drain(3s), 300000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(1s));
}

// Standard error, captured into a file while alive.
class CapturedStderr {
 public:
  CapturedStderr() : path_(dir_ / "stderr.txt") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    file_ = std::fopen(path_.c_str(), "w");
    ::dup2(fileno(file_), 2);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::fclose(file_);
    saved_ = -1;
  }
  test::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

TEST(HttpRequests, LogLineForEveryRequestReadWhileTheVariableExists) {
  std::string logged;
  {
    test::ScopedEnv log("LORVEY_REMOTE_LOG", "");
    CapturedStderr err;
    {
      ShareHarness server;
      EXPECT_TRUE(outcome(server, get("/desc.xml?x=1&y")));
      EXPECT_TRUE(outcome(server, "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n"));  // refused, still logged
      EXPECT_TRUE(outcome(server, "SUBSCRIBE /cd/event HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(outcome(server, "GET /never-read HTTP/1.1\r\nContent-Length: 99999\r\n\r\n"), TOO_LARGE);
    }
    logged = err.text();
  }
  EXPECT_EQ(logged, "127.0.0.1 GET /desc.xml?x=1&y\n127.0.0.1 GET /x\n127.0.0.1 SUBSCRIBE /cd/event\n");

  test::ScopedEnv no_log("LORVEY_REMOTE_LOG", std::nullopt);
  CapturedStderr err;
  {
    ShareHarness server;
    EXPECT_TRUE(outcome(server, get("/desc.xml")));
  }
  EXPECT_EQ(err.text(), "");
}

// Requests from ever new addresses: the record keeps the most recent
// MAX_CLIENTS, and one that comes back counts as recent again.
TEST(HttpRequests, ClientsKeepTheMostRecentAddressesUpToTheirCap) {
  ShareClients clients;
  const auto t0 = std::chrono::steady_clock::now();
  const auto ip = [](std::size_t i) { return fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255); };
  constexpr std::size_t CAP = ShareClients::MAX_CLIENTS;
  for (std::size_t i = 0; i < CAP; ++i) clients.record(ip(i), t0 + std::chrono::milliseconds(i));
  clients.record(ip(0), t0 + std::chrono::milliseconds(CAP));  // back again
  for (std::size_t i = CAP; i < CAP + 10; ++i) clients.record(ip(i), t0 + std::chrono::milliseconds(i + 1));
  EXPECT_EQ(clients.snapshot().size(), CAP);
  EXPECT_TRUE(clients.last_seen(ip(0))) << "the one back again";
  for (std::size_t i = 1; i <= 10; ++i) EXPECT_FALSE(clients.last_seen(ip(i))) << "the oldest, " << ip(i);
  EXPECT_TRUE(clients.last_seen(ip(11)));
  EXPECT_TRUE(clients.last_seen(ip(CAP + 9)));
  for (std::size_t i = 0; i < 4 * CAP; ++i) clients.record(ip(CAP + 10 + i), t0);
  EXPECT_EQ(clients.snapshot().size(), CAP);
}

TEST(HttpRequests, ClientsRecordPeersThatPassTheHostCheck) {
  ShareHarness server;
  EXPECT_TRUE(outcome(server, "GET /x HTTP/1.1\r\nHost: tv.local\r\n\r\n"));
  EXPECT_TRUE(server.state().clients.snapshot().empty());

  EXPECT_TRUE(outcome(server, get("/x")));
  const auto first = server.state().clients.last_seen("127.0.0.1");
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(outcome(server, "SUBSCRIBE /cd/event HTTP/1.1\r\n\r\n"));
  const auto seen = server.state().clients.snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GT(seen.at("127.0.0.1"), *first);
}

}  // namespace
}  // namespace lorvey
