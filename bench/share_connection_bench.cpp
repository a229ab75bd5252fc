// What one request to the media server costs on loopback, on a new
// connection each time and on one kept-alive connection: the time from
// connect to the answer's last byte, and the page faults of the whole
// process per request (the client reuses its buffer, so they are the
// server's). Two requests: the device description, which shows the
// connection's own cost, and a Browse page of 100 from a folder of 10,000
// listed videos.
//
//   share_connection_bench [requests]   (default 400 of each kind)
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "share/share_harness.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t FILES = 10000;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::string browse_request(std::size_t start) {
  const std::string body = fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>{}</StartingIndex>"
      "<RequestedCount>100</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
      start);
  return fmt::format(
      "POST /cd/control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
      "SOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// `ask(i)` is one request; prints its median and 99th percentile time and
// the faults per request.
template <class F>
void report(const char* what, int requests, F&& ask) {
  for (int i = 0; i < 20; ++i) ask(i);  // warm up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(requests));
  const long faults_before = minor_faults();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Steady::now();
    ask(i);
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  const double faults = static_cast<double>(minor_faults() - faults_before) / requests;
  std::printf("%-38s median %9.1f us   p99 %9.1f us   %6.1f page faults/request\n", what, percentile(us, 0.5),
              percentile(us, 0.99), faults);
}

// A client as lean as can be, the same for every version of the server: it
// reads one answer by its Content-Length into a buffer kept from one
// request to the next.
class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port), buf_(1 << 20) {}

  void connect() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto to = lorvey::test::ipv4_socket_address("127.0.0.1", port_);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("connect failed");
  }
  void close() { fd_.reset(); }

  void ask(const std::string& request) {
    if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("send failed");
    std::size_t have = 0;
    std::size_t want = 0;
    while (want == 0 || have < want) {
      const ssize_t n = ::recv(fd_.get(), buf_.data() + have, buf_.size() - have, 0);
      if (n <= 0) throw std::runtime_error("the server closed");
      have += static_cast<std::size_t>(n);
      const std::string_view got(buf_.data(), have);
      const auto end = got.find("\r\n\r\n");
      if (want != 0 || end == std::string_view::npos) continue;
      if (!got.starts_with("HTTP/1.1 200 OK\r\n")) throw std::runtime_error("not answered");
      const auto at = got.find("Content-Length: ");
      if (at == std::string_view::npos || at > end) throw std::runtime_error("no length");
      want = end + 4 + std::strtoull(buf_.data() + at + 16, nullptr, 10);
      if (want > buf_.size()) throw std::runtime_error("answer too big");
    }
  }

 private:
  std::uint16_t port_;
  lorvey::UniqueFd fd_;
  std::vector<char> buf_;
};

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;

  lorvey::test::ShareHarness server;
  for (std::size_t i = 0; i < FILES; ++i)
    std::ofstream(server.root() / fmt::format("Clip {:05}.mp4", (i * 7919) % FILES));

  const std::string desc = lorvey::test::get("/desc.xml");
  std::vector<std::string> pages;
  for (std::size_t start = 0; start < FILES; start += 100) pages.push_back(browse_request(start));
  const auto page = [&](int i) -> const std::string& { return pages[static_cast<std::size_t>(i) % pages.size()]; };

  std::printf("folder of %zu videos; %d requests of each kind\n", FILES, requests);
  Client client(server.port());
  report("description, new connection", requests, [&](int) {
    client.connect();
    client.ask(desc);
    client.close();
  });
  client.connect();
  report("description, kept alive", requests, [&](int) { client.ask(desc); });
  report("Browse page of 100, new connection", requests, [&](int i) {
    client.connect();
    client.ask(page(i));
    client.close();
  });
  client.connect();
  report("Browse page of 100, kept alive", requests, [&](int i) { client.ask(page(i)); });
  return 0;
}
