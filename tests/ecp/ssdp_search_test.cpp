/*
 * Checks that a search for TVs on the local network sends the right datagram and believes only
 * answers that pass its filter. The first tests need no network: they compare the search text, the
 * printed form of an address, and a table of raw answers with the address expected from each. The
 * fixture tests then run ssdp_search over a test LAN where a scripted SsdpResponder plays the TVs.
 * They build the responder on the TV side first and enter the host side before searching, so the
 * script is in place when the search goes out.
 */
#include "ecp/ssdp_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/skip.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using test::ipv4;
using test::SsdpResponder;
using test::TestLan;

std::string answer(const std::string& location) { return SsdpResponder::answer_text(location); }

TEST(SsdpSearch, SearchDatagramIsTheFiveLinesAndAnEmptyOne) {
  // The size covers the whole text, so a header edit that changes the length fails here. 21 is the
  // 19 characters of the request line plus CR LF.
  EXPECT_EQ(SSDP_SEARCH.size(), 94u);
  EXPECT_EQ(SSDP_SEARCH.substr(0, 21), "M-SEARCH * HTTP/1.1\r\n");
  EXPECT_EQ(SSDP_SEARCH.substr(SSDP_SEARCH.size() - 4), "\r\n\r\n");
}

// The port is handled as text, so 08060 is kept although it is the same number as 8060, and an
// empty port still leaves its colon. Numbers are normalised before this step: in the table below
// an answer with port 08061 yields 8061.
TEST(SsdpSearch, FormatTvAddressLeavesOutTheDefaultPort) {
  const Ipv4 ip{192, 168, 1, 20};
  EXPECT_EQ(format_tv_address(ip, "8060"), "192.168.1.20");
  EXPECT_EQ(format_tv_address(ip, "8061"), "192.168.1.20:8061");
  EXPECT_EQ(format_tv_address(ip, "08060"), "192.168.1.20:08060");  // not examined
  EXPECT_EQ(format_tv_address(ip, ""), "192.168.1.20:");
}

// One raw datagram, the address it came from and the text expected back. An empty optional means
// that the answer is ignored.
struct AnswerCase {
  const char* what;
  std::string datagram;
  Ipv4 sender;
  std::optional<std::string> address;
};

TEST(SsdpSearch, AnswerAddressTable) {
  const Ipv4 tv{192, 168, 1, 20};
  const std::vector<AnswerCase> cases = {
      {"port 8060 and a path", answer("http://192.168.1.20:8060/"), tv, "192.168.1.20"},
      {"another port", answer("http://192.168.1.20:8061/"), tv, "192.168.1.20:8061"},
      {"no port", answer("http://192.168.1.20/"), tv, "192.168.1.20"},
      {"no path", answer("http://192.168.1.20:8060"), tv, "192.168.1.20"},
      {"name in any case, spaces around", "HTTP/1.1 200 OK\r\n  LoCaTiOn\t:   http://192.168.1.20:8060/  \r\n\r\n", tv,
       "192.168.1.20"},
      {"bare LF lines", "HTTP/1.1 200 OK\nST: roku:ecp\nLocation: http://192.168.1.20:8060/\n", tv, "192.168.1.20"},
      {"invalid UTF-8 elsewhere", "HTTP/1.1 200 OK\r\nServer: \xff\xfe\r\nLOCATION: http://192.168.1.20:8060/\r\n", tv,
       "192.168.1.20"},
      {"loopback", answer("http://127.0.0.1:8060/"), Ipv4{127, 0, 0, 1}, "127.0.0.1"},
      {"link-local", answer("http://169.254.9.9:8060/"), Ipv4{169, 254, 9, 9}, "169.254.9.9"},
      {"172.31 is private", answer("http://172.31.0.5:8060/"), Ipv4{172, 31, 0, 5}, "172.31.0.5"},
      {"first LOCATION fits, a later one does not",
       "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.20:8060/\r\nLOCATION: https://x/\r\n", tv, "192.168.1.20"},
      // Ignored:
      {"another sender than the LOCATION host", answer("http://192.168.1.21:8060/"), tv, std::nullopt},
      {"a public address", answer("http://8.8.8.8:8060/"), Ipv4{8, 8, 8, 8}, std::nullopt},
      {"172.32 is public", answer("http://172.32.0.1:8060/"), Ipv4{172, 32, 0, 1}, std::nullopt},
      {"https://", answer("https://192.168.1.20:8060/"), tv, std::nullopt},
      {"HTTP://", answer("HTTP://192.168.1.20:8060/"), tv, std::nullopt},
      {"a later LOCATION header would fit",
       "HTTP/1.1 200 OK\r\nLOCATION: https://192.168.1.20:8060/\r\nLOCATION: http://192.168.1.20:8060/\r\n", tv,
       std::nullopt},
      {"a host name", answer("http://roku.local:8060/"), tv, std::nullopt},
      {"leading zeros", answer("http://192.168.001.020:8060/"), tv, std::nullopt},
      {"NUL inside the host", std::string("LOCATION: http://192.168.1.20\0x:8060/\r\n", 40), tv, std::nullopt},
      {"IPv6 literal", answer("http://[::1]:8060/"), tv, std::nullopt},
      {"no LOCATION", "HTTP/1.1 200 OK\r\nST: roku:ecp\r\n\r\n", tv, std::nullopt},
      {"LOCATION without a colon", "HTTP/1.1 200 OK\r\nLOCATION http://192.168.1.20/\r\n", tv, std::nullopt},
      {"empty datagram", "", tv, std::nullopt},
      // The port: decimal 1 to 65535 and nothing after it.
      {"the highest port", answer("http://192.168.1.20:65535/"), tv, "192.168.1.20:65535"},
      {"a leading zero is still decimal", answer("http://192.168.1.20:08061/"), tv, "192.168.1.20:8061"},
      {"port too large", answer("http://192.168.1.20:99999/"), tv, std::nullopt},
      {"port 65536", answer("http://192.168.1.20:65536/"), tv, std::nullopt},
      {"port 0", answer("http://192.168.1.20:0/"), tv, std::nullopt},
      {"a colon without a port", answer("http://192.168.1.20:/"), tv, std::nullopt},
      {"a sign before the port", answer("http://192.168.1.20:+8060/"), tv, std::nullopt},
      {"something after the port", answer("http://192.168.1.20:8060?x/"), tv, std::nullopt},
      {"a space after the port", answer("http://192.168.1.20:8060 /"), tv, std::nullopt},
      // Control characters anywhere drop the whole answer.
      {"a terminal escape after the port", answer("http://192.168.1.20:8060\x1b[2J/"), tv, std::nullopt},
      {"a terminal escape in another header",
       "HTTP/1.1 200 OK\r\nServer: \x1b]0;owned\x07\r\nLOCATION: http://192.168.1.20:8060/\r\n", tv, std::nullopt},
      {"DEL", "HTTP/1.1 200 OK\r\nServer: a\x7f\r\nLOCATION: http://192.168.1.20:8060/\r\n", tv, std::nullopt},
      {"a C1 control as UTF-8",
       "HTTP/1.1 200 OK\r\nServer: \xc2\x9b"
       "31m\r\nLOCATION: http://192.168.1.20:8060/\r\n",
       tv, std::nullopt},
      {"a bare C1 byte is only invalid UTF-8",
       "HTTP/1.1 200 OK\r\nServer: \x9b\r\nLOCATION: http://192.168.1.20:8060/\r\n", tv, "192.168.1.20"},
      {"a Latin-1 letter as UTF-8", "HTTP/1.1 200 OK\r\nServer: caf\xc3\xa9\r\nLOCATION: http://192.168.1.20:8060/\r\n",
       tv, "192.168.1.20"},
  };
  for (const auto& c : cases) {
    // The loop carries on after a failed row, and many rows expect the same value, so the message
    // has to name the row.
    EXPECT_EQ(ssdp_answer_address(c.datagram, c.sender), c.address) << c.what;
  }
}

// The real socket path, inside namespaces of this test only.
class SsdpSearchNet : public ::testing::Test {
 protected:
  // When this ends in a skip, googletest does not run the test body, so the tests below use lan
  // without checking it again.
  void SetUp() override {
    if (!lan.ok()) LORVEY_SKIP() << lan.error;
  }
  TestLan lan{{"10.1.0"}};
};

TEST_F(SsdpSearchNet, SearchIsSentTwiceAndTheAnswerIsHeard) {
  SsdpResponder tv(lan.tvs, {ipv4("10.1.0.2")}, {{ipv4("10.1.0.2"), answer("http://10.1.0.2:8060/"), {}, {}}});
  ASSERT_TRUE(tv.ok());
  auto inside = lan.host.enter();
  ASSERT_TRUE(inside.ok());

  // The TV is listed once although two searches go out, and without a port because 8060 is the
  // default.
  EXPECT_EQ(ssdp_search(ipv4("10.1.0.1"), std::chrono::milliseconds(1000)), std::vector<std::string>{"10.1.0.2"});
  const auto searches = tv.searches();
  // This must stop the test on a mismatch, because searches[0] and searches[1] are read below.
  ASSERT_EQ(searches.size(), 2u);
  for (const auto& s : searches) {
    EXPECT_EQ(s.bytes, SSDP_SEARCH);
    EXPECT_EQ(s.from, ipv4("10.1.0.1"));
    // This is the SSDP multicast group, so the search needs no TV address beforehand.
    EXPECT_EQ(s.to, ipv4("239.255.255.250"));
    EXPECT_EQ(s.heard_on, ipv4("10.1.0.2"));
  }
  EXPECT_EQ(searches[0].from_port, searches[1].from_port);  // one socket
}

TEST_F(SsdpSearchNet, AnswersThatMustBeIgnored) {
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "203.0.113.5/32", "dev", "b1"}));
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.4/32", "dev", "b1"}));
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.5/32", "dev", "b1"}));
  const Ipv4 tv = ipv4("10.1.0.2");
  // Grows an answer to exactly size bytes with a header placed before the final CR LF, the empty
  // line. The header adds 7 bytes of name, the filler and 2 of CR LF, hence the 9. The size must
  // be at least text.size() + 9, or the unsigned subtraction wraps.
  auto padded = [](std::string text, std::size_t size) {
    text.insert(text.size() - 2, "X-Pad: " + std::string(size - text.size() - 9, 'a') + "\r\n");
    return text;
  };
  struct Row {
    const char* what;
    Ipv4 from;
    std::string text;
  };
  // Each row names its own port, so a row that slipped through shows.
  const std::vector<Row> ignored = {
      {"another sender than the LOCATION host", tv, answer("http://10.1.0.3:8061/")},
      {"a public address", ipv4("203.0.113.5"), answer("http://203.0.113.5:8062/")},
      {"https://", tv, answer("https://10.1.0.2:8063/")},
      {"HTTP://", tv, answer("HTTP://10.1.0.2:8064/")},
      {"a datagram over 2,048 bytes", tv, padded(answer("http://10.1.0.2:8065/"), 2049)},
      {"a later LOCATION header", tv,
       "HTTP/1.1 200 OK\r\nLOCATION: https://10.1.0.2/\r\nLOCATION: http://10.1.0.2:8066/\r\n\r\n"},
      {"a port past 65535", tv, answer("http://10.1.0.2:99999/")},
      {"a port and a terminal escape", tv, answer("http://10.1.0.2:8069\x1b[0m/")},
  };
  std::vector<SsdpResponder::Answer> script;
  for (const auto& row : ignored) script.push_back({row.from, row.text, {}, {}});
  // Proves that the helper hits the limit exactly: 2,048 bytes must pass, while the 2,049 of the
  // row above must not.
  ASSERT_EQ(padded(answer("http://10.1.0.2:8067/"), 2048).size(), 2048u);
  script.push_back({tv, padded(answer("http://10.1.0.2:8067/"), 2048), {}, {}});
  script.push_back({tv, answer("http://10.1.0.2:8060/"), {}, {}});  // the same sender again
  script.push_back({ipv4("10.1.0.4"), answer("http://10.1.0.4:8060/"), {}, {}});
  // Too late:
  script.push_back({ipv4("10.1.0.5"), answer("http://10.1.0.5:8068/"), {}, std::chrono::milliseconds(1800)});
  SsdpResponder responder(lan.tvs, {tv}, script);
  ASSERT_TRUE(responder.ok());
  auto inside = lan.host.enter();

  // The window is 1,000 ms, so the answer delayed by 1,800 ms comes after it has closed.
  const auto found = ssdp_search(ipv4("10.1.0.1"), std::chrono::milliseconds(1000));
  EXPECT_EQ(found, (std::vector<std::string>{"10.1.0.2:8067", "10.1.0.4"}));
}

TEST_F(SsdpSearchNet, AnAddressThatCannotBeBoundHearsNothing) {
  SsdpResponder tv(lan.tvs, {ipv4("10.1.0.2")}, {{ipv4("10.1.0.2"), answer("http://10.1.0.2:8060/"), {}, {}}});
  auto inside = lan.host.enter();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ssdp_search(ipv4("10.77.0.1"), std::chrono::milliseconds(2000)).empty());
  // The limit is half the 2,000 ms window before scaling, so a search that sat out its window
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(std::chrono::milliseconds(1000)));
  EXPECT_TRUE(tv.searches().empty());
}

}  // namespace
}  // namespace lorvey
