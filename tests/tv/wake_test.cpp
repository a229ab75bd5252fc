/*
 * Tests waking a TV, from the bytes of the packet up to the whole Wake command. The packet and its
 * destinations are compared as plain values; WakeNet then sends real datagrams from the host side
 * of a test network and captures them on the TV side. WakeTv adds a fake TV there and runs the
 * command through execute_command. Sending has to happen while the guard from enter() is alive,
 * and packets arrive on their own time, so the tests wait for them before counting.
 */
#include "tv/wake.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_tv.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "tv/command_runner.h"
#include "tv/core_handle.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::ipv4;

const MacAddress MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// The limited broadcast address reaches the local link without knowing its subnet, and routers
// don't forward it.
const Ipv4 LIMITED{255, 255, 255, 255};

TEST(Wake, MagicPacketIsSixFfAndTheMacSixteenTimes) {
  const Bytes packet = magic_packet(MAC);
  ASSERT_EQ(packet.size(), 102u);
  EXPECT_EQ(packet.substr(0, 6), std::string(6, '\xFF'));
  // The length is given because the MAC begins with a zero byte, at which a C string would end.
  const std::string mac(reinterpret_cast<const char*>(MAC.data()), 6);
  for (std::size_t i = 6; i < 102; i += 6) EXPECT_EQ(packet.substr(i, 6), mac) << "at " << i;
}

TEST(Wake, DestinationsPerLocalAddress) {
  const struct {
    const char* what;
    std::vector<LocalAddress> entries;
    std::vector<WakeSend> plan;
  } cases[] = {
      {"/24", {{ipv4("192.168.1.10"), 24}}, {{ipv4("192.168.1.10"), {LIMITED, ipv4("192.168.1.255")}}}},
      {"/16", {{ipv4("192.168.1.10"), 16}}, {{ipv4("192.168.1.10"), {LIMITED, ipv4("192.168.255.255")}}}},
      {"/20", {{ipv4("10.1.17.3"), 20}}, {{ipv4("10.1.17.3"), {LIMITED, ipv4("10.1.31.255")}}}},
      {"/0", {{ipv4("10.1.0.1"), 0}}, {{ipv4("10.1.0.1"), {LIMITED, LIMITED}}}},
      {"/32", {{ipv4("10.1.0.1"), 32}}, {{ipv4("10.1.0.1"), {LIMITED, ipv4("10.1.0.1")}}}},
      {"none", {}, {{Ipv4{}, {LIMITED}}}},
      {"two, in order",
       {{ipv4("10.1.0.1"), 24}, {ipv4("169.254.3.4"), 16}},
       {{ipv4("10.1.0.1"), {LIMITED, ipv4("10.1.0.255")}}, {ipv4("169.254.3.4"), {LIMITED, ipv4("169.254.255.255")}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(wake_plan(c.entries), c.plan) << c.what;
}

// The packet seen by a TV on the link, in wire order.
std::vector<std::pair<Ipv4, std::uint16_t>> destinations(const std::vector<test::Datagram>& seen) {
  std::vector<std::pair<Ipv4, std::uint16_t>> out;
  for (const auto& d : seen) out.emplace_back(d.to, d.to_port);
  return out;
}

class WakeNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the test network can't be set up, the tests are skipped instead of failing.
    if (!lan.ok()) LORVEY_SKIP() << lan.error;
    capture = std::make_unique<test::PacketCapture>(lan.tvs, "b1");
    ASSERT_TRUE(capture->ok());
  }

  std::size_t magic_packets() const {
    std::size_t n = 0;
    // Other UDP traffic on the link must not count, so only the two wake ports do.
    for (const auto& d : capture->udp()) n += d.to_port == 9 || d.to_port == 7 ? 1 : 0;
    return n;
  }

  // Declared before capture, so that the capture is destroyed while the network it listens on
  // still exists.
  test::TestLan lan{{"10.1.0"}};
  std::unique_ptr<test::PacketCapture> capture;
};

TEST_F(WakeNet, PacketReachesBothDestinationsOnBothPorts) {
  // Opened before the send, as a datagram to a port without a socket is lost. The capture proves
  // the order on the wire, the listener what arrives and from where.
  test::UdpListener listener(lan.tvs, {9, 7});
  ASSERT_TRUE(listener.ok());
  const Bytes packet = magic_packet(MAC);
  {
    auto inside = lan.host.enter();
    wake_on_lan_send(packet, ipv4("10.1.0.1"), {LIMITED, ipv4("10.1.0.255")});
  }
  ASSERT_TRUE(capture->wait_for(4, 2s));
  ASSERT_TRUE(listener.wait_for(4, 2s));
  const std::vector<std::pair<Ipv4, std::uint16_t>> order = {
      {LIMITED, 9}, {LIMITED, 7}, {ipv4("10.1.0.255"), 9}, {ipv4("10.1.0.255"), 7}};
  EXPECT_EQ(destinations(capture->udp()), order);
  for (const auto& d : listener.received()) {
    EXPECT_EQ(d.bytes, packet);
    EXPECT_EQ(d.from, ipv4("10.1.0.1"));
  }
  EXPECT_EQ(listener.received().size(), 4u);
}

TEST_F(WakeNet, AnUnboundAddressSendsNothing) {
  {
    auto inside = lan.host.enter();
    wake_on_lan_send(magic_packet(MAC), ipv4("10.9.9.9"), {LIMITED});
  }
  // There is no packet to wait for, so a short real pause gives a wrongly sent one time to show
  // up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(magic_packets(), 0u);
}

// wake_tv against a fake TV in the namespace; the core's clock makes its
// pauses instant.
class WakeTv : public WakeNet {
 protected:
  void SetUp() override {
    WakeNet::SetUp();
    // A skip or a fatal failure in the base SetUp leaves only that function, so without this line
    // the set-up would go on without a network.
    if (IsSkipped() || HasFatalFailure()) return;
    tv = lan.tvs.run([] { return std::make_unique<test::FakeTv>("10.1.0.2"); });
    tv->on("GET", "/query/apps", test::Reply::ok("<apps></apps>"));
    window = core.open_window();
  }

  // Through the executor, as the Wake command runs.
  Event wake() {
    // The guard lives until the command has returned, so packets and HTTP requests both leave from
    // the host side.
    auto inside = lan.host.enter();
    return execute_command(core.handle(), cmd::Wake{MAC, tv->address()}, core.parts.events);
  }

  // Empties the channel of what was sent on the way; the command's own result is not among it, as
  // execute_command returns that.
  std::vector<Event> events() {
    std::vector<Event> out;
    while (auto e = core.parts.event_rx.try_recv().value) out.push_back(std::move(*e));
    return out;
  }

  test::TempDir dir;
  test::ScopedHome home{dir};
  test::TestCore core;
  std::shared_ptr<test::FakeUiLink> window;
  std::unique_ptr<test::FakeTv> tv;
};

TEST_F(WakeTv, TvAnsweringAtTheThirdAttemptIsTurnedOnAndConnected) {
  const std::string info = test::read_fixture("rokuecp__device-info-3500x.xml");
  // Connecting reads device-info a fourth time, so the last of the three replies has to serve
  // again.
  tv->on("GET", "/query/device-info", {test::Reply::close(), test::Reply::close(), test::Reply::ok(info)});

  const Event result = wake();

  ASSERT_TRUE(std::holds_alternative<ev::Connected>(result)) << result.index();
  EXPECT_EQ(std::get<ev::Connected>(result).device.host, tv->address());
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Waking>(sent[0]));
  EXPECT_GE(window->repaints, 1);  // the window shows that waking has begun
  // A pause follows each failed attempt, so three attempts make two.
  EXPECT_EQ(core.clock->sleeps(), (std::vector<Clock::duration>{1s, 1s}));
  EXPECT_EQ(tv->count("POST", "/keypress/PowerOn"), 1u);
  // The TV is turned on after its answer and before the connection reads it again.
  std::vector<std::string> order;
  for (const auto& r : tv->requests()) order.push_back(r.method + " " + r.path);
  // Entries 0 to 2 are the three attempts, which makes entry 3 the first request after the TV's
  // answer.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(order[3], "POST /keypress/PowerOn");
  EXPECT_EQ(order[4], "GET /query/device-info");
  ASSERT_TRUE(capture->wait_for(12, 2s));
  EXPECT_EQ(magic_packets(), 3u * 4u);  // three attempts, four packets each
  const auto seen = capture->udp();
  for (const auto& d : seen) EXPECT_EQ(d.bytes, magic_packet(MAC));
  EXPECT_EQ(core.shared().lock()->device->host, tv->address());
}

TEST_F(WakeTv, TvThatNeverAnswersGetsEightRoundsAndTheSentence) {
  tv->on("GET", "/query/device-info", test::Reply::close());

  const Event result = wake();

  ASSERT_TRUE(std::holds_alternative<ev::Status>(result));
  EXPECT_EQ(std::get<ev::Status>(result).text, WAKE_FAILED);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Waking>(sent[0]));
  // The eighth failure is followed by a pause as well, hence as many pauses as rounds.
  EXPECT_EQ(core.clock->sleeps(), std::vector<Clock::duration>(8, 1s));
  EXPECT_EQ(tv->count("GET", "/query/device-info"), 8u);
  EXPECT_EQ(tv->count("POST", "/keypress/*"), 0u);
  // Each round sends to two destinations on two ports, so eight rounds make 32 packets.
  ASSERT_TRUE(capture->wait_for(32, 2s));
  EXPECT_EQ(magic_packets(), 8u * 4u);
  EXPECT_FALSE(core.shared().lock()->device.has_value());
}

}  // namespace
}  // namespace lorvey
