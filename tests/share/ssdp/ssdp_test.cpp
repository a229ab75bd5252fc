#include "share/ssdp/ssdp_responder.h"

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

#include <fmt/format.h>

#include "share/share_state.h"
#include "share/share_threads.h"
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

std::string search(std::string_view st_line, std::string_view eol = "\r\n", std::string_view mx_line = "MX: 5") {
  std::string text = "M-SEARCH * HTTP/1.1";
  for (std::string_view line :
       {std::string_view("HOST: 239.255.255.250:1900"), std::string_view("MAN: \"ssdp:discover\""), mx_line, st_line}) {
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
      // Blanks are SP and HTAB alone: other white space stays part of the name or value.
      {"value padded with VT", search("ST:\vssdp:all\v"), "\vssdp:all\v"},
      {"value padded with FF", search("ST: \fssdp:all"), "\fssdp:all"},
      {"value padded with NBSP", search("ST:\xc2\xa0ssdp:all\xc2\xa0"), "\xc2\xa0ssdp:all\xc2\xa0"},
      {"name padded with VT", search("ST\v: ssdp:all"), std::nullopt},
      {"name padded with NBSP", search("\xc2\xa0ST: ssdp:all"), std::nullopt},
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

TEST(SsdpMessages, SpreadIsTheMxInSecondsUpToFive) {
  const struct {
    const char* mx_line;
    int seconds;
  } cases[] = {
      {"MX: 1", 1},  {"MX: 3", 3},   {"mx:5", 5}, {"MX: 6", 5}, {"MX: 120", 5}, {"MX: 0", 0},
      {"MX: -1", 0}, {"MX: 1.5", 0}, {"MX:", 0},  {"MX: x", 0}, {"MY: 3", 0},  // no MX at all
      // Plain digits between SP and HTAB, nothing else.
      {"MX:\t3\t", 3}, {"MX: +3", 0}, {"MX:\v3", 0}, {"MX: 3\f", 0}, {"MX: 3\xc2\xa0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ssdp_search_spread(search("ST: ssdp:all", "\r\n", c.mx_line)), std::chrono::seconds(c.seconds))
        << c.mx_line;
  }
}

// Bytes of datagrams.
std::size_t bytes_of(const std::vector<std::string>& datagrams) {
  std::size_t n = 0;
  for (const auto& d : datagrams) n += d.size();
  return n;
}

// A search that pays for its own answers: an extra header line makes it as
// long as they are.
std::string paid(const std::string& st_line, std::string_view eol = "\r\n", std::string_view mx_line = "MX: 5") {
  const std::string plain = search(st_line, eol, mx_line);
  const std::size_t owed = bytes_of(ssdp_search_answers(plain, "10.1.0.2", UUID, LOCATION));
  return search(
      st_line + std::string(eol) + "X-PAD: " + std::string(owed > plain.size() ? owed - plain.size() : 0, 'x'), eol,
      mx_line);
}

SsdpAsk ask_for(const std::string& datagram, SsdpStanding standing = SsdpStanding::stranger) {
  return ssdp_ask(datagram, ssdp_search_answers(datagram, "10.1.0.2", UUID, LOCATION), standing);
}

using Clock = std::chrono::steady_clock;
const Clock::time_point T0 = Clock::time_point{} + 1h;
constexpr auto STRANGER = SsdpStanding::stranger;
constexpr auto CLIENT = SsdpStanding::client;
constexpr auto VOUCHED = SsdpStanding::vouched;

// Bytes of searches in and of the answers they got.
struct Traffic {
  std::size_t in = 0, out = 0;
  void add(const SsdpAsk& ask, bool answered) {
    in += ask.search_bytes;
    if (answered) out += ask.answer_bytes;
  }
  // What the answers took beyond what came in.
  double beyond() const { return static_cast<double>(out) - static_cast<double>(in); }
};

// The shipped limits, but for the allowances: nothing beyond what came in.
SsdpLimits credit_only() {
  SsdpLimits limits;
  limits.allowance = limits.allowance_per_second = 0;
  limits.own_allowance = limits.own_allowance_per_second = 0;
  return limits;
}

TEST(SsdpAccounts, WhatAnAddressSentPaysForItsOwnAnswersAndFades) {
  const std::string all = search("ST: ssdp:all");
  const std::string other(1500, 'n');  // a datagram that asks nothing: a NOTIFY of another device
  ASSERT_GT(bytes_of(ssdp_search_answers(all, "10.0.0.1", UUID, LOCATION)), all.size() * 10);
  ASSERT_LT(bytes_of(ssdp_search_answers(all, "10.0.0.1", UUID, LOCATION)), other.size());
  SsdpAccounts accounts(credit_only());
  const struct {
    const char* sender;
    std::chrono::milliseconds at;
    const std::string& datagram;
    std::optional<bool> answered;  // nothing: a datagram heard, no search
    const char* why;
  } cases[] = {
      {"10.0.0.1", 0ms, all, false, "its own bytes are too few"},
      {"10.0.0.3", 0ms, other, std::nullopt, "1500 bytes that ask nothing still count"},
      {"10.0.0.3", 100ms, all, true, "paid by what it sent"},
      {"10.0.0.3", 200ms, all, false, "spent"},
      {"10.0.0.4", 0ms, other, std::nullopt, "as many from another address"},
      {"10.0.0.7", 0ms, all, false, "another address's bytes pay nothing"},
      {"10.0.0.4", 60s, all, false, "four windows later its bytes count 2 %"},
  };
  for (const auto& c : cases) {
    if (!c.answered) {
      accounts.heard(c.sender, c.datagram.size(), STRANGER, T0 + c.at);
      continue;
    }
    EXPECT_EQ(accounts.allow(c.sender, ask_for(c.datagram), T0 + c.at), *c.answered)
        << c.sender << " at " << c.at.count() << " ms: " << c.why;
  }
}

// With nobody flooding, the first search of any kind from a new address is
// answered in full; what strangers get beyond what they sent is bounded by
// the shared allowance, however long the share was quiet before.
TEST(SsdpAccounts, StrangersShareOneAllowanceThatAQuietHourDoesNotGrow) {
  const SsdpLimits limits;
  const std::string all = search("ST: ssdp:all"), root = search("ST: upnp:rootdevice");
  const std::string uuid = search("ST: uuid:" + std::string(UUID)), directory = search("ST: " + CONTENT_DIRECTORY);
  {
    SCOPED_TRACE("first searches, 4 s apart, each from a new address");
    SsdpAccounts accounts;
    int n = 0;
    for (const std::string* each : {&all, &all, &root, &root, &uuid, &uuid, &directory, &directory}) {
      EXPECT_TRUE(accounts.allow(fmt::format("10.0.0.{}", ++n), ask_for(*each), T0 + n * 4s)) << *each;
    }
  }
  const struct {
    const char* what;
    std::chrono::seconds quiet;  // before the crowd
  } cases[] = {{"at once", 0s}, {"after a quiet minute", 60s}, {"after a quiet day", 24h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SsdpAccounts accounts;
    ASSERT_TRUE(accounts.allow("10.9.0.1", ask_for(all), T0));  // the allowance was drawn on once
    // Ten thousand new addresses, each asking for everything once, over 10 s.
    const SsdpAsk ask = ask_for(all);
    Traffic crowd;
    for (int i = 0; i < 10000; ++i)
      crowd.add(ask, accounts.allow(fmt::format("10.3.{}.{}", i / 200, i % 200), ask, T0 + c.quiet + i * 1ms));
    EXPECT_GT(crowd.out, 0u) << "the crowd's first asker is answered";
    EXPECT_LE(crowd.beyond(), limits.allowance + limits.allowance_per_second * 10) << "never more than a full allowance";
  }
  {
    SCOPED_TRACE("a stranger that drew lately leaves the last of the allowance");
    SsdpAccounts accounts;
    EXPECT_TRUE(accounts.allow("10.5.0.1", ask_for(root), T0));
    EXPECT_FALSE(accounts.allow("10.5.0.1", ask_for(all), T0 + 1s)) << "it would take the last answer to everything";
    EXPECT_TRUE(accounts.allow("10.5.0.2", ask_for(all), T0 + 1s)) << "which a new address gets";
    EXPECT_FALSE(accounts.allow("10.5.0.3", ask_for(all), T0 + 2s)) << "spent";
    EXPECT_TRUE(accounts.allow("10.5.0.1", ask_for(root), T0 + 16s)) << "quiet for 15 s: it may draw again";
  }
  // Two addresses ask every 10 s, 5 s apart, for five minutes, never quiet
  // for 15 s; an address new to the share asks for everything once every
  // 30 s. A stranger that drew leaves the last answer to everything to the
  // others: asking for everything, it draws once; asking for one target, it
  // draws on what refills above that.
  const struct {
    const char* st;
    int fewest, most;  // of the two addresses' 60 searches, answered
  } kinds[] = {
      {"ssdp:all", 2, 2},  // each its first
      {"upnp:rootdevice", 40, 60},
      {"uuid:01234567-89ab-4def-a123-456789abcdef", 40, 60},
      {"urn:schemas-upnp-org:device:MediaServer:1", 40, 60},
      {"urn:schemas-upnp-org:service:ContentDirectory:1", 40, 60},
      {"urn:schemas-upnp-org:service:ConnectionManager:1", 40, 60},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(fmt::format("strangers that keep asking for {}", kind.st));
    const std::string asked = search(fmt::format("ST: {}", kind.st));
    ASSERT_GT(ask_for(asked).answer_bytes, 0u);
    SsdpAccounts accounts;
    int repeats = 0;
    for (int s = 0; s < 300; s += 5) {
      const auto at = T0 + std::chrono::seconds(s);
      repeats += accounts.allow(fmt::format("10.6.0.{}", s / 5 % 2), ask_for(asked), at);
      if (s >= 30 && s % 30 == 0) {
        EXPECT_TRUE(accounts.allow(fmt::format("10.7.0.{}", s / 30), ask_for(all), at + 1s))
            << "a new address at " << s;
      }
    }
    EXPECT_GE(repeats, kind.fewest);
    EXPECT_LE(repeats, kind.most);
  }
}

// A known address is answered from an allowance of its own while strangers
// keep the shared one spent, and even that one is bounded: a flood forged
// with a TV's address gets it no more than its own allowance.
TEST(SsdpAccounts, KnownAddressesAreAnsweredUnderAFloodWithinTheirOwnAllowance) {
  const SsdpLimits limits;
  const std::string all = search("ST: ssdp:all", "\r\n", "MX: 1"), root = search("ST: upnp:rootdevice", "\r\n", "MX: 1");
  const std::string crowd = search("ST: ssdp:all", "\r\n", "MX: 3");
  for (const SsdpStanding standing : {STRANGER, CLIENT, VOUCHED}) {
    SCOPED_TRACE(static_cast<int>(standing));
    SsdpAccounts accounts;
    // 150 addresses in turn, ssdp:all 5 times a second in all; the TV asks
    // for everything and the root device in turn every 5 s, for 2 minutes.
    int answered = 0, asked = 0;
    for (int tick = 0; tick < 600; ++tick) {
      const auto at = T0 + tick * 200ms;
      (void)accounts.allow(fmt::format("10.2.0.{}", tick % 150 + 1), ask_for(crowd), at);
      if (tick % 25 == 0 && tick >= 50) {
        answered += accounts.allow("10.1.0.2", ask_for(++asked % 2 ? all : root, standing), at + 1ms);
      }
    }
    if (standing == STRANGER) {
      EXPECT_LT(answered, asked) << "a stranger waits for the allowance like the others";
    } else {
      EXPECT_EQ(answered, asked) << "every search answered in full";
    }
  }
  SsdpAccounts accounts;
  ASSERT_TRUE(accounts.allow("10.1.0.2", ask_for(all, VOUCHED), T0));
  const SsdpAsk ask = ask_for(all, VOUCHED);
  Traffic forged;
  for (int i = 0; i < 1000; ++i) forged.add(ask, accounts.allow("10.1.0.2", ask, T0 + 1h + i * 10ms));
  EXPECT_LE(forged.beyond(), limits.own_allowance + limits.own_allowance_per_second * 10 + limits.allowance +
                        limits.allowance_per_second * 10)
      << "a flood with the TV's address, after a quiet hour";
}

// A crowd cycling through more addresses than there are accounts pushes
// out strangers, least recently heard first, then clients; never those
// vouched for, and never a client while a stranger is left.
TEST(SsdpAccounts, ACyclingCrowdPushesOutStrangersFirstAndNeverThoseVouchedFor) {
  SsdpLimits limits;
  limits.accounts = 100;
  SsdpAccounts accounts(limits);
  accounts.heard("10.1.0.2", 100, VOUCHED, T0);
  accounts.heard("10.1.0.3", 100, CLIENT, T0);
  accounts.heard("10.1.0.4", 100, STRANGER, T0);
  accounts.heard("10.1.0.5", 100, STRANGER, T0 + 1ms);
  for (int i = 0; i < 97; ++i) accounts.heard(fmt::format("10.2.0.{}", i), 100, STRANGER, T0 + 1s);
  EXPECT_EQ(accounts.remembered(), 101u) << "a hundred strangers and clients, and the one vouched for";
  accounts.heard("10.3.0.1", 100, STRANGER, T0 + 2s);
  EXPECT_FALSE(accounts.remembers("10.1.0.4")) << "the stranger heard least recently went first";
  EXPECT_TRUE(accounts.remembers("10.1.0.5"));
  EXPECT_TRUE(accounts.remembers("10.1.0.3")) << "a client outlives strangers heard after it";
  // Five thousand addresses in turn, 5,000 a second, for 10 s.
  for (int i = 0; i < 50000; ++i)
    accounts.heard(fmt::format("10.4.{}.{}", i % 5000 / 250, i % 250), 100, STRANGER, T0 + 3s + i * 200us);
  EXPECT_TRUE(accounts.remembers("10.1.0.2")) << "vouched for, so never pushed out";
  EXPECT_TRUE(accounts.remembers("10.1.0.3")) << "clients go only once no stranger is left";
  EXPECT_EQ(accounts.remembered(), 101u);
  // A hundred clients push out the stranger ones, then each other.
  for (int i = 0; i < 150; ++i) accounts.heard(fmt::format("10.5.0.{}", i), 100, CLIENT, T0 + 14s + i * 1ms);
  EXPECT_FALSE(accounts.remembers("10.1.0.3")) << "the client heard least recently";
  EXPECT_TRUE(accounts.remembers("10.1.0.2"));
  EXPECT_EQ(accounts.remembered(), 101u);
  // Standing changes move an account; none of it lost.
  accounts.heard("10.1.0.2", 100, STRANGER, T0 + 15s);
  EXPECT_TRUE(accounts.remembers("10.1.0.2"));
  EXPECT_EQ(accounts.remembered(), 100u) << "no longer vouched for, it took the place of a client";
}


// The responder's choices over two minutes of searches by many addresses
// in turn while a TV sends bursts of three searches for the media server a
// second apart, a burst every 6 s, with the shipped limits: the TV's bursts
// are answered and the answers never send more than came in and the
// allowances.
TEST(SsdpAccounts, ATvsBurstsAreAnsweredAndNobodyGetsMoreThanItSent) {
  const struct {
    const char* what;
    int addresses;
    std::string st;
    double per_second;  // in all
    SsdpStanding tv;  // known, its first search is answered at once
  } cases[] = {
      {"no other senders", 0, "", 0, STRANGER},
      {"50 addresses, ssdp:all at 0.2 a second each", 50, "ssdp:all", 10, STRANGER},
      {"5 addresses, ssdp:all at 1 a second each", 5, "ssdp:all", 5, STRANGER},
      {"50 addresses, ssdp:all at 0.8 a second each", 50, "ssdp:all", 40, STRANGER},
      {"5 addresses, the media server at 1 a second each", 5, MEDIA_SERVER, 5, STRANGER},
      {"200 in turn, upnp:rootdevice at 20 a second", 200, "upnp:rootdevice", 20, STRANGER},
      {"200 in turn, ssdp:all at 5 a second", 200, "ssdp:all", 5, STRANGER},
      {"200 in turn, the media server at 20 a second", 200, MEDIA_SERVER, 20, STRANGER},
      {"200 in turn, ssdp:all at 5 a second; the TV known", 200, "ssdp:all", 5, CLIENT},
      {"200 in turn, ssdp:all at 5 a second; the TV vouched for", 200, "ssdp:all", 5, VOUCHED},
      // More addresses than accounts: a TV's account outlives its burst.
      {"5000 in turn, the media server at 2000 a second", 5000, MEDIA_SERVER, 2000, STRANGER},
      {"5000 in turn, ssdp:all at 8000 a second; the TV vouched for", 5000, "ssdp:all", 8000, VOUCHED},
  };
  const SsdpLimits limits;
  const std::string tv_search = search("ST: " + MEDIA_SERVER, "\r\n", "MX: 1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SsdpAccounts accounts;
    const SsdpAsk tv = ask_for(tv_search, c.tv);
    const SsdpAsk crowd = c.st.empty() ? SsdpAsk{} : ask_for(search("ST: " + c.st, "\r\n", "MX: 3"));
    std::vector<std::string> others;
    for (int i = 0; i < c.addresses; ++i) others.push_back(fmt::format("10.2.{}.{}", i / 250, i % 250 + 1));
    Traffic of_others, of_tv;
    std::size_t next = 0;  // the others' next search
    const auto crowd_until = [&](Clock::time_point t) {
      for (; !others.empty(); ++next) {
        const auto at = T0 + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(next) / c.per_second));
        if (at >= t) return;
        of_others.add(crowd, accounts.allow(others[next % others.size()], crowd, at));
      }
    };
    int answered = 0;
    bool at_once = false;
    for (int b = 0; b < 20; ++b) {
      bool burst = false;
      for (int k = 0; k < 3; ++k) {
        const auto at = T0 + 10s + std::chrono::seconds(6 * b + k);
        crowd_until(at);
        const bool yes = accounts.allow("10.1.0.2", tv, at);
        if (b == 0 && k == 0) at_once = yes;
        burst = burst || yes;
        of_tv.add(tv, yes);
      }
      answered += burst;
    }
    crowd_until(T0 + 10s + 120s);
    EXPECT_GE(answered, 19) << "bursts answered of 20";
    if (c.tv != STRANGER) {
      EXPECT_TRUE(at_once) << "a known TV at its first search";
    }
    const double shared = limits.allowance + limits.allowance_per_second * 130;
    const double own = c.tv == STRANGER ? 0 : limits.own_allowance + limits.own_allowance_per_second * 130;
    EXPECT_LE(static_cast<double>(of_others.out + of_tv.out), static_cast<double>(of_others.in + of_tv.in) + shared + own);
    EXPECT_LE(static_cast<double>(of_others.out), 1.15 * static_cast<double>(of_others.in) + 5000 * 130 / 30.0)
        << of_others.out << " bytes out to the others for " << of_others.in << " in";
    EXPECT_LE(accounts.remembered(), limits.accounts + 1);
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
      test::stamp_arrivals(fd_);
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

  struct Heard {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  // Every datagram heard until `quiet` passes without one, and when it
  // arrived.
  std::vector<Heard> heard(std::chrono::milliseconds quiet) const {
    std::vector<Heard> out;
    const auto us = std::chrono::microseconds(quiet).count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (true) {
      test::DatagramRead read(buf, sizeof buf);
      const ssize_t n = read.from(fd_, 0);
      if (n < 0) break;
      out.push_back({std::string(buf, static_cast<std::size_t>(n)), read.arrived()});
      EXPECT_EQ(read.sender.sin_port, htons(1900)) << "answers come from the SSDP socket";
    }
    return out;
  }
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

// How long a searcher listens for the answers to a search of MX 1: the
// second they are spread over, and a stretched moment for them to arrive.
std::chrono::milliseconds mx_of_a_second() { return 1000ms + test::scaled(200ms); }

// The server side: the SSDP socket in `lan.host` and the loop on a thread.
class Responder {
 public:
  // `known`: whose clients and vouched addresses the senders' standing
  // comes from, as the share's thread has it; with none, all are strangers.
  Responder(const test::TestLan& lan, std::chrono::milliseconds period, const HttpServerState* known = nullptr,
            std::chrono::milliseconds turn = 100ms) {
    auto inside = lan.host.enter();
    auto fd = open_ssdp_socket(ipv4(std::string(SERVER_IP)));
    if (!fd) {
      error_ = fd.error();
      return;
    }
    fd_ = std::move(*fd);
    // Short turns keep the test quick; the real socket waits 1 s.
    const timeval tv{turn.count() / 1000, static_cast<suseconds_t>(turn.count() % 1000 * 1000)};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this, period, known] {
      SsdpResponderOptions options;
      options.period = period;
      if (known != nullptr) options.standing = [known](const std::string& ip) { return ssdp_standing(*known, ip); };
      run_ssdp_responder(fd_.get(), SsdpIdentity{std::string(UUID), "http://10.1.0.1:8200"}, stop_, options);
      stopped_at_ = std::chrono::steady_clock::now();
    });
  }
  ~Responder() { stop(); }

  const std::string& error() const { return error_; }
  // Raises the stop; the loop sees it at the top of its next turn.
  void raise() { stop_.raise(); }
  std::chrono::milliseconds stop() {
    if (!thread_.joinable()) return {};
    const auto asked = std::chrono::steady_clock::now();
    stop_.raise();
    thread_.join();
    fd_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(stopped_at_ - asked);
  }

 private:
  UniqueFd fd_;
  std::string error_;
  StopSignal stop_;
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

  ASSERT_TRUE(tv.wait_for(10, test::scaled(3s)));
  const auto heard = tv.received();
  EXPECT_EQ(texts(heard, 0), alive_batch());
  EXPECT_EQ(texts(heard, 5), alive_batch());
  for (const auto& d : heard) {
    EXPECT_EQ(d.to, ipv4("239.255.255.250"));
    EXPECT_EQ(d.from, ipv4(std::string(SERVER_IP)));
  }
  EXPECT_LT(heard[0].at - started, test::scaled(1s)) << "the first batch goes out at once";
  const auto gap = heard[5].at - heard[4].at;
  EXPECT_GE(gap, 590ms);
  EXPECT_LT(gap, 600ms + test::scaled(600ms)) << "a turn waits at most the receive time-out";

  EXPECT_LT(server.stop(), test::scaled(400ms)) << "the thread ends within a turn";
  const std::size_t after_stop = tv.received().size();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(tv.received().size(), after_stop) << "nothing after the stop";
}

TEST(SsdpThread, AnswersHomeSearchesToTheSearchersPort) {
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
  std::vector<std::string> all;
  for (const auto& t : targets) all.push_back(ssdp_answer_text(LOCATION, t));

  // By unicast to the server's own address: at once, whatever the MX says.
  // Each search pays for its answers.
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(tv.send(paid("ST: ssdp:all"), SERVER_IP));
  EXPECT_EQ(tv.answers(test::scaled(300ms)), all);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, test::scaled(1s));
  ASSERT_TRUE(tv.send(paid("st:" + MEDIA_SERVER, "\n"), SERVER_IP));  // LF line ends
  EXPECT_EQ(tv.answers(test::scaled(300ms)), std::vector<std::string>{ssdp_answer_text(LOCATION, targets[2])});

  // By multicast: within the search's MX, together and in order.
  asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(tv.send(paid("ST: ssdp:all", "\r\n", "MX: 1"), "239.255.255.250"));
  const auto heard = tv.heard(mx_of_a_second());
  ASSERT_EQ(heard.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(heard[i].text, all[i]) << i;
  EXPECT_LT(heard[4].at - asked, 1000ms + test::scaled(100ms));

  ASSERT_TRUE(tv.send(search("ST: roku:ecp"), SERVER_IP));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});

  ASSERT_TRUE(outsider.send(paid("ST: ssdp:all"), "203.0.113.1"));
  EXPECT_EQ(outsider.answers(300ms), std::vector<std::string>{}) << "a public sender is not answered";

  // Oversized datagrams are dropped, not read in part.
  ASSERT_TRUE(tv.send(search("ST: ssdp:all") + std::string(2100, 'x'), SERVER_IP));
  EXPECT_EQ(tv.answers(300ms), std::vector<std::string>{});
}

TEST(SsdpThread, MulticastAnswersAreSpreadOverTheMx) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher tv(lan.tvs, TV_IP);
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tv.send(paid("ST: upnp:rootdevice", "\r\n", "MX: 1"), "239.255.255.250"));
  const auto heard = tv.heard(mx_of_a_second());
  ASSERT_EQ(heard.size(), 10u);
  EXPECT_LT(heard.back().at - asked, 1000ms + test::scaled(100ms)) << "all within the MX";
  // Ten moments drawn over a second all within 200 ms: about 1 in 200,000.
  EXPECT_GT(heard.back().at - heard.front().at, 200ms) << "spread, not at once";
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
  SearchFlood(const std::vector<std::unique_ptr<Searcher>>& senders, std::string search, double per_second) {
    thread_ = std::thread([&senders, search = std::move(search), per_second, this] {
      const auto gap = std::chrono::duration<double>(1.0 / (per_second * static_cast<double>(senders.size())));
      auto next = std::chrono::steady_clock::now();
      for (std::size_t i = 0; !stop_; ++i) {
        if (senders[i % senders.size()]->send(search, SERVER_IP)) sent_ += search.size();
        if (i % senders.size() == senders.size() - 1) ++rounds_;
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~SearchFlood() { stop(); }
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

TEST(SsdpThread, FloodFromOneSenderGetsNoMoreThanItSent) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.3/24", "dev", "b1"}));
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher flooder(lan.tvs, TV_IP);
  const std::string all = search("ST: ssdp:all", "\r\n", "MX: 1");
  std::size_t sent = 0;
  for (int i = 0; i < 300; ++i)
    sent += flooder.send(all, i % 2 ? "239.255.255.250" : std::string(SERVER_IP)) ? all.size() : 0;
  const auto answers = flooder.answers(mx_of_a_second());  // spread over the MX
  // What its bytes paid for, and the first beyond them, in whole answers.
  EXPECT_GE(answers.size(), 5u);
  EXPECT_EQ(answers.size() % 5, 0u) << "whole answers only";
  EXPECT_LE(static_cast<double>(bytes_of(answers)), static_cast<double>(sent) + SsdpLimits{}.allowance);

  // Someone else is still answered.
  Searcher other(lan.tvs, "10.1.0.3");
  ASSERT_TRUE(other.send(search("ST: " + MEDIA_SERVER), SERVER_IP));
  EXPECT_EQ(other.answers(test::scaled(300ms)).size(), 1u);
}

// New addresses, each searching for the media server, keep the shared
// allowance spent while a TV sends bursts of three searches for the media
// server a second apart, to the share and to the group in turn: each burst
// is answered, a TV known over TCP or vouched for at its first search, and
// the answers send no more than came in and the allowances.
TEST(SsdpThread, ATvsBurstsAreAnsweredWhileOthersSearch) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  const auto others = add_senders(lan, 100);
  ASSERT_EQ(others.size(), 100u);
  for (const SsdpStanding standing : {STRANGER, CLIENT, VOUCHED}) {
    SCOPED_TRACE(static_cast<int>(standing));
    HttpServerState known;
    if (standing == CLIENT) known.clients.record(std::string(TV_IP), std::chrono::steady_clock::now());
    if (standing == VOUCHED) known.vouched.assign({"10.1.0.9", std::string(TV_IP)});
    Responder server(lan, 1h, &known);
    ASSERT_EQ(server.error(), "");
    const auto start = std::chrono::steady_clock::now();
    // A hundred addresses in turn, 5 searches a second in all: each new to
    // the allowance at every search, they keep it spent.
    SearchFlood flood(others, search("ST: " + MEDIA_SERVER), 0.05);
    std::this_thread::sleep_for(1500ms);

    Searcher tv(lan.tvs, TV_IP);
    const std::string wanted = search("ST: " + MEDIA_SERVER, "\r\n", "MX: 1");
    std::size_t tv_in = 0, tv_out = 0;
    for (int burst = 0; burst < 2; ++burst) {
      bool answered = false;
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tv.send(wanted, burst % 2 ? "239.255.255.250" : std::string(SERVER_IP)));
        tv_in += wanted.size();
        const auto got = tv.answers(mx_of_a_second());  // a multicast answer comes within the MX
        if (burst == 0 && i == 0 && standing != STRANGER) {
          EXPECT_FALSE(got.empty()) << "at its first search";
        }
        answered = answered || !got.empty();
        tv_out += bytes_of(got);
      }
      EXPECT_TRUE(answered) << "burst " << burst;
    }
    flood.stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t out = tv_out;
    for (const auto& f : others) out += bytes_of(f->answers(1ms));  // unicast answers: at once
    // What came in, and at most the allowances beyond.
    const SsdpLimits limits;
    const double shared = limits.allowance + limits.allowance_per_second * took;
    const double own = standing == STRANGER ? 0 : limits.own_allowance + limits.own_allowance_per_second * took;
    EXPECT_LE(static_cast<double>(out), static_cast<double>(flood.sent_bytes() + tv_in) + shared + own);
  }
}

// Answers waiting for their moment: searches for everything may fill half
// of the room, and a TV's search for the media server still finds some.
TEST(SsdpThread, ManyWaitingAnswersLeaveRoomForATvsSearch) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.3/24", "dev", "b1"}));
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher crowd(lan.tvs, "10.1.0.3");
  const std::string all = paid("ST: ssdp:all", "\r\n", "MX: 5");  // each waits up to 5 s
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(crowd.send(all, "239.255.255.250"));
    std::this_thread::sleep_for(2ms);
  }
  Searcher tv(lan.tvs, TV_IP);
  ASSERT_TRUE(tv.send(search("ST: " + MEDIA_SERVER, "\r\n", "MX: 1"), "239.255.255.250"));
  EXPECT_EQ(tv.answers(mx_of_a_second()).size(), 1u);  // within the MX
}

TEST(SsdpThread, SearchesFromAnotherLinkAreNotAnswered) {
  // The share serves 10.1.0.1; 10.2.0.x is another link of the computer (a
  // VM or container bridge) whose searchers may not reach that address.
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // Another program of the computer is in the group on the other link.
  test::UdpListener other_program(lan.host, {1901}, {ipv4("10.2.0.1")});
  ASSERT_TRUE(other_program.ok());
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  Searcher near(lan.tvs, TV_IP);
  Searcher far(lan.tvs, "10.2.0.2");
  const std::string all = paid("ST: ssdp:all", "\r\n", "MX: 1");

  ASSERT_TRUE(far.send(all, "239.255.255.250"));
  ASSERT_TRUE(far.send(all, "10.2.0.1"));
  EXPECT_EQ(far.answers(mx_of_a_second()), std::vector<std::string>{});
  ASSERT_TRUE(near.send(all, "239.255.255.250"));
  EXPECT_EQ(near.answers(mx_of_a_second()).size(), 5u);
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
    ssdp = std::thread(share_ssdp_thread, state, std::move(*fd));
  }
  ASSERT_TRUE(tv.wait_for(5, test::scaled(3s)));
  EXPECT_EQ(texts(tv.received(), 0), alive_batch()) << "announced at once";
  state->stop.raise();
  lan.host.run([] {
    send_ssdp_goodbyes(UUID);
    return 0;
  });
  ssdp.join();
  EXPECT_EQ(state.use_count(), 1) << "the thread let go of the server";

  ASSERT_TRUE(tv.wait_for(10, test::scaled(3s)));
  std::vector<std::string> goodbyes;
  for (const auto& t : ssdp_targets(UUID)) goodbyes.push_back(ssdp_byebye_text(t));
  EXPECT_EQ(texts(tv.received(), 5), goodbyes);
}

// Once the stop is raised nothing goes out, not even an answer to a search
// heard within the turn the loop is in: none may follow the goodbyes.
TEST(SsdpThread, NothingIsAnsweredOnceTheStopIsRaised) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  HttpServerState known;
  known.vouched.assign({std::string(TV_IP)});
  Responder server(lan, 1h, &known, 2s);  // a long turn, that the stop does not cut short
  ASSERT_EQ(server.error(), "");
  Searcher tv(lan.tvs, TV_IP);
  const std::string root = search("ST: upnp:rootdevice");
  ASSERT_TRUE(tv.send(root, SERVER_IP));
  ASSERT_EQ(tv.answers(test::scaled(500ms)).size(), 1u) << "answered at once while the share runs";
  server.raise();
  ASSERT_TRUE(tv.send(root, SERVER_IP));
  EXPECT_EQ(tv.answers(test::scaled(500ms)), std::vector<std::string>{}) << "answered after the stop";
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
}

TEST(SsdpThread, GssdpDiscoverFindsTheServer) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  Responder server(lan, 1h);
  ASSERT_EQ(server.error(), "");
  std::string output;
  {
    auto inside = lan.tvs.enter();
    // It searches with an MX of 3: the answer may come that long after,
    // and a stretched moment for it to arrive.
    const auto seconds = 3 + std::chrono::ceil<std::chrono::seconds>(test::scaled(1s)).count();
    test::ChildProcess discover({"gssdp-discover", "-i", "b1", "-t", MEDIA_SERVER, "-n", std::to_string(seconds)}, {},
                                false);
    while (auto line = discover.read_line(std::chrono::seconds(seconds + 2))) output += *line + "\n";
  }
  EXPECT_NE(output.find("uuid:" + std::string(UUID) + "::" + MEDIA_SERVER), std::string::npos) << output;
  EXPECT_NE(output.find(std::string(LOCATION)), std::string::npos) << output;
}

}  // namespace
}  // namespace lorvey
