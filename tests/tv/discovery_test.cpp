/*
 * Runs the search for TVs over real sockets on a test network with a computer's side and a TVs'
 * side. discover_tvs sends the search from each adapter, merges the answers into one list of
 * addresses, asks each address for its device info and stores the outcome in the shared state. The
 * fake TVs and responders must be up on the far side before it starts, and it has to run while the
 * thread has entered the computer's side. Where the test network cannot be set up, these tests are
 * skipped. The merging is also checked alone, without a network.
 */
#include "tv/discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ecp/ssdp_search.h"
#include "share/running_share.h"
#include "share/share_state.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "support/skip.h"
#include "tv/command_runner.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::ipv4;
using test::SsdpResponder;

// Keeps the order, so comparing the result checks the places in the list as well as its members.
std::vector<std::string> hosts(const std::vector<DeviceInfo>& tvs) {
  std::vector<std::string> out;
  for (const auto& tv : tvs) out.push_back(tv.host);
  return out;
}

TEST(Discovery, MergeKeepsEachAddressAtItsFirstPlace) {
  EXPECT_EQ(merge_answers({{"10.1.0.2"}, {"192.168.7.3", "10.1.0.2"}}),
            (std::vector<std::string>{"10.1.0.2", "192.168.7.3"}));
  EXPECT_EQ(merge_answers({{}, {"b", "a", "b"}, {"a", "c"}}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(merge_answers({}).empty());
  // One host heard with different ports on two adapters counts once.
  EXPECT_EQ(merge_answers({{"10.1.0.2:9000", "10.1.0.3"}, {"10.1.0.2", "10.1.0.3:8061", "10.1.0.20"}}),
            (std::vector<std::string>{"10.1.0.2:9000", "10.1.0.3", "10.1.0.20"}));
  std::vector<std::string> many;
  // 200 different hosts, so removing duplicates would still leave 200. It is the limit that cuts
  // the result down.
  for (int i = 0; i < 200; ++i) many.push_back("10.1." + std::to_string(i) + ".2:8061");
  EXPECT_EQ(merge_answers({many, many}).size(), SSDP_MAX_ANSWERS);
}

// Two adapters (10.1.0.1 on a1, 192.168.7.1 on a2) and, on the far side,
// TV 1 at 10.1.0.2, reached through both, and TV 2 at 192.168.7.3, reached
// through a2 only, which answers the search but not the device query.
class DiscoveryNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    if (!lan.ok()) LORVEY_SKIP() << lan.error;
    ASSERT_TRUE(lan.tvs.ip({"addr", "add", "192.168.7.3/24", "dev", "b2"}));
    // A socket belongs to the network it was created in, so the TV has to be built on the far side
    // to be reachable at 10.1.0.2.
    tv1 = lan.tvs.run([] { return std::make_unique<test::FakeTv>("10.1.0.2"); });
    tv1->serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
    const std::string location = "http://" + tv1->address() + "/";
    // Heard later through a2 than TV 2, so its first place is a1's list.
    responder1 = std::make_unique<SsdpResponder>(
        lan.tvs, std::vector<Ipv4>{ipv4("10.1.0.2"), ipv4("192.168.7.2")},
        std::vector<SsdpResponder::Answer>{
            {ipv4("10.1.0.2"), SsdpResponder::answer_text(location), ipv4("10.1.0.2"), 0ms},
            {ipv4("10.1.0.2"), SsdpResponder::answer_text(location), ipv4("192.168.7.2"), 300ms}});
    responder2 = std::make_unique<SsdpResponder>(
        lan.tvs, std::vector<Ipv4>{ipv4("192.168.7.2")},
        std::vector<SsdpResponder::Answer>{
            {ipv4("192.168.7.3"), SsdpResponder::answer_text("http://192.168.7.3:8061/"), {}, 0ms}});
    ASSERT_TRUE(responder1->ok() && responder2->ok());
  }

  // Declared first and so destroyed last, after the TV and the responders that use it.
  test::TestLan lan{{"10.1.0", "192.168.7"}};
  std::unique_ptr<test::FakeTv> tv1;
  std::unique_ptr<SsdpResponder> responder1, responder2;
  CoreParts core = make_core();
};

TEST_F(DiscoveryNet, FindsEachTvOnceKeepsTheConnectedOneAndListsSilentOnesBare) {
  DeviceInfo bedroom;
  bedroom.host = "10.1.0.9";  // connected earlier, silent now
  bedroom.name = "Bedroom TV";
  core.handle.shared->lock()->device = bedroom;
  tray_menu_stale.store(false);

  Event result;
  {
    // Opens the computer's side for this block only. The result is declared outside so that the
    // checks can run after leaving it.
    auto inside = lan.host.enter();
    result = execute_command(core.handle, cmd::Discover{}, core.events);
  }

  ASSERT_TRUE(std::holds_alternative<ev::Tvs>(result));
  const auto& tvs = std::get<ev::Tvs>(result).tvs;
  // TV 1 comes first because the first adapter's list is read first, though TV 2 answered sooner
  // on the second. The silent bedroom TV is not in the answer, only in the shared list below.
  ASSERT_EQ(hosts(tvs), (std::vector<std::string>{tv1->address(), "192.168.7.3:8061"}));
  EXPECT_EQ(tvs[0].name, "My Roku Stick");
  EXPECT_TRUE(tvs[0].mac.has_value());
  // A TV that answers the search but not the device query is still listed, with its address
  // standing in for its name.
  DeviceInfo bare;
  bare.host = bare.name = "192.168.7.3:8061";
  EXPECT_EQ(tvs[1], bare);

  EXPECT_EQ(hosts(core.handle.shared->lock()->tvs),
            (std::vector<std::string>{tv1->address(), "192.168.7.3:8061", "10.1.0.9"}));
  EXPECT_EQ(core.handle.shared->lock()->tvs.back(), bedroom);
  EXPECT_TRUE(tray_menu_stale.load());

  // Each adapter's socket sent the search twice.
  const auto heard = responder1->searches();
  // Two sends on each of two adapters make 4 for the responder that listens on both. The other one
  // listens on the second adapter only and hears 2.
  ASSERT_EQ(heard.size(), 4u);
  for (const auto& s : heard) EXPECT_EQ(s.bytes, SSDP_SEARCH);
  EXPECT_EQ(responder2->searches().size(), 2u);
  // Heard through both adapters but asked once, since merging comes before the device queries.
  EXPECT_EQ(tv1->count("GET", "/query/device-info"), 1u);
}

// The connected TV is matched by its host even though its stored name, Kitchen, is not what the
// search yields. The shared list must equal the answer, with no extra entry at the end.
TEST_F(DiscoveryNet, ConnectedTvThatAnsweredIsNotAddedAgain) {
  DeviceInfo connected;
  connected.host = "192.168.7.3:8061";
  connected.name = "Kitchen";
  core.handle.shared->lock()->device = connected;
  Event result;
  {
    auto inside = lan.host.enter();
    result = discover_tvs(core.handle);
  }
  ASSERT_TRUE(std::holds_alternative<ev::Tvs>(result));
  EXPECT_EQ(hosts(core.handle.shared->lock()->tvs), hosts(std::get<ev::Tvs>(result).tvs));
}

// A running share vouches for the TVs the search found and the connected
// one, and no longer for one that the last search found and this one did not.
TEST_F(DiscoveryNet, TheShareVouchesForTheTvsFoundAndNoLongerForOnesGone) {
  // Kept by the test as well as by the share, so the vouched addresses can still be read once the
  // share is gone.
  auto server = std::make_shared<ShareServerState>("/", "http://10.1.0.1:8200", "uuid", "share");
  server->vouched.assign({"10.1.0.7", "10.1.0.9"});  // as the last search left it
  {
    auto state = core.handle.shared->lock();
    DeviceInfo bedroom, gone;
    bedroom.host = "10.1.0.9";
    // Listed with its port, whereas the share vouches for plain addresses. Both forms have to be
    // matched for the old entry to go.
    gone.host = "10.1.0.7:8060";
    state->device = bedroom;
    state->tvs = {gone, bedroom};
    state->share = std::make_shared<RunningShare>(server, 1, false);
  }
  {
    auto inside = lan.host.enter();
    (void)discover_tvs(core.handle);
    // Moved out in one statement, so the lock is released before the share is destroyed on the
    // next line. It must still end inside the computer's side, where its goodbyes can reach the
    // network.
    std::shared_ptr<RunningShare> running = std::move(core.handle.shared->lock()->share);
    running.reset();  // its goodbyes go out in here
  }
  for (const char* ip : {"10.1.0.2", "192.168.7.3", "10.1.0.9"}) EXPECT_TRUE(server->vouched.contains(ip)) << ip;
  EXPECT_FALSE(server->vouched.contains("10.1.0.7")) << "no longer found";
}

// One host answers every search from 70 ports, each naming another port;
// the real TV answers 200 ms later and must still be listed.
TEST(DiscoveryFlood, OneHostFromManyPortsTakesOneEntry) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.3/32", "dev", "b1"}));
  auto tv = lan.tvs.run([] { return std::make_unique<test::FakeTv>("10.1.0.2"); });
  tv->serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  SsdpResponder responder(lan.tvs, {ipv4("10.1.0.2")},
                          {{ipv4("10.1.0.2"), SsdpResponder::answer_text("http://" + tv->address() + "/"), {}, 200ms}});
  ASSERT_TRUE(responder.ok());

  constexpr int PORTS = 70;
  // Opened on the far side so that the answers leave from there. Binding to port 0 lets the system
  // pick a free port for each, and a socket that fails is left out and caught by the size check.
  std::vector<int> sockets = lan.tvs.run([] {
    std::vector<int> fds;
    for (int i = 0; i < PORTS; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const sockaddr_in from = ipv4_socket_address(ipv4("10.1.0.3"), 0);
      if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0) fds.push_back(fd);
    }
    return fds;
  });
  ASSERT_EQ(sockets.size(), static_cast<std::size_t>(PORTS));
  test::UdpListener flooder(lan.tvs, {1900}, {ipv4("10.1.0.2")}, [&](const test::Datagram& search) {
    // With a start position of 0, rfind only tests whether the text begins this way; other traffic
    // on the port is ignored.
    if (search.bytes.rfind("M-SEARCH", 0) != 0) return;
    const sockaddr_in to = ipv4_socket_address(search.from, search.from_port);
    for (int i = 0; i < PORTS; ++i) {
      // Names ports 9000 to 9069 on one and the same host. Merging ignores the port, so only the
      // first one heard, 9000, stays in the list.
      const std::string text = SsdpResponder::answer_text("http://10.1.0.3:" + std::to_string(9000 + i) + "/");
      sendto(sockets[static_cast<std::size_t>(i)], text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    }
  });
  ASSERT_TRUE(flooder.ok());
  CoreParts core = make_core();

  Event result;
  {
    auto inside = lan.host.enter();
    result = discover_tvs(core.handle);
  }
  for (int fd : sockets) close(fd);
  ASSERT_TRUE(std::holds_alternative<ev::Tvs>(result));
  const auto& tvs = std::get<ev::Tvs>(result).tvs;
  ASSERT_EQ(hosts(tvs), (std::vector<std::string>{"10.1.0.3:9000", tv->address()}));
  EXPECT_EQ(tvs[0].name, "10.1.0.3:9000");  // answers no device query
  EXPECT_EQ(tvs[1].name, "My Roku Stick");
  EXPECT_GE(flooder.received().size(), 2u);  // both searches were flooded
}

// With no home address on the computer the search goes out once, from
// 0.0.0.0, by the default multicast route.
TEST(DiscoveryNoHomeAddress, SearchesFromTheDefaultInterface) {
  test::TestLan lan({"203.0.113"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.5.0.2/32", "dev", "b1"}));
  // The TV's address lies outside the adapter's own network, so without this route the computer
  // could not send to it.
  ASSERT_TRUE(lan.host.ip({"route", "add", "10.5.0.2/32", "dev", "a1"}));
  SsdpResponder tv(lan.tvs, {ipv4("203.0.113.2")},
                   {{ipv4("10.5.0.2"), SsdpResponder::answer_text("http://10.5.0.2:8060/"), {}, 0ms}});
  ASSERT_TRUE(tv.ok());
  CoreParts core = make_core();

  Event result;
  {
    auto inside = lan.host.enter();
    ASSERT_TRUE(local_ipv4_interfaces().empty());
    result = discover_tvs(core.handle);
  }
  ASSERT_TRUE(std::holds_alternative<ev::Tvs>(result));
  // Port 8060 is the default for these TVs and is left off, unlike the 8061 seen in the tests
  // above.
  EXPECT_EQ(hosts(std::get<ev::Tvs>(result).tvs), std::vector<std::string>{"10.5.0.2"});
  const auto searches = tv.searches();
  // One socket sends the search twice. It is bound to no address, so the system fills in that of
  // the adapter the packet leaves by.
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].from, ipv4("203.0.113.1"));
}

}  // namespace
}  // namespace lorvey
