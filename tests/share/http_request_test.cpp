// The request loop against the real server on loopback: what it reads, what
// it refuses (by closing without a word), how it routes and when it keeps
// the connection.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "share/http_connection.h"
#include "share/plain_answer.h"
#include "share/upnp_routes.h"
#include "share_harness.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::RawClient;
using test::ShareHarness;

// Complete expected answers, from status line to body, so one string comparison checks status,
// headers and body together.
const std::string NOT_FOUND = plain_answer_text(STATUS_NOT_FOUND, PLAIN_CONTENT_TYPE, {}, NOT_FOUND_BODY);
const std::string FORBIDDEN = plain_answer_text(STATUS_FORBIDDEN, PLAIN_CONTENT_TYPE, {}, FORBIDDEN_BODY);

// What became of one request on a fresh connection: the answer's bytes, or
// nothing when the server closed without answering.
std::optional<std::string> outcome(ShareHarness& server, std::string_view request) {
  // A failed send and a missing answer both become nullopt, since a server that refuses may close
  // before or after the last bytes are written. The connection is new for each call, so one
  // refusal cannot spoil the next request.
  RawClient client(server.port());
  if (!client.send(request)) return std::nullopt;
  const auto answer = client.read_answer();
  if (!answer) return std::nullopt;
  return answer->text();
}

// Adds no Host or other line of its own, so count is the number of header lines the server sees.
// The closing blank line does not count: 64 lines plus the blank one are still answered.
std::string headers_request(std::size_t count, std::string_view line = "X-Filler: 1") {
  std::string request = "GET /nothing HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) request += std::string(line) + "\r\n";
  return request + "\r\n";
}

// None of the targets has a route, so a request that was read gets NOT_FOUND and a refused one
// gets a close without bytes. That lets one flag per case tell the two apart.
TEST(HttpRequests, LimitsOfLinesHeadersAndBodies) {
  ShareHarness server;
  // "GET " + path + " HTTP/1.1" is 8191 bytes.
  const std::string path_8191 = "/" + std::string(8191 - 4 - 9 - 1, 'a');
  // The first two cases sit on either side of one limit. 4 + 8178 + 9 bytes make a line of 8191,
  // and its LF is byte 8192, which is accepted; with an X as byte 8192 no LF has come by then, and
  // the connection closes.
  const struct {
    const char* name;
    std::string request;
    bool answered;
  } cases[] = {
      {"line of 8191 bytes and its LF", "GET " + path_8191 + " HTTP/1.1\n\r\n", true},
      {"8192 bytes without a LF", "GET " + path_8191 + " HTTP/1.1X\r\n\r\n", false},
      {"header line of 8192 bytes", "GET / HTTP/1.1\r\nX: " + std::string(8192, 'b') + "\r\n\r\n", false},
      {"64 header lines", headers_request(64), true},
      {"65 header lines", headers_request(65), false},
      {"64 lines without a colon", headers_request(64, "no colon here"), true},
      {"65 lines without a colon", headers_request(65, "no colon here"), false},
      {"white space alone ends the headers", "GET / HTTP/1.1\r\n" + std::string("X: 1\r\n") + " \t \r\n", true},
      {"request line not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", false},
      {"header line not UTF-8", "GET / HTTP/1.1\r\nX: \xc3\x28\r\n\r\n", false},
      {"body of 65536", "POST /x HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'c'), true},
      {"body of 65537", "POST /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + std::string(65537, 'c'), false},
      {"length +5", "POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", true},
      {"length -5", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", false},
      {"length 5 5", "POST /x HTTP/1.1\r\nContent-Length: 5 5\r\n\r\nabcdeabcde", false},
      {"length empty", "POST /x HTTP/1.1\r\nContent-Length:\r\n\r\n", false},
      {"length +", "POST /x HTTP/1.1\r\nContent-Length: +\r\n\r\n", false},
      {"length 0x10", "POST /x HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", false},
      {"length beyond 64 bits", "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", false},
      {"body shorter than its length", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false},
      {"only a method", "GET\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"bare CR LF as request line", "\r\n\r\n", true},
      {"end of stream ends the headers", "GET / HTTP/1.1\r\nX: 1\r\n", true},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request)) << c.name;
    ::shutdown(client.fd(), SHUT_WR);  // the stream ends after the request
    // With the sending side shut, the server sees the end of the stream at once. The case with 3
    // of 10 body bytes needs that to differ from a slow sender, and in the last case it is the
    // only mark that the headers are over.
    const auto answer = client.read_answer();
    if (c.answered) {
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->text(), NOT_FOUND) << c.name;
    } else {
      EXPECT_FALSE(answer) << c.name << ": " << (answer ? answer->status : "");
    }
  }
}

TEST(HttpRequests, BodyIsReadSoTheNextRequestStartsRight) {
  ShareHarness server;
  RawClient client(server.port());
  // The five body bytes are "GET /", which leaves "SUBSCRIBE /e HTTP/1.1" as the next request
  // line. A server that left the body unread would start at "GET /SUBSCRIBE" and not give the 200
  // expected below.
  ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nGET /SUBSCRIBE /e HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(client.read_answer().value().text(), NOT_FOUND);
  const auto second = client.read_answer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, "200 OK");  // the SUBSCRIBE after the five body bytes
}

TEST(HttpRequests, HostHeaderValues) {
  // IP address literals pass, with or without a port from 0 to 65535 in plain digits; names do
  // not. After a closing bracket there may be nothing or a colon and a port: "[fe80::1]:8200"
  // passes, "[fe80::1]8200" does not.
  const struct {
    const char* value;
    bool allowed;
  } cases[] = {
      {"192.168.1.20:8200", true}, {"192.168.1.20", true},  {"[fe80::1]:8200", true},
      {"fe80::1", true},           {"[::1]", true},         {"127.0.0.1:0", true},
      {"[[::1]]", true},           {"[192.168.1.20]", true}, {"[fe80::1%2]:8200", true},
      {"::ffff:10.0.0.1", true},   {"localhost", false},    {"localhost:8200", false},
      {"tv.example", false},       {"", false},             {"192.168.1.20:x", false},
      {"192.168.1.20:", false},    {"192.168.1.20:65536", false}, {"192.168.1.20:+80", false},
      {"192.168.01.20", false},    {"1.2.3", false},        {"fe80::1:8200", true},  // a bare IPv6 address
      {"[fe80::1]8200", false},    {"[fe80::1]:", false},   {"http://1.2.3.4/", false},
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
  // Only the later of two Host lines counts.
  EXPECT_EQ(outcome(server, "GET /x HTTP/1.1\r\nHost: localhost\r\nHost: 127.0.0.1\r\n\r\n"), NOT_FOUND);
  // "HOST" replaces "Host", so header names match without regard to letter case, and the later
  // refused value wins over the earlier allowed one.
  EXPECT_EQ(outcome(server, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nHOST: localhost\r\n\r\n"), FORBIDDEN);
  EXPECT_EQ(outcome(server, "GET /x HTTP/1.1\r\n\r\n"), NOT_FOUND);  // no Host at all passes
}

TEST(HttpRequests, Routing) {
  ShareHarness server;
  // The expected answer comes from calling upnp_route_answer directly with a hand-built request.
  // The cases therefore check that a request from the network reaches the right route, and leave
  // the content of the documents aside.
  const auto upnp = [&](UpnpRoute route, HttpRequest request) {
    return plain_answer_text(upnp_route_answer(server.state(), route, request));
  };
  HttpRequest desc{"GET", "/desc.xml?x=1", {{"host", "127.0.0.1"}}, {}};
  HttpRequest control{"POST", "/cd/control", {{"content-length", "4"}}, "<a/>"};
  HttpRequest cm{"POST", "/cm/control", {{"soapaction", "\"urn:x#GetProtocolInfo\""}}, {}};
  // Both subscription cases expect this same answer, although one asks for /anything and brings
  // its own SID.
  const std::string subscribed = plain_answer_text(
      "200 OK", "text/plain", "SID: uuid:01234567-89ab-4def-a123-456789abcdef-sub\r\nTIMEOUT: Second-1800\r\n", {});
  // A query is cut off before the route is looked up, a fragment is not: "/desc.xml?x=1" finds the
  // description, "/cm/scpd.xml#frag" finds nothing. Methods and paths keep their letter case, so
  // "get" and "/DESC.xml" end in 404.
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {get("/desc.xml?x=1"), upnp(UpnpRoute::device_description, desc)},
      {get("/cd/scpd.xml"), upnp(UpnpRoute::content_directory_scpd, {})},
      {get("/cm/scpd.xml#frag"), NOT_FOUND},
      {get("/cm/scpd.xml"), upnp(UpnpRoute::connection_manager_scpd, {})},
      {"POST /cd/control HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>", upnp(UpnpRoute::content_directory_control, control)},
      {"POST /cm/control HTTP/1.1\r\nSOAPAction: \"urn:x#GetProtocolInfo\"\r\n\r\n",
       upnp(UpnpRoute::connection_manager_control, cm)},
      {"HEAD /desc.xml HTTP/1.1\r\n\r\n", NOT_FOUND},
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
    // The middle request has a different status from its neighbours, so 404, 200, 404 shows that
    // it was answered in its place.
    EXPECT_EQ(client.read_answer().value().status, "404 Not Found");
    EXPECT_EQ(client.read_answer().value().status, "200 OK");
    EXPECT_EQ(client.read_answer().value().status, "404 Not Found");
  }
  // The value is compared as a whole, trimmed and without regard to case. "  close  " closes,
  // while "close, te" is not split as a list and keeps the connection.
  const struct {
    const char* connection;
    bool closes;
  } cases[] = {
      {"close", true},        {"Close", true},         {"CLOSE", true},      {"  close  ", true},
      {"close, te", false},   {"keep-alive", false},   {"", false},          {"closed", false},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    const auto answer = client.exchange(get("/x", std::string("Connection: ") + c.connection + "\r\n"));
    ASSERT_TRUE(answer) << c.connection;
    EXPECT_EQ(client.closed_by_server(300ms), c.closes) << c.connection;
  }
  // The protocol version plays no part.
  RawClient old(server.port());
  ASSERT_TRUE(old.exchange("GET /x HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(old.exchange("GET /y HTTP/1.0\r\n\r\n"));
}

// Standard error, captured into a file while alive.
class CapturedStderr {
 public:
  // path_ is built from dir_, which works because dir_ is declared first and members are
  // constructed in the order of declaration.
  CapturedStderr() : path_(dir_ / "stderr.txt") {
    std::fflush(stderr);
    // Keeps the real standard error under a second descriptor, because the dup2 below makes
    // descriptor 2 lead to the file.
    saved_ = ::dup(2);
    file_ = std::fopen(path_.c_str(), "w");
    ::dup2(fileno(file_), 2);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading, so later output goes to the real standard error again.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    // -1 marks the capture as undone, which lets text() and the destructor both call this without
    // closing the descriptors twice.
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
    // The variable is set and the capture begun before the server starts. The server's block ends
    // before text() reads the file, so lines written up to its end are included.
    test::ScopedEnv log("LORVEY_REMOTE_LOG", "");
    CapturedStderr err;
    {
      ShareHarness server;
      EXPECT_TRUE(outcome(server, get("/desc.xml?x=1&y")));
      EXPECT_TRUE(outcome(server, "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n"));  // refused, still logged
      EXPECT_TRUE(outcome(server, "SUBSCRIBE /cd/event HTTP/1.1\r\n\r\n"));
      // 99999 is above the 65536 body bytes the server accepts, so this request gets no answer
      // and, as the expected text shows, no log line.
      EXPECT_FALSE(outcome(server, "GET /never-complete HTTP/1.1\r\nContent-Length: 99999\r\n\r\n"));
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

TEST(HttpRequests, ClientsRecordPeersThatPassTheHostCheck) {
  ShareHarness server;
  EXPECT_TRUE(outcome(server, "GET /x HTTP/1.1\r\nHost: tv.local\r\n\r\n"));
  EXPECT_TRUE(server.state().clients.snapshot().empty());

  EXPECT_TRUE(outcome(server, get("/x")));
  const auto first = server.state().clients.last_seen("127.0.0.1");
  ASSERT_TRUE(first);
  // EXPECT_GT needs a strictly later time; without the pause two quick requests could carry the
  // same one on a coarse clock.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(outcome(server, "SUBSCRIBE /cd/event HTTP/1.1\r\n\r\n"));
  const auto seen = server.state().clients.snapshot();
  // The second visit comes over another connection but renews the same entry, because the key is
  // the address without the port.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GT(seen.at("127.0.0.1"), *first);
}

}  // namespace
}  // namespace lorvey
