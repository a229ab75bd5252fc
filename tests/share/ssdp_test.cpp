#include "share/ssdp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/share_state.h"
#include "support/child_process.h"
#include "support/netns.h"
#include "support/skip.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::ipv4;

constexpr std::string_view UUID = "01234567-89ab-4def-a123-456789abcdef";
constexpr std::string_view LOCATION = "http://10.1.0.1:8200/desc.xml";
const std::string MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1";
const std::string CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1";

std::string search(std::string_view st_line, std::string_view eol = "\r\n") {
  std::string text = "M-SEARCH * HTTP/1.1";
  for (std::string_view line : {std::string_view("HOST: 239.255.255.250:1900"),
                                std::string_view("MAN: \"ssdp:discover\""), std::string_view("MX: 5"), st_line}) {
    text += eol;
    text += line;
  }
  text += eol;
  text += eol;
  return text;
}

TEST(SsdpMessages, TargetsAreTheFiveInTheirOrder) {
  const auto targets = ssdp_targets(UUID);
  const std::string u = "uuid:" + std::string(UUID);
  const SsdpTarget expected[] = {
      {"upnp:rootdevice", u + "::upnp:rootdevice"},
      {u, u},
      {MEDIA_SERVER, u + "::" + MEDIA_SERVER},
      {CONTENT_DIRECTORY, u + "::" + CONTENT_DIRECTORY},
      {CONNECTION_MANAGER, u + "::" + CONNECTION_MANAGER},
  };
  ASSERT_EQ(targets.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(targets[i], expected[i]) << i;
  EXPECT_EQ(ssdp_location("http://10.1.0.1:8200"), LOCATION);
}

TEST(SsdpMessages, DatagramTextsAreByteExact) {
  const SsdpTarget root = ssdp_targets(UUID)[0];
  const std::string usn = "uuid:01234567-89ab-4def-a123-456789abcdef::upnp:rootdevice";
  EXPECT_EQ(ssdp_alive_text(LOCATION, root),
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            "LOCATION: http://10.1.0.1:8200/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "SERVER: UPnP/1.0 lorvey-remote\r\nUSN: " +
                usn + "\r\n\r\n");
  EXPECT_EQ(ssdp_answer_text(LOCATION, root),
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            "LOCATION: http://10.1.0.1:8200/desc.xml\r\nSERVER: UPnP/1.0 lorvey-remote\r\n"
            "ST: upnp:rootdevice\r\nUSN: " +
                usn + "\r\n\r\n");
  EXPECT_EQ(ssdp_byebye_text(root),
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\n"
            "USN: " +
                usn + "\r\n\r\n");
}

TEST(SsdpMessages, SearchTargetIsTheFirstStLineOfAnMSearch) {
  const struct {
    const char* what;
    std::string datagram;
    std::optional<std::string> target;
  } cases[] = {
      {"plain", search("ST: ssdp:all"), "ssdp:all"},
      {"lower-case name, no space", search("st:" + MEDIA_SERVER), MEDIA_SERVER},
      {"blanks around name and value", search("  sT  :\t upnp:rootdevice  "), "upnp:rootdevice"},
      {"LF line ends", search("ST: upnp:rootdevice", "\n"), "upnp:rootdevice"},
      {"last line without line end", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all", "ssdp:all"},
      {"only the first ST counts", search("ST: upnp:rootdevice\r\nST: ssdp:all"), "upnp:rootdevice"},
      {"empty value", search("ST:"), ""},
      {"lower-case method", "m-search * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", std::nullopt},
      {"NOTIFY", "NOTIFY * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", std::nullopt},
      {"no ST line", search("STX: ssdp:all"), std::nullopt},
      {"line without colon", search("ST ssdp:all"), std::nullopt},
      {"too short", "M-SEARC", std::nullopt},
      {"method alone", "M-SEARCH", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_search_target(c.datagram), c.target) << c.what;
}

TEST(SsdpMessages, SearchesAreAnsweredByTheRules) {
  const auto targets = ssdp_targets(UUID);
  const struct {
    const char* what;
    std::string datagram;
    std::string sender;
    std::vector<std::size_t> answered;  // target rows
  } cases[] = {
      {"ssdp:all", search("ST: ssdp:all"), "192.168.1.40", {0, 1, 2, 3, 4}},
      {"root device", search("ST: upnp:rootdevice"), "10.0.0.7", {0}},
      {"the uuid", search("ST: uuid:" + std::string(UUID)), "172.16.4.4", {1}},
      {"media server", search("st:" + MEDIA_SERVER), "169.254.3.3", {2}},
      {"content directory", search("ST: " + CONTENT_DIRECTORY), "127.0.0.1", {3}},
      {"connection manager", search("ST: " + CONNECTION_MANAGER), "::1", {4}},
      {"mapped home address", search("ST: ssdp:all"), "::ffff:192.168.1.40", {0, 1, 2, 3, 4}},
      {"other letter case", search("ST: SSDP:ALL"), "192.168.1.40", {}},
      {"another device version", search("ST: urn:schemas-upnp-org:device:MediaServer:2"), "192.168.1.40", {}},
      {"another uuid", search("ST: uuid:00000000-0000-4000-a000-000000000000"), "192.168.1.40", {}},
      {"roku search", search("ST: roku:ecp"), "192.168.1.40", {}},
      {"public sender", search("ST: ssdp:all"), "203.0.113.9", {}},
      {"172.32 is public", search("ST: ssdp:all"), "172.32.0.1", {}},
      {"ipv6 other than loopback", search("ST: ssdp:all"), "fe80::1", {}},
      {"not an address", search("ST: ssdp:all"), "tv.local", {}},
      {"lower-case method", "m-search * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "192.168.1.40", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (std::size_t row : c.answered) expected.push_back(ssdp_answer_text(LOCATION, targets[row]));
    EXPECT_EQ(ssdp_search_answers(c.datagram, c.sender, UUID, LOCATION), expected) << c.what;
  }
}

// ---- the real thread, inside network namespaces of the test ----

constexpr std::string_view SERVER_IP = "10.1.0.1";
constexpr std::string_view TV_IP = "10.1.0.2";

// A UDP socket of the TV side that sends searches and hears the answers.
class Searcher {
 public:
  Searcher(const test::NetNs& ns, std::string_view from) {
    ns.run([&] {
      fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in self{};
      self.sin_family = AF_INET;
      inet_pton(AF_INET, std::string(from).c_str(), &self.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &self.sin_addr, sizeof self.sin_addr);
      socklen_t len = sizeof self;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len);
      port_ = ntohs(self.sin_port);
      return 0;
    });
  }
  ~Searcher() { close(fd_); }

  bool send(const std::string& text, std::string_view to) const {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(1900);
    inet_pton(AF_INET, std::string(to).c_str(), &dest.sin_addr);
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
           static_cast<ssize_t>(text.size());
  }

  // Every datagram heard until `quiet` passes without one.
  std::vector<std::string> answers(std::chrono::milliseconds quiet) const {
    std::vector<std::string> out;
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(quiet).count())};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    for (ssize_t n; (n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) >= 0;) {
      out.emplace_back(buf, static_cast<std::size_t>(n));
      EXPECT_EQ(from.sin_port, htons(1900)) << "answers come from the SSDP socket";
    }
    return out;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The server side: the SSDP socket in `lan.host` and the loop on a thread.
class Responder {
 public:
  Responder(const test::TestLan& lan, std::chrono::milliseconds period) {
    auto inside = lan.host.enter();
    auto fd = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
    if (!fd) {
      error_ = fd.error();
      return;
    }
    fd_ = *fd;
    // Short turns keep the test quick; the real socket waits 1 s.
    timeval turn{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &turn, sizeof turn);
    thread_ = std::thread([this, period] {
      run_ssdp_responder(fd_, SsdpIdentity{std::string(UUID), "http://10.1.0.1:8200"}, stop_, period);
      stopped_at_ = std::chrono::steady_clock::now();
    });
  }
  ~Responder() { stop(); }

  const std::string& error() const { return error_; }
  std::chrono::milliseconds stop() {
    if (!thread_.joinable()) return {};
    const auto asked = std::chrono::steady_clock::now();
    stop_ = true;
    thread_.join();
    close(fd_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(stopped_at_ - asked);
  }

 private:
  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::chrono::steady_clock::time_point stopped_at_;
};

std::vector<std::string> alive_batch() {
  std::vector<std::string> out;
  for (const auto& t : ssdp_targets(UUID)) out.push_back(ssdp_alive_text(LOCATION, t));
  return out;
}

std::vector<std::string> texts(const std::vector<test::Datagram>& datagrams, std::size_t from = 0,
                               std::size_t count = 5) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < from + count && i < datagrams.size(); ++i) out.push_back(datagrams[i].bytes);
  return out;
}

TEST(SsdpThread, AnnouncesAtOnceAndEveryPeriodAndStopsWithinATurn) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::UdpListener tv(lan.tvs, {1900}, {ipv4(std::string(TV_IP))});
  ASSERT_TRUE(tv.ok());
  const auto started = std::chrono::steady_clock::now();
  Responder server(lan, 600ms);
  ASSERT_EQ(server.error(), "");

  ASSERT_TRUE(tv.wait_for(10, 3s));
  const auto heard = tv.received();
  EXPECT_EQ(texts(heard, 0), alive_batch());
  EXPECT_EQ(texts(heard, 5), alive_batch());
  for (const auto& d : heard) {
    EXPECT_EQ(d.to, ipv4("239.255.255.250"));
    EXPECT_EQ(d.from, ipv4(std::string(SERVER_IP)));
  }
  EXPECT_LT(heard[0].at - started, 1s) << "the first batch goes out at once";
  const auto gap = heard[5].at - heard[4].at;
  EXPECT_GE(gap, 590ms);
  EXPECT_LT(gap, 1200ms) << "a turn waits at most the receive time-out";

  EXPECT_LT(server.stop(), 400ms);
  const std::size_t after_stop = tv.received().size();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(tv.received().size(), after_stop) << "nothing after the stop";
}

TEST(SsdpThread, AnswersHomeSearchesAtOnceToTheSearchersPort) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // A second, public subnet on the same link.
  ASSERT_TRUE(lan.host.ip({"addr", "add", "203.0.113.1/24", "dev", "a1"}));
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "203.0.113.2/24", "dev", "b1"}));
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher tv(lan.tvs, TV_IP);
  Searcher outsider(lan.tvs, "203.0.113.2");
  ASSERT_NE(tv.port(), 1900);
  const auto targets = ssdp_targets(UUID);

  // By multicast, with an MX that must not delay anything.
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(tv.send(search("ST: ssdp:all"), "239.255.255.250"));
  std::vector<std::string> all;
  for (const auto& t : targets) all.push_back(ssdp_answer_text(LOCATION, t));
  EXPECT_EQ(tv.answers(300ms), all);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

  // By unicast to the server's own address; LF line ends.
  ASSERT_TRUE(tv.send(search("st:" + MEDIA_SERVER, "\n"), SERVER_IP));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{ssdp_answer_text(LOCATION, targets[2])});

  ASSERT_TRUE(tv.send(search("ST: roku:ecp"), "239.255.255.250"));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});

  ASSERT_TRUE(outsider.send(search("ST: ssdp:all"), "203.0.113.1"));
  EXPECT_EQ(outsider.answers(300ms), std::vector<std::string>{}) << "a public sender is not answered";

  // Oversized datagrams are dropped, not read in part.
  ASSERT_TRUE(tv.send(search("ST: ssdp:all") + std::string(2100, 'x'), SERVER_IP));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});
}

TEST(SsdpThread, ShareThreadEndsOnStopAndGoodbyesReachTheGroup) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::UdpListener tv(lan.tvs, {1900}, {ipv4(std::string(TV_IP))});
  ASSERT_TRUE(tv.ok());
  auto state =
      std::make_shared<ShareServerState>("/tmp", "http://10.1.0.1:8200", std::string(UUID), "Lorvey Remote (x)");
  std::thread ssdp;
  {
    auto inside = lan.host.enter();
    auto fd = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
    ASSERT_TRUE(fd) << fd.error();
    ssdp = std::thread(share_ssdp_thread, state, *fd);
  }
  ASSERT_TRUE(tv.wait_for(5, 3s));
  state->stop = true;
  lan.host.run([] {
    send_ssdp_goodbyes(UUID);
    return 0;
  });
  ssdp.join();
  EXPECT_EQ(state.use_count(), 1) << "the thread let go of the server";

  ASSERT_TRUE(tv.wait_for(10, 3s));
  std::vector<std::string> goodbyes;
  for (const auto& t : ssdp_targets(UUID)) goodbyes.push_back(ssdp_byebye_text(t));
  EXPECT_EQ(texts(tv.received(), 5), goodbyes);
}

TEST(SsdpThread, OpeningFailsWhenTheAddressIsNotLocal) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  auto fd = open_ssdp_socket(ipv4("10.9.9.9"));
  EXPECT_FALSE(fd);
  EXPECT_NE(fd.error(), "");
  // The port was given back with the socket.
  auto again = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
  ASSERT_TRUE(again) << again.error();
  close(*again);
}

TEST(SsdpThread, GssdpDiscoverFindsTheServer) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  std::string output;
  {
    auto inside = lan.tvs.enter();
    test::ChildProcess discover({"gssdp-discover", "-i", "b1", "-t", MEDIA_SERVER, "-n", "3"}, {}, false);
    while (auto line = discover.read_line(5s)) output += *line + "\n";
  }
  EXPECT_NE(output.find("uuid:" + std::string(UUID) + "::" + MEDIA_SERVER), std::string::npos) << output;
  EXPECT_NE(output.find(std::string(LOCATION)), std::string::npos) << output;
}

}  // namespace
}  // namespace lorvey
