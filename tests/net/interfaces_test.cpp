/*
 * Checks the mask arithmetic and the home address test against tables, then lists the interfaces
 * of network namespaces built for the test. Entering such a namespace before the call keeps the
 * machine's own addresses out of the result; where none can be made, the tests skip.
 */
#include "net/interfaces.h"

#include <gtest/gtest.h>

#include "support/netns.h"
#include "support/skip.h"

namespace lorvey {
namespace {

using test::ipv4;

TEST(NetInterfaces, PrefixLengthCountsLeadingOnes) {
  const struct {
    Ipv4 mask;
    int prefix;
  } cases[] = {
      {{0, 0, 0, 0}, 0},          {{255, 0, 0, 0}, 8},        {{255, 255, 255, 0}, 24}, {{255, 255, 240, 0}, 20},
      {{255, 255, 255, 255}, 32}, {{255, 255, 255, 254}, 31}, {{255, 0, 255, 0}, 8},  // a mask with a hole counts up to
                                                                                      // the hole
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_length(c.mask), c.prefix) << format_ipv4(c.mask);
}

// The cases sit on both sides of the edges: 172.16 to 172.31 is home, 172.15 and 172.32 are not.
TEST(NetInterfaces, HomeRangesAreTheFourPrivateOnesWithoutLoopback) {
  const struct {
    const char* ip;
    bool home;
  } cases[] = {
      {"10.0.0.1", true},    {"10.255.255.255", true}, {"172.16.0.1", true},  {"172.31.255.254", true},
      {"172.15.0.1", false}, {"172.32.0.1", false},    {"192.168.0.1", true}, {"192.169.0.1", false},
      {"169.254.3.4", true}, {"169.253.0.1", false},   {"127.0.0.1", false},  {"8.8.8.8", false},
      {"100.64.0.1", false}, {"0.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_home_interface_address(ipv4(c.ip)), c.home) << c.ip;
}

TEST(NetInterfaces, ListsTheUpAndRunningHomeAddressesOfTheNamespace) {
  test::NetNs host, other;
  if (!host.ok() || !other.ok()) LORVEY_SKIP() << host.error();
  ASSERT_TRUE(test::link_veth(host, "a1", "10.1.0.1/24", other, "b1", "10.1.0.2/24"));
  ASSERT_TRUE(host.ip({"addr", "add", "169.254.3.4/16", "dev", "a1"}));
  ASSERT_TRUE(host.ip({"addr", "add", "203.0.113.7/24", "dev", "a1"}));  // public: left out
  ASSERT_TRUE(test::link_veth(host, "a2", "172.20.0.1/12", other, "b2", "172.20.0.2/12"));
  // Up but without carrier (its peer is down): not running.
  ASSERT_TRUE(test::link_veth(host, "a3", "192.168.5.1/24", other, "b3", "192.168.5.2/24"));
  ASSERT_TRUE(other.ip({"link", "set", "b3", "down"}));
  // Loss of carrier shows up on this side a little after the peer goes down, so the test waits for
  // it before reading.
  ASSERT_TRUE(host.wait_running("a3", false));
  // Configured but down.
  ASSERT_TRUE(test::link_veth(host, "a4", "192.168.6.1/24", other, "b4", "192.168.6.2/24"));
  ASSERT_TRUE(host.ip({"link", "set", "a4", "down"}));

  auto inside = host.enter();
  ASSERT_TRUE(inside.ok());
  // Compared as a vector, so order counts: both home addresses of a1, then that of a2.
  const std::vector<LocalAddress> expected = {
      {ipv4("10.1.0.1"), 24}, {ipv4("169.254.3.4"), 16}, {ipv4("172.20.0.1"), 12}};
  EXPECT_EQ(local_ipv4_interfaces(), expected);
}

TEST(NetInterfaces, OnlyLoopbackGivesAnEmptyList) {
  test::NetNs host;
  if (!host.ok()) LORVEY_SKIP() << host.error();
  // A new network namespace holds just the loopback interface, whose address is not a home one.
  auto inside = host.enter();
  EXPECT_TRUE(local_ipv4_interfaces().empty());
}

}  // namespace
}  // namespace lorvey
