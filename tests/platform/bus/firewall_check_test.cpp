/*
 * Checks how firewall state is turned into advice that lets a TV reach TCP ports 8200 to 8209 and
 * UDP port 1900. The first tests feed plain values to the parsing, quoting and matching helpers
 * and to the two decision functions, with no bus or files involved. The later ones run
 * diagnose_firewall through a FirewallProbe whose bus address, ufw files and interface list all
 * come from the fixture, so the host's own firewall plays no part. A firewalld found on that bus
 * is asked about its zones, and ufw's files decide when there is none. WLAN, ETH and USER_RULES
 * serve both groups.
 */
#include "platform/bus/firewall_check.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_firewalld.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

NamedInterface iface(std::string name, Ipv4 address, std::uint8_t prefix) {
  return NamedInterface{std::move(name), LocalAddress{address, prefix}};
}
const NamedInterface WLAN = iface("wlan0", {192, 168, 1, 20}, 24);
const NamedInterface ETH = iface("eth0", {10, 0, 0, 5}, 8);

// The order matters, as the expected commands contain this text as one piece. UDP 1900 is opened
// twice: as a destination port for searches that arrive, and as a source port for SSDP replies,
// which come from 1900 to whichever port sent the search.
constexpr const char* OPEN = "--add-port=8200-8209/tcp --add-port=1900/udp --add-source-port=1900/udp";

TEST(FirewallCheck, NetworksAndShellWords) {
  EXPECT_EQ(subnet_text(WLAN.address), "192.168.1.0/24");
  EXPECT_EQ(subnet_text(LocalAddress{{172, 16, 5, 9}, 12}), "172.16.0.0/12");
  EXPECT_EQ(subnet_text(LocalAddress{{10, 1, 2, 3}, 32}), "10.1.2.3/32");

  EXPECT_EQ(shell_word("home"), "home");
  EXPECT_EQ(shell_word("enp0s31f6"), "enp0s31f6");
  // Words are quoted only when they need it, so ordinary zone and interface names stay readable in
  // the advice. Inside single quotes the shell expands nothing, which keeps a name with $( ) or a
  // semicolon from running as code.
  EXPECT_EQ(shell_word("my zone"), "'my zone'");
  EXPECT_EQ(shell_word("a;$(rm -rf ~)"), "'a;$(rm -rf ~)'");
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote is added, and the quoting is opened again.
  EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
  // An empty word still needs its quotes, or the argument would vanish from the command line.
  EXPECT_EQ(shell_word(""), "''");
}

TEST(FirewallCheck, ZoneRulesCoverWhatTheTvNeeds) {
  // The result is dereferenced unchecked, so this helper is for ranges known to parse; the bad
  // ones are tested directly below.
  auto port = [](std::string_view p, std::string_view proto) { return *parse_port_range(p, proto); };
  // A zone passes when its target is ACCEPT, or when its ports and protocols together cover all of
  // TCP 8200-8209 and UDP 1900. Ranges may be pieced together: 8200-8204 and 8205-8209 count as
  // the whole. A %%REJECT%% target does not cancel ports opened explicitly. The DROP case opens
  // only the tcp protocol, so UDP 1900 stays shut.
  struct Case {
    const char* name;
    ZoneRules rules;
    bool lets_in;
  } cases[] = {
      {"trusted target", {"ACCEPT", {}, {}}, true},
      {"nothing open", {"default", {}, {}}, false},
      {"rejecting target", {"%%REJECT%%", {port("8200-8209", "tcp"), port("1900", "udp")}, {}}, true},
      {"both opened", {"default", {port("1900", "udp"), port("8200-8209", "tcp")}, {}}, true},
      {"pieces of the range",
       {"default", {port("8200-8204", "tcp"), port("8205-8209", "tcp"), port("1900", "udp")}, {}},
       true},
      {"only part of the range", {"default", {port("8200", "tcp"), port("1900", "udp")}, {}}, false},
      {"ports of the wrong protocol", {"default", {port("8200-8209", "udp"), port("1900", "tcp")}, {}}, false},
      {"no SSDP", {"default", {port("8000-9000", "tcp")}, {}}, false},
      {"whole protocols", {"default", {}, {"tcp", "udp"}}, true},
      {"dropping target", {"DROP", {}, {"tcp"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_lets_tv_in(c.rules), c.lets_in) << c.name;

  // Reversed ranges, non-numbers and ports above 65535 give no value rather than a clamped range.
  EXPECT_FALSE(parse_port_range("9-1", "tcp"));
  EXPECT_FALSE(parse_port_range("x", "tcp"));
  EXPECT_FALSE(parse_port_range("70000", "tcp"));
  // The protocol is stored in lower case, so later comparisons need not care how it was written.
  EXPECT_EQ(parse_port_range("1900", "UDP")->protocol, "udp");
}

// The advice as one reads it: the sentence, then the command it offers,
// which stands apart so that it can be copied whole.
std::string read_out(const FirewallAdvice& advice) {
  // These are EXPECT checks because the ASSERT forms return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_TRUE(advice.text.ends_with(":")) << advice.text;
  EXPECT_TRUE(advice.command.starts_with("sudo ")) << advice.command;
  return advice.text + " " + advice.command;
}

TEST(FirewallCheck, FirewalldDecisions) {
  // The advice field is matched as a substring, so a case may give the full text or just the part
  // that tells it apart. With several zones, the public one is repaired first even when it is
  // listed second, as with eth0 in work and wlan0 in public. An entry with an empty interface
  // stands for the default zone, and then public_network stays false even if that zone is called
  // public.
  struct Case {
    const char* name;
    std::vector<ZoneUse> zones;
    bool is_public;
    std::string advice;  // empty: none
  } cases[] = {
      {"public zone",
       {{"wlan0", "public", false}},
       true,
       std::string("This network (wlan0) is in the \u201cpublic\u201d zone, which keeps the TV out. If it's your "
                   "home network, move it to the \u201chome\u201d zone and let the TV in there: sudo firewall-cmd "
                   "--permanent --zone=home --change-interface=wlan0 && sudo firewall-cmd --permanent --zone=home ") +
           OPEN + " && sudo firewall-cmd --reload"},
      {"home zone",
       {{"wlan0", "home", false}},
       false,
       std::string("This network (wlan0) is in the \u201chome\u201d zone, which keeps the TV out. To let the TV in, "
                   "run: sudo firewall-cmd --permanent --zone=home ") +
           OPEN + " && sudo firewall-cmd --reload"},
      {"trusted zone", {{"wlan0", "trusted", true}}, false, ""},
      {"public zone opened for the TV", {{"wlan0", "public", true}}, true, ""},
      {"no interface: the default zone",
       {{"", "public", false}},
       false,
       std::string("The default zone, \u201cpublic\u201d, keeps the TV out. To let the TV in, run: sudo "
                   "firewall-cmd --permanent --zone=public ") +
           OPEN + " && sudo firewall-cmd --reload"},
      {"no interface, default zone trusted", {{"", "trusted", true}}, false, ""},
      {"the public network is mended first",
       {{"eth0", "work", false}, {"wlan0", "public", false}},
       true,
       "This network (wlan0) is in the \u201cpublic\u201d zone"},
      {"public lets in, another zone does not",
       {{"wlan0", "public", true}, {"eth0", "internal", false}},
       true,
       "This network (eth0) is in the \u201cinternal\u201d zone"},
      {"odd zone names are quoted in the command", {{"eth0", "my zone", false}}, false, "--zone='my zone' --add-port"},
  };
  for (const auto& c : cases) {
    const FirewallDiagnosis got = decide_firewalld(c.zones);
    EXPECT_EQ(got.public_network, c.is_public) << c.name;
    if (c.advice.empty()) {
      EXPECT_FALSE(got.advice) << c.name;
      continue;
    }
    // The optional is dereferenced below, so a missing value has to end the test here.
    ASSERT_TRUE(got.advice) << c.name;
    EXPECT_EQ(got.advice->title, "firewalld") << c.name;
    EXPECT_THAT(read_out(*got.advice), HasSubstr(c.advice)) << c.name;
  }
}

// Only the "### tuple ###" lines matter to the expected results. Of the eight, the outbound, the
// routed and the broken one are dropped, which leaves five. The kept ones cover a logged action, a
// trailing comment field, a source port, a port list and two extra "-" fields before the
// direction.
const char* USER_RULES = R"(*filter
:ufw-user-input - [0:0]
### RULES ###

### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in
-A ufw-user-input -p tcp --dport 22 -j ACCEPT

### tuple ### deny tcp 8201 0.0.0.0/0 any 192.168.1.66 in
-A ufw-user-input -p tcp --dport 8201 -s 192.168.1.66 -j DROP

### tuple ### allow_log any 8200:8209 0.0.0.0/0 any 192.168.1.0/24 in_wlan0 comment=736861726520
-A ufw-user-input -i wlan0 -p tcp --dport 8200:8209 -s 192.168.1.0/24 -j ACCEPT

### tuple ### allow tcp 8200:8209 0.0.0.0/0 any 0.0.0.0/0 out
### tuple ### route:allow tcp 8200 0.0.0.0/0 any 0.0.0.0/0 in_eth0!out_eth1
### tuple ### reject udp 1900 0.0.0.0/0 1900 10.0.0.0/8 in
### tuple ### allow tcp 80,8000:8300 0.0.0.0/0 any 10.0.0.0/16 - - in_eth0
### tuple ### broken line
### END RULES ###
COMMIT
)";

TEST(FirewallCheck, UfwRulesAreReadInOrder) {
  const auto rules = parse_ufw_rules(USER_RULES);
  ASSERT_EQ(rules.size(), 5u);  // the outbound and routed rules are left out
  EXPECT_EQ(rules[0].action, "allow");
  EXPECT_EQ(rules[1].action, "deny");
  EXPECT_EQ(rules[1].src, "192.168.1.66");
  // The logged variant allow_log is reduced to its plain action, so matching has only the base
  // actions to tell apart.
  EXPECT_EQ(rules[2].action, "allow");
  EXPECT_EQ(rules[2].interface_in, "wlan0");
  EXPECT_EQ(rules[2].dport, "8200:8209");
  EXPECT_EQ(rules[3].action, "reject");
  EXPECT_EQ(rules[4].interface_in, "eth0");

  struct Case {
    const char* name;
    const NamedInterface* local;
    const char* protocol;
    std::uint16_t port;
    bool default_accept;
    bool lets_in;
  } cases[] = {
      {"an allow rule for the home network", &WLAN, "tcp", 8200, false, true},
      {"a deny rule ahead of it for one address", &WLAN, "tcp", 8201, false, false},
      {"the rule is bound to another interface", &ETH, "tcp", 8209, false, true},
      {"the last port of a list range", &ETH, "tcp", 8300, false, true},
      {"beyond it: the default policy", &ETH, "tcp", 8301, false, false},
      {"the default policy may accept", &ETH, "tcp", 8301, true, true},
      {"a rule with a source port never applies", &ETH, "udp", 1900, true, true},
      {"no rule for the port", &WLAN, "udp", 5353, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ufw_lets_in(rules, c.default_accept, *c.local, c.protocol, c.port), c.lets_in) << c.name;
}

TEST(FirewallCheck, ShellSettings) {
  // The second ENABLED has blanks around the key, the equals sign and the value, plus double
  // quotes; all of these are stripped before the value is returned.
  const char* conf = "# /etc/ufw/ufw.conf\nENABLED=no\nLOGLEVEL=low\n ENABLED = \"yes\" \nQ='x'\n";
  EXPECT_EQ(shell_setting(conf, "ENABLED"), "yes");  // the last one counts
  EXPECT_EQ(shell_setting(conf, "LOGLEVEL"), "low");
  EXPECT_EQ(shell_setting(conf, "Q"), "x");
  EXPECT_FALSE(shell_setting(conf, "IPV6"));
  EXPECT_FALSE(shell_setting("#ENABLED=yes\n", "ENABLED"));
}

TEST(FirewallCheck, UfwDecisions) {
  // Either an inactive ufw or one that already lets the TV in is enough for no advice; the subnet
  // plays no part in that.
  EXPECT_FALSE(decide_ufw({false, false, "192.168.1.0/24"}).advice);
  EXPECT_FALSE(decide_ufw({true, true, std::nullopt}).advice);
  const auto with_subnet = decide_ufw({true, false, "192.168.1.0/24"});
  ASSERT_TRUE(with_subnet.advice);
  EXPECT_FALSE(with_subnet.public_network);
  EXPECT_EQ(with_subnet.advice->title, "ufw");
  EXPECT_EQ(read_out(*with_subnet.advice),
            "It keeps the TV out until your home network may reach this computer. To let the TV in, run: sudo ufw "
            "allow from 192.168.1.0/24 to any port 8200:8209 proto tcp && sudo ufw allow from 192.168.1.0/24 port "
            "1900 proto udp");
  const auto without = decide_ufw({true, false, std::nullopt});
  ASSERT_TRUE(without.advice);
  EXPECT_THAT(read_out(*without.advice), HasSubstr("in place of 192.168.1.0/24: sudo ufw allow from 192.168.1.0/24"));
}

// The whole probe against a fake firewalld standing in for the system bus,
// or against a ufw folder of the test's own.
class FirewallProbeTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::PrivateBus bus;

  // An empty bus_address selects the private bus; a test passes its own address to simulate a bus
  // that cannot be reached.
  FirewallProbe probe(std::vector<NamedInterface> interfaces, std::string bus_address = {}) {
    FirewallProbe p;
    p.system_bus = bus_address.empty() ? bus.address() : bus_address;
    p.ufw_dir = dir / "ufw";
    p.ufw_defaults = dir / "default-ufw";
    // The list is captured by value because the lambda is called after this function has returned.
    p.interfaces = [interfaces] { return interfaces; };
    return p;
  }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next diagnosis. Opening it truncates, so a second write replaces the file.
    std::ofstream(dir / name) << text;
  }
};

TEST_F(FirewallProbeTest, FirewalldZonesOfTheInterfaces) {
  test::FakeFirewalld firewalld(bus.address(), R"({
    "default": "public",
    "interfaces": {"eth0": "home"},
    "sources": {"10.0.0.0/8": "trusted"},
    "zones": {
      "public": {"target": "default", "services": ["ssh", "dhcpv6-client"]},
      "home": {"target": "default", "services": ["media"], "ports": [["8200-8209", "tcp"]]},
      "trusted": {"target": "ACCEPT"}
    },
    "services": {
      "ssh": {"ports": [["22", "tcp"]]},
      "media": {"includes": ["ssdp"]},
      "ssdp": {"ports": [["1900", "udp"]]}
    }})");

  // wlan0 is bound to no zone: the default one, public.
  auto got = diagnose_firewall(probe({WLAN}));
  EXPECT_TRUE(got.public_network);
  ASSERT_TRUE(got.advice);
  EXPECT_EQ(got.advice->title, "firewalld");
  EXPECT_THAT(got.advice->command, HasSubstr("--change-interface=wlan0"));

  // eth0's network is bound to trusted by its source, which wins.
  got = diagnose_firewall(probe({ETH}));
  EXPECT_FALSE(got.public_network);
  EXPECT_FALSE(got.advice);

  // With no interface to look up, the default zone is judged, and it is not reported as a public
  // network although it is named public.
  got = diagnose_firewall(probe({}));
  EXPECT_FALSE(got.public_network);
  ASSERT_TRUE(got.advice);
  EXPECT_THAT(got.advice->text, HasSubstr("The default zone, \u201cpublic\u201d"));
}

TEST_F(FirewallProbeTest, FirewalldHomeZoneOpenedByAnIncludedService) {
  // UDP 1900 is opened only through media, which includes ssdp, so the zone passes only if
  // includes are followed. The TCP range is opened directly.
  test::FakeFirewalld firewalld(bus.address(), R"({
    "default": "home",
    "zones": {"home": {"target": "default", "services": ["media"], "ports": [["8200-8209", "tcp"]]}},
    "services": {"media": {"includes": ["ssdp"]}, "ssdp": {"ports": [["1900", "udp"]]}}})");
  const auto got = diagnose_firewall(probe({WLAN}));
  EXPECT_FALSE(got.public_network);
  EXPECT_FALSE(got.advice);
}

TEST_F(FirewallProbeTest, FirewalldSettingsOutOfReachAreJudgedByTheZoneName) {
  // With the settings denied, no port list can be consulted: trusted counts as open by its name,
  // and home, which wlan0 gets as the default zone, counts as closed.
  test::FakeFirewalld firewalld(bus.address(), R"({
    "default": "home", "interfaces": {"eth0": "trusted"}, "deny_settings": true})");
  EXPECT_FALSE(diagnose_firewall(probe({ETH})).advice);
  const auto got = diagnose_firewall(probe({WLAN}));
  ASSERT_TRUE(got.advice);
  EXPECT_THAT(got.advice->text, HasSubstr("\u201chome\u201d zone"));
}

TEST_F(FirewallProbeTest, UfwWhenFirewalldIsAbsent) {
  // The bus answers, but no firewalld on it: ufw's files decide.
  write("ufw/ufw.conf", "ENABLED=yes\nLOGLEVEL=low\n");
  write("default-ufw", "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\n");
  auto got = diagnose_firewall(probe({WLAN}));
  ASSERT_TRUE(got.advice);
  EXPECT_EQ(got.advice->title, "ufw");
  EXPECT_THAT(got.advice->command, HasSubstr("sudo ufw allow from 192.168.1.0/24 to any port 8200:8209"));
  EXPECT_FALSE(got.public_network);

  write("ufw/user.rules", USER_RULES);
  got = diagnose_firewall(probe({WLAN}));
  EXPECT_TRUE(got.advice) << "8201 is denied to one address of the network, the rest is let in";
  write("ufw/user.rules",
        "### tuple ### allow any any 0.0.0.0/0 any 192.168.0.0/16 in\n"
        "### tuple ### deny any any 0.0.0.0/0 any 0.0.0.0/0 in\n");
  EXPECT_FALSE(diagnose_firewall(probe({WLAN})).advice);
  EXPECT_TRUE(diagnose_firewall(probe({ETH})).advice);

  // With no rules left, the default policy alone lets the TV in.
  write("default-ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n");
  write("ufw/user.rules", "");
  EXPECT_FALSE(diagnose_firewall(probe({WLAN})).advice);

  // ENABLED=no outweighs a DROP policy, since an inactive ufw filters nothing.
  write("ufw/ufw.conf", "ENABLED=no\n");
  write("default-ufw", "DEFAULT_INPUT_POLICY=\"DROP\"\n");
  EXPECT_FALSE(diagnose_firewall(probe({WLAN})).advice);
}

TEST_F(FirewallProbeTest, NeitherFirewallGivesNoAdvice) {
  // Nothing creates this socket in the fresh directory, so the connection fails, and the missing
  // ufw files leave nothing to judge either.
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  auto got = diagnose_firewall(probe({WLAN}, no_bus));
  EXPECT_FALSE(got.advice);
  EXPECT_FALSE(got.public_network);
  got = diagnose_firewall(probe({WLAN}));  // a bus without firewalld, no ufw folder
  EXPECT_FALSE(got.advice);
  EXPECT_FALSE(got.public_network);
}

}  // namespace
}  // namespace lorvey
