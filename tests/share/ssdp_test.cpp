/*
 * Tests SSDP discovery on two levels. The first group feeds made-up datagrams, addresses and times
 * to the text functions and the rate limit, without sockets. The second group builds a small LAN
 * out of network namespaces, runs the responder loop on a thread on the host side, and talks to it
 * from real UDP sockets on the TV side. Expected datagrams in the second group come from the text
 * functions that the first group checks against literals, so a wrong text shows up there.
 * Listeners for announcements open before the responder starts, and floods are stopped before
 * their bytes are added up.
 */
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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/share_state.h"
#include "support/child_process.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::ipv4;

constexpr std::string_view UUID = "01234567-89ab-4def-a123-456789abcdef";
constexpr std::string_view LOCATION = "http://10.1.0.1:8200/desc.xml";
const std::string MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1";
const std::string CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Builds a search whose ST line comes last. The caller passes whole lines, so a test can leave out
// a header by misspelling it, or smuggle in a second ST line by putting a line end inside
// `st_line`.
std::string search(std::string_view st_line, std::string_view eol = "\r\n", std::string_view mx_line = "MX: 5") {
  std::string text = "M-SEARCH * HTTP/1.1";
  for (std::string_view line :
       {std::string_view("HOST: 239.255.255.250:1900"), std::string_view("MAN: \"ssdp:discover\""), mx_line, st_line}) {
    text += eol;
    text += line;
  }
  // Lines are joined by a line end in front of each, so the ST line is still open here: the first
  // `eol` closes it and the second makes the blank line that ends the headers.
  text += eol;
  text += eol;
  return text;
}

// The order matters beyond this test: others pick rows by index, such as 0 for the root device and
// 2 for the media server, and compare whole batches in this order.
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
  // Stops the test on a wrong count, since the loop below indexes five rows without checking.
  ASSERT_EQ(targets.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(targets[i], expected[i]) << i;
  EXPECT_EQ(ssdp_location("http://10.1.0.1:8200"), LOCATION);
}

// Written out as literals on purpose, because the other tests build their expectations with these
// same functions and would not notice a changed header. An announcement names its target in NT, an
// answer in ST, and a goodbye carries no LOCATION.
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

// An empty ST value and a missing one are different results: "ST:" gives an empty string, while no
// ST line or another method gives nullopt. The last two rows sit on either side of the method's
// length: seven characters are too few, and the eight of "M-SEARCH" match but leave no ST line to
// find.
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
    // Rows are turned into full texts, so the comparison covers the order and content of the
    // answers as well as their number. No rows means an empty list, which is how a refusal looks.
    for (std::size_t row : c.answered) expected.push_back(ssdp_answer_text(LOCATION, targets[row]));
    EXPECT_EQ(ssdp_search_answers(c.datagram, c.sender, UUID, LOCATION), expected) << c.what;
  }
}

// Values above five are cut to five, so "MX: 120" gives 5 s. Anything that is not a plain whole
// number gives zero: a sign, a fraction, no digits, or no MX line.
TEST(SsdpMessages, SpreadIsTheMxInSecondsUpToFive) {
  const struct {
    const char* mx_line;
    int seconds;
  } cases[] = {
      {"MX: 1", 1},  {"MX: 3", 3},   {"mx:5", 5}, {"MX: 6", 5}, {"MX: 120", 5}, {"MX: 0", 0},
      {"MX: -1", 0}, {"MX: 1.5", 0}, {"MX:", 0},  {"MX: x", 0}, {"MY: 3", 0},  // no MX at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ssdp_search_spread(search("ST: ssdp:all", "\r\n", c.mx_line)), std::chrono::seconds(c.seconds))
        << c.mx_line;
  }
}

// Two limits work together: a count of searches per sender, and a byte budget shared by all
// senders. The rows below run in order on one `SsdpRateLimit`, so each result depends on the rows
// before it, and moving or adding one changes the sums.
TEST(SsdpMessages, RateLimitPerSenderWithinTheBytesThatCameIn) {
  // Small limits: a burst of 3 searches per sender, then 1 a second; at most
  // 1000 bytes of what came in kept; an allowance of 300 bytes, then 100 a
  // second, for senders that asked for less than 500 bytes of late (a
  // window of a second).
  SsdpRateLimit limit(SsdpLimits{.sender_burst = 3,
                                 .sender_per_second = 1,
                                 .earned_bytes = 1000,
                                 .allowance_burst = 300,
                                 .allowance_per_second = 100,
                                 .quiet_bytes = 500,
                                 .quiet_window = 1s,
                                 .senders = 3});
  // The limit takes the time as an argument, so the test moves its own clock and covers over half
  // an hour without sleeping.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const struct {
    const char* sender;
    std::chrono::milliseconds at;
    std::size_t in;
    std::size_t out;
    bool allowed;
    const char* why;
  } cases[] = {
      {"10.0.0.1", 0ms, 100, 300, true, "quiet: beyond its bytes, from the allowance (100 left)"},
      {"10.0.0.1", 0ms, 200, 200, true, "paid by its own bytes"},
      {"10.0.0.1", 0ms, 100, 300, false, "no longer quiet: only what came in"},
      {"10.0.0.1", 0ms, 1000, 100, false, "its burst is spent; its bytes still count (1000 kept)"},
      {"10.0.0.2", 0ms, 100, 900, true, "what came in pays for anybody (100 kept)"},
      {"10.0.0.3", 0ms, 100, 400, false, "200 kept and 100 of allowance: too little"},
      {"10.0.0.1", 1000ms, 100, 450, true, "a second later: a search back, quiet again, 100 more allowance"},
      {"10.0.0.3", 1000ms, 100, 200, false, "the allowance spent, 100 kept"},
  };
  // Trace of the shared budget: row 1 spends its 100 bytes and 200 of the allowance, leaving 100.
  // Row 3 is refused but its 100 bytes stay, and it still uses up the third search of the burst,
  // which is why row 4 fails. Row 5 takes 900 of the 1000 kept. In row 7 there are 300 kept and
  // 200 of allowance, enough for 450, and 50 are left. Row 8 then has 100 + 50 against 200.
  for (const auto& c : cases) {
    EXPECT_EQ(limit.allow(c.sender, c.in, c.out, t0 + c.at), c.allowed)
        << c.sender << " at " << c.at.count() << ": " << c.why;
  }

  // Forgetting quiet senders keeps memory bounded, and forgetting a sender
  // whose bucket filled up again changes nothing.
  for (int i = 0; i < 1000; ++i)
    (void)limit.allow("10.1.0." + std::to_string(i), 100, 100, t0 + 10s + std::chrono::seconds(i));
  // A thousand different senders have passed by now, but the limit was told to remember three.
  EXPECT_LE(limit.remembered(), 3u);
  // Each search brings in as many bytes as it asks for, so the byte budget cannot refuse it. Only
  // the sender's own burst of three can, and the fourth search at the same moment proves that it
  // does.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("10.0.0.1", 100, 100, t0 + 2000s)) << i;
  EXPECT_FALSE(limit.allow("10.0.0.1", 100, 100, t0 + 2000s));
}

// ---- the real thread, inside network namespaces of the test ----

constexpr std::string_view SERVER_IP = "10.1.0.1";
constexpr std::string_view TV_IP = "10.1.0.2";

// A UDP socket of the TV side that sends searches and hears the answers.
class Searcher {
 public:
  // The socket is created inside `ns` and stays in that namespace for life, so `send` and `heard`
  // can be called from the test's own thread without entering it again.
  Searcher(const test::NetNs& ns, std::string_view from) {
    ns.run([&] {
      fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in self{};
      self.sin_family = AF_INET;
      inet_pton(AF_INET, std::string(from).c_str(), &self.sin_addr);
      // The port is left at zero, so the kernel picks a free one, which `getsockname` reads back
      // below. Binding the address fixes the sender that the responder sees.
      bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
      // Sends multicasts out of the interface that owns this address rather than whichever one the
      // routing table would choose.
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
    // The size is cast to the signed type so that a failure, -1, compares as unequal. A true
    // result means that the whole datagram was handed over.
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
           static_cast<ssize_t>(text.size());
  }

  struct Heard {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  // Every datagram heard until `quiet` passes without one, and when.
  std::vector<Heard> heard(std::chrono::milliseconds quiet) const {
    std::vector<Heard> out;
    const auto us = std::chrono::microseconds(quiet).count();
    // Splits the wait into seconds and the rest in microseconds: 1200 ms becomes 1 s and 200000
    // us.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    // The time-out runs anew for each read, so the whole call lasts as long as datagrams keep
    // coming, plus one `quiet`. It must be above zero, because a zero time-out means waiting for
    // ever.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    for (ssize_t n; (n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) >= 0;) {
      // The time is taken when the read returns. It is the moment of arrival only if this loop was
      // already waiting; datagrams queued earlier all get the time at which they are drained.
      out.push_back({std::string(buf, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
      EXPECT_EQ(from.sin_port, htons(1900)) << "answers come from the SSDP socket";
    }
    return out;
  }
  // For tests that care about the texts and not about when they came. It waits just as long as
  // `heard`.
  std::vector<std::string> answers(std::chrono::milliseconds quiet) const {
    std::vector<std::string> out;
    for (auto& h : heard(quiet)) out.push_back(std::move(h.text));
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
  // Errors are kept for `error` instead of being thrown, so each test checks that it is empty
  // before going on. After a failure no thread runs and `stop` has nothing to do.
  Responder(const test::TestLan& lan, std::chrono::milliseconds period, SsdpLimits limits = {}) {
    // Must last until the thread is started: the socket belongs to the namespace in which it is
    // opened, and a new thread inherits the namespace of the thread that creates it.
    auto inside = lan.host.enter();
    auto fd = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
    if (!fd) {
      error_ = fd.error();
      return;
    }
    fd_ = std::move(*fd);
    // Short turns keep the test quick; the real socket waits 1 s.
    timeval turn{0, 100000};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &turn, sizeof turn);
    // Captures `this`, so the object must stay in place while the loop runs. The destructor stops
    // and joins before any member goes away.
    thread_ = std::thread([this, period, limits] {
      run_ssdp_responder(fd_.get(), SsdpIdentity{std::string(UUID), "http://10.1.0.1:8200"}, stop_,
                         SsdpResponderOptions{period, limits});
      stopped_at_ = std::chrono::steady_clock::now();
    });
  }
  ~Responder() { stop(); }

  const std::string& error() const { return error_; }
  // Returns how long the loop took to notice the request. A second call, such as the one from the
  // destructor, finds no thread to join and returns zero.
  std::chrono::milliseconds stop() {
    if (!thread_.joinable()) return {};
    const auto asked = std::chrono::steady_clock::now();
    stop_ = true;
    // Joining first makes it valid to read `stopped_at_`, which the thread writes without a lock,
    // and to close the socket, whose raw descriptor the loop was using.
    thread_.join();
    fd_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(stopped_at_ - asked);
  }

 private:
  UniqueFd fd_;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::chrono::steady_clock::time_point stopped_at_;
};

// One announcement per target, in the order in which the responder sends them.
std::vector<std::string> alive_batch() {
  std::vector<std::string> out;
  for (const auto& t : ssdp_targets(UUID)) out.push_back(ssdp_alive_text(LOCATION, t));
  return out;
}

// Cuts one batch out of what was heard; the default count is the five targets. When too few
// datagrams came, the result is shorter, so the comparison fails instead of reading past the end.
std::vector<std::string> texts(const std::vector<test::Datagram>& datagrams, std::size_t from = 0,
                               std::size_t count = 5) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < from + count && i < datagrams.size(); ++i) out.push_back(datagrams[i].bytes);
  return out;
}

TEST(SsdpThread, AnnouncesAtOnceAndEveryPeriodAndStopsWithinATurn) {
  test::TestLan lan({"10.1.0"});
  // Where the namespaces cannot be set up, the test is skipped rather than failed.
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // Opened before the responder starts, as the first batch goes out at once and would otherwise be
  // missed.
  test::UdpListener tv(lan.tvs, {1900}, {ipv4(std::string(TV_IP))});
  ASSERT_TRUE(tv.ok());
  const auto started = std::chrono::steady_clock::now();
  Responder server(lan, 600ms);
  ASSERT_EQ(server.error(), "");

  // Ten datagrams are two batches of five, so one full period has passed.
  ASSERT_TRUE(tv.wait_for(10, 3s));
  const auto heard = tv.received();
  EXPECT_EQ(texts(heard, 0), alive_batch());
  EXPECT_EQ(texts(heard, 5), alive_batch());
  for (const auto& d : heard) {
    EXPECT_EQ(d.to, ipv4("239.255.255.250"));
    EXPECT_EQ(d.from, ipv4(std::string(SERVER_IP)));
  }
  EXPECT_LT(heard[0].at - started, test::scaled(1s)) << "the first batch goes out at once";
  // From the last datagram of the first batch to the first of the second. The lower bound is 10 ms
  // under the period to allow for the time spent sending the first batch.
  const auto gap = heard[5].at - heard[4].at;
  EXPECT_GE(gap, 590ms);
  EXPECT_LT(gap, 600ms + test::scaled(600ms)) << "a turn waits at most the receive time-out";

  EXPECT_LT(server.stop(), test::scaled(400ms)) << "the thread ends within a turn";
  const std::size_t after_stop = tv.received().size();
  // Longer than the 600 ms period, so a loop that was still alive would have announced again.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(tv.received().size(), after_stop) << "nothing after the stop";
}

TEST(SsdpThread, AnswersHomeSearchesToTheSearchersPort) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // A second, public subnet on the same link.
  ASSERT_TRUE(lan.host.ip({"addr", "add", "203.0.113.1/24", "dev", "a1"}));
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "203.0.113.2/24", "dev", "b1"}));
  // With a period of an hour, the only announcements during the test are those made at the start.
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher tv(lan.tvs, TV_IP);
  Searcher outsider(lan.tvs, "203.0.113.2");
  // With port 1900 on this side, answers sent to the fixed SSDP port could not be told apart from
  // answers sent to the searcher's own port.
  ASSERT_NE(tv.port(), 1900);
  const auto targets = ssdp_targets(UUID);
  std::vector<std::string> all;
  for (const auto& t : targets) all.push_back(ssdp_answer_text(LOCATION, t));

  // By unicast to the server's own address: at once, whatever the MX says.
  auto asked = std::chrono::steady_clock::now();
  // This search carries the default MX of 5. If unicast answers were spread over it, they could
  // miss both the quiet time and the one-second bound below.
  ASSERT_TRUE(tv.send(search("ST: ssdp:all"), SERVER_IP));
  EXPECT_EQ(tv.answers(test::scaled(300ms)), all);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, test::scaled(1s));
  ASSERT_TRUE(tv.send(search("st:" + MEDIA_SERVER, "\n"), SERVER_IP));  // LF line ends
  EXPECT_EQ(tv.answers(test::scaled(300ms)), std::vector<std::string>{ssdp_answer_text(LOCATION, targets[2])});

  // By multicast: within the search's MX, together and in order.
  asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(tv.send(search("ST: ssdp:all", "\r\n", "MX: 1"), "239.255.255.250"));
  // The wait is longer than the MX of 1 s, so even answers sent at the last allowed moment are
  // heard.
  const auto heard = tv.heard(1200ms);
  ASSERT_EQ(heard.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(heard[i].text, all[i]) << i;
  EXPECT_LT(heard[4].at - asked, 1000ms + test::scaled(100ms));

  ASSERT_TRUE(tv.send(search("ST: roku:ecp"), SERVER_IP));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});

  ASSERT_TRUE(outsider.send(search("ST: ssdp:all"), "203.0.113.1"));
  EXPECT_EQ(outsider.answers(300ms), std::vector<std::string>{}) << "a public sender is not answered";

  // Oversized datagrams are dropped, not read in part.
  ASSERT_TRUE(tv.send(search("ST: ssdp:all") + std::string(2100, 'x'), SERVER_IP));
  // The datagram began with a complete, valid search, so answers here would mean that its first
  // part had been read on its own.
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});
}

TEST(SsdpThread, MulticastAnswersAreSpreadOverTheMx) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher tv(lan.tvs, TV_IP);
  const auto asked = std::chrono::steady_clock::now();
  // Ten searches are just the default burst for one sender, and this target has a single answer,
  // so ten answers must come back. One more search could be refused by the limit and break the
  // count.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tv.send(search("ST: upnp:rootdevice", "\r\n", "MX: 1"), "239.255.255.250"));
  const auto heard = tv.heard(1200ms);
  ASSERT_EQ(heard.size(), 10u);
  EXPECT_LT(heard.back().at - asked, 1000ms + test::scaled(100ms)) << "all within the MX";
  // Ten moments drawn over a second all within 200 ms: about 1 in 200,000.
  EXPECT_GT(heard.back().at - heard.front().at, 200ms) << "spread, not at once";
}

TEST(SsdpThread, FloodFromOneSenderStaysWithinTheLimit) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // A second address on the same interface, for the searcher that comes after the flood with a
  // limit of its own.
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.3/24", "dev", "b1"}));
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher flooder(lan.tvs, TV_IP);
  const auto start = std::chrono::steady_clock::now();
  const std::string all = search("ST: ssdp:all", "\r\n", "MX: 1");
  // Alternates unicast and multicast, so both ways in count against the same sender. The result of
  // `send` is ignored, since a lost search only makes the flood a little smaller.
  for (int i = 0; i < 2000; ++i) flooder.send(all, i % 2 ? "239.255.255.250" : std::string(SERVER_IP));
  const std::size_t answers = flooder.answers(1200ms).size();
  // Rounded up, so that the bound is never too tight: a flood of 1.3 s counts as 2 s and allows 5
  // * (10 + 2) = 60 answers.
  const auto took = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Its first searches are answered in full; then what its bytes pay for,
  // within its burst of ten searches and one a second.
  EXPECT_GE(answers, 5u);
  EXPECT_EQ(answers % 5, 0u) << "whole answers only";
  EXPECT_LE(answers, 5u * (10 + static_cast<std::size_t>(took.count()))) << "in " << took.count() << " s";

  // Someone else is still answered.
  Searcher other(lan.tvs, "10.1.0.3");
  ASSERT_TRUE(other.send(search("ST: upnp:rootdevice"), SERVER_IP));
  EXPECT_EQ(other.answers(test::scaled(300ms)).size(), 1u);
}

// Bytes of datagrams.
std::size_t bytes_of(const std::vector<std::string>& datagrams) {
  std::size_t n = 0;
  for (const auto& d : datagrams) n += d.size();
  return n;
}

// Senders on the TV side of `lan`, 10.1.0.10 on.
std::vector<std::unique_ptr<Searcher>> add_senders(const test::TestLan& lan, int count) {
  std::vector<std::unique_ptr<Searcher>> out;
  for (int i = 10; i < 10 + count; ++i) {
    const std::string ip = "10.1.0." + std::to_string(i);
    if (!lan.tvs.ip({"addr", "add", ip + "/24", "dev", "b1"})) break;
    out.push_back(std::make_unique<Searcher>(lan.tvs, ip));
  }
  return out;
}

// Each of `senders` sends `search` to the server `per_second` times a
// second, spread over the second, until stopped; counts the bytes.
class SearchFlood {
 public:
  // Keeps a reference to `senders`, which must not be empty and must outlive the flood.
  SearchFlood(const std::vector<std::unique_ptr<Searcher>>& senders, std::string search, double per_second) {
    thread_ = std::thread([&senders, search = std::move(search), per_second, this] {
      // The pause between two sends of the whole group: 20 senders at 10 a second make 200 sends a
      // second, one every 5 ms.
      const auto gap = std::chrono::duration<double>(1.0 / (per_second * static_cast<double>(senders.size())));
      auto next = std::chrono::steady_clock::now();
      for (std::size_t i = 0; !stop_; ++i) {
        if (senders[i % senders.size()]->send(search, SERVER_IP)) sent_ += search.size();
        if (i % senders.size() == senders.size() - 1) ++rounds_;
        // The next moment is counted from the planned one and not from now, so a late wake-up is
        // made up for and the rate holds on average.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~SearchFlood() { stop(); }
  // Returns once the thread has ended, so the byte count is final afterwards. Reading it earlier
  // gives a total that is still growing.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t sent_bytes() const { return sent_; }
  int rounds() const { return rounds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

// Twenty senders each search ten times a second, far beyond their own
// limits; a TV that searches now and then is still answered every time,
// and the answers never send more than the searches brought in and the
// allowance.
TEST(SsdpThread, FloodFromManySendersLeavesAQuietTvItsAnswers) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  const auto flooders = add_senders(lan, 20);
  ASSERT_EQ(flooders.size(), 20u);
  // Small limits reach the steady state of the flood within a second: each
  // sender 2 searches a second.
  const SsdpLimits limits{.sender_burst = 4, .sender_per_second = 2};
  Responder server(lan, 1h, limits);
  ASSERT_EQ(server.error(), "");
  const std::string wanted = search("ST: " + MEDIA_SERVER);  // one answer each: the cheapest to flood with
  const auto start = std::chrono::steady_clock::now();
  SearchFlood flood(flooders, wanted, 10);
  while (flood.rounds() < 10) std::this_thread::sleep_for(10ms);  // a second of flood: the steady state

  Searcher tv(lan.tvs, TV_IP);
  std::size_t answered = 0;
  // Each turn lasts at least the 600 ms of silence, in which two searches a second give back 1.2,
  // more than the one it uses. The TV therefore never runs into its own limit, and a missing
  // answer could only be the flood's doing.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(tv.send(wanted, SERVER_IP));
    answered += bytes_of(tv.answers(600ms));  // its own bucket refills in the meantime
  }
  flood.stop();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(answered, 8 * ssdp_answer_text(LOCATION, ssdp_targets(UUID)[2]).size());

  std::size_t flood_answers = 0;
  // The flooders' answers have been waiting in the receive buffers of their sockets and are only
  // read now.
  for (const auto& f : flooders) flood_answers += bytes_of(f->answers(50ms));
  EXPECT_GT(flood_answers, 0u);
  const double came_in = static_cast<double>(flood.sent_bytes() + 8 * wanted.size());
  // What went out may exceed what came in by no more than the allowance: its starting amount plus
  // its rate times the seconds the test took.
  EXPECT_LE(static_cast<double>(flood_answers + answered),
            came_in + limits.allowance_burst + limits.allowance_per_second * took);
}

// Fifty senders each ask for everything (five answers) 0.8 times a second,
// each within its own limit: together they get back no more bytes than they
// sent, while a TV searching now and then is answered in full.
TEST(SsdpThread, FiftySendersAskingForEverythingGetNoMoreThanTheySent) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  const auto flooders = add_senders(lan, 50);
  ASSERT_EQ(flooders.size(), 50u);
  // A short quiet window: the flood's senders stop counting as quiet after
  // three searches each, as they would after a few more within ten seconds
  // for real; a fast allowance then has an answer for the TV within a second.
  const std::string all = search("ST: ssdp:all");
  // The size of one full set of five answers, taken from the real texts so that the quiet limit
  // below follows any change in them.
  const auto whole = static_cast<double>(bytes_of(ssdp_search_answers(all, TV_IP, UUID, LOCATION)));
  const SsdpLimits limits{
      .allowance_burst = 4000, .allowance_per_second = 3000, .quiet_bytes = 1.2 * whole, .quiet_window = 3s};
  Responder server(lan, 1h, limits);
  ASSERT_EQ(server.error(), "");
  const auto start = std::chrono::steady_clock::now();
  SearchFlood flood(flooders, all, 0.8);
  // Fifty senders at 0.8 a second make 40 searches a second, or 180 in 4.5 s. That is 3.6 each, so
  // every sender has sent its third before the TV starts.
  std::this_thread::sleep_for(4500ms);

  Searcher tv(lan.tvs, TV_IP);
  std::vector<std::string> tv_answers;
  for (int i = 0; i < 2; ++i) {
    // Together with the silence that `answers` waits for, at least a second lies between the two
    // searches, time for the allowance to earn another 3000 bytes.
    if (i > 0) std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(tv.send(all, SERVER_IP));
    for (auto& a : tv.answers(test::scaled(300ms))) tv_answers.push_back(std::move(a));
  }
  flood.stop();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(tv_answers.size(), 10u) << "each search answered in full";

  std::size_t out = 0;
  for (const auto& f : flooders) out += bytes_of(f->answers(50ms));
  const double came_in = static_cast<double>(flood.sent_bytes() + 2 * all.size());
  // Without this lower bound, a responder that ignored the flood altogether would pass the upper
  // one.
  EXPECT_GE(static_cast<double>(out), came_in / 2) << "the flood is answered with about what it sent";
  EXPECT_LE(static_cast<double>(out + bytes_of(tv_answers)),
            came_in + limits.allowance_burst + limits.allowance_per_second * took);
}

TEST(SsdpThread, SearchesFromAnotherLinkAreNotAnswered) {
  // The share serves 10.1.0.1; 10.2.0.x is another link of the computer (a
  // VM or container bridge) whose searchers may not reach that address.
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // Another program of the computer is in the group on the other link.
  test::UdpListener other_program(lan.host, {1901}, {ipv4("10.2.0.1")});
  // This membership makes the kernel accept the group's datagrams on the second link. Without it
  // they would be dropped before reaching any socket, and the silence checked below would prove
  // nothing.
  ASSERT_TRUE(other_program.ok());
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher near(lan.tvs, TV_IP);
  Searcher far(lan.tvs, "10.2.0.2");
  const std::string all = search("ST: ssdp:all", "\r\n", "MX: 1");

  ASSERT_TRUE(far.send(all, "239.255.255.250"));
  ASSERT_TRUE(far.send(all, "10.2.0.1"));
  EXPECT_EQ(far.answers(1200ms), std::vector<std::string>{});
  ASSERT_TRUE(near.send(all, "239.255.255.250"));
  // The same search from the served link gets all five answers, which shows that the responder was
  // running while the other link heard nothing.
  EXPECT_EQ(near.answers(1200ms).size(), 5u);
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
    // Started while `inside` is still in force, so that the thread runs in the host's namespace.
    // The socket moves into the thread, and `state` is shared with it by a counted pointer.
    ssdp = std::thread(share_ssdp_thread, state, std::move(*fd));
  }
  ASSERT_TRUE(tv.wait_for(5, 3s));
  EXPECT_EQ(texts(tv.received(), 0), alive_batch()) << "announced at once";
  // Set before the goodbyes, which go out from here and not from the loop, so the two may overlap
  // for up to one turn of the loop.
  state->stop = true;
  lan.host.run([] {
    send_ssdp_goodbyes(UUID);
    return 0;
  });
  ssdp.join();
  // Read only after the join, when the thread's own copies of the pointer are gone and the test
  // holds the last one.
  EXPECT_EQ(state.use_count(), 1) << "the thread let go of the server";

  ASSERT_TRUE(tv.wait_for(10, 3s));
  std::vector<std::string> goodbyes;
  for (const auto& t : ssdp_targets(UUID)) goodbyes.push_back(ssdp_byebye_text(t));
  // The first five datagrams are the announcements, so the goodbyes start at index 5, in the same
  // order of targets.
  EXPECT_EQ(texts(tv.received(), 5), goodbyes);
}

TEST(SsdpThread, OpeningFailsWhenTheAddressIsNotLocal) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  // No interface of this namespace has the address, so the socket cannot be tied to a link.
  auto fd = open_ssdp_socket(ipv4("10.9.9.9"));
  EXPECT_FALSE(fd);
  EXPECT_NE(fd.error(), "");
  // The port was given back with the socket.
  auto again = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
  ASSERT_TRUE(again) << again.error();
}

TEST(SsdpThread, GssdpDiscoverFindsTheServer) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  std::string output;
  {
    auto inside = lan.tvs.enter();
    // Checks against an independent SSDP client, which sends its own wording of a search and
    // parses the answers itself. It is started inside the TV namespace, where the interface is
    // `b1`, and stops by itself after three seconds.
    test::ChildProcess discover({"gssdp-discover", "-i", "b1", "-t", MEDIA_SERVER, "-n", "3"}, {}, false);
    while (auto line = discover.read_line(5s)) output += *line + "\n";
  }
  EXPECT_NE(output.find("uuid:" + std::string(UUID) + "::" + MEDIA_SERVER), std::string::npos) << output;
  EXPECT_NE(output.find(std::string(LOCATION)), std::string::npos) << output;
}

}  // namespace
}  // namespace lorvey
