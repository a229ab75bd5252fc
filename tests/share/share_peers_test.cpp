// Who may talk to the share: peers of the home ranges only, checked on the
// real accept loop inside a network namespace that holds one address of
// each kind on its loopback link.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "share/share_env.h"
#include "share_harness.h"
#include "support/netns.h"
#include "support/skip.h"

namespace lorvey {
namespace {

using test::get;
using test::RawClient;
using test::ShareHarness;

TEST(SharePeers, OnlyHomeAddressesAreServed) {
  test::NetNs ns;
  if (!ns.ok()) LORVEY_SKIP() << ns.error();
  const struct {
    const char* ip;
    bool served;
  } cases[] = {
      {"203.0.113.5", false}, {"8.8.4.4", false},  {"100.64.0.1", false}, {"192.169.0.1", false},
      {"172.32.0.1", false},  {"10.1.2.3", true},  {"172.20.0.1", true},  {"192.168.0.9", true},
      {"169.254.3.4", true},  {"127.0.0.1", true},
  };
  for (const auto& c : cases) {
    if (std::string(c.ip) != "127.0.0.1") {
      ASSERT_TRUE(ns.ip({"addr", "add", std::string(c.ip) + "/32", "dev", "lo"})) << c.ip;
    }
  }

  auto inside = ns.enter();
  ShareHarness server({}, "0.0.0.0");
  for (const auto& c : cases) {
    RawClient client(server.port(), c.ip, c.ip);
    ASSERT_TRUE(client.connected()) << c.ip;
    if (c.served) {
      EXPECT_TRUE(client.exchange(get("/x"))) << c.ip;
      EXPECT_TRUE(server.state().clients.last_seen(c.ip)) << c.ip;
    } else {
      client.send(get("/x"));
      EXPECT_TRUE(client.closed_by_server()) << c.ip;
      EXPECT_FALSE(server.state().clients.last_seen(c.ip)) << c.ip;
    }
  }
}

// The computer's name comes from the host name, set here in a UTS namespace
// of a thread of its own.
TEST(ShareEnvironment, ComputerNameFromTheHostName) {
  const struct {
    std::string host;
    std::string name;
  } cases[] = {
      {"den-pc", "den-pc"},           {"  den  ", "den"}, {" ", "PC"}, {"", "PC"},
      {"caf\xC3\xA9", "caf\xC3\xA9"}, {"bad\xFF", "PC"},
  };
  bool allowed = true;
  std::thread([&] {
    if (::unshare(CLONE_NEWUTS) != 0) {
      allowed = false;
      return;
    }
    for (const auto& c : cases) {
      ASSERT_EQ(::sethostname(c.host.data(), c.host.size()), 0) << c.host;
      EXPECT_EQ(computer_name(), c.name) << '"' << c.host << '"';
    }
  }).join();
  if (!allowed) LORVEY_SKIP() << "no UTS namespace here";
}

}  // namespace
}  // namespace lorvey
