#pragma once
// Whether a firewall on this computer keeps the TV out, and whether the
// home network counts as public. firewalld is asked over the system bus
// (the zones that apply to the up home-network interfaces; the zone
// "public" is a public network); without it, ufw's own files are read.
// Neither: no advice. The advice names the firewall and the command that
// lets the TV in: the media server's TCP 8200-8209, SSDP searches to UDP
// 1900 and the answers to our own searches, which come from UDP port 1900.
// ECP needs nothing: its replies come back on our own connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/interfaces.h"

namespace lorvey {

inline constexpr std::string_view FIREWALLD_TITLE = "firewalld";
inline constexpr std::string_view UFW_TITLE = "ufw";

// What the window shows about the firewall; read-only once made.
struct FirewallAdvice {
  std::string text;
  std::string_view title;  // a fixed text
  // The shell command that lets the TV in, kept apart from the text so the
  // window can offer it for copying; empty when there is none.
  std::string command;
};

struct FirewallDiagnosis {
  std::optional<FirewallAdvice> advice;
  bool public_network = false;
};

// An up home-network interface by name.
struct NamedInterface {
  std::string name;
  LocalAddress address;
};

// The up and running interfaces with a home-network IPv4 address, in the
// system's order. Empty on any failure.
std::vector<NamedInterface> up_home_interfaces();

// The network of an address, "192.168.1.0/24".
std::string subnet_text(const LocalAddress& address);

// `word` as one shell word: unchanged when plain, else in single quotes.
std::string shell_word(std::string_view word);

// ---- firewalld

// A port range of a zone or service, as firewalld writes it ("8200-8209").
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  std::string protocol;  // "tcp", "udp", ...
};
std::optional<PortRange> parse_port_range(std::string_view port, std::string_view protocol);

// What a zone lets in, its services already resolved into ports.
struct ZoneRules {
  std::string target;  // "default", "ACCEPT", "%%REJECT%%", "DROP"
  std::vector<PortRange> ports;
  std::vector<std::string> protocols;  // whole protocols let in
};

// True when the zone lets in everything the TV needs from this computer:
// TCP 8200-8209 and UDP 1900.
bool zone_lets_tv_in(const ZoneRules& rules);

// The zone that applies to one up interface.
struct ZoneUse {
  std::string interface;  // empty: no interface known, the default zone
  std::string zone;
  bool lets_tv_in = false;
};

// The decision for firewalld: public when an interface is in the zone
// "public"; advice when some zone keeps the TV out.
FirewallDiagnosis decide_firewalld(const std::vector<ZoneUse>& zones);

// ---- ufw

// One rule of ufw's user.rules ("### tuple ### allow tcp 22 0.0.0.0/0 any
// 0.0.0.0/0 in").
struct UfwRule {
  std::string action;  // allow, deny, reject, limit
  std::string protocol;
  std::string dport;
  std::string dst;
  std::string sport;
  std::string src;
  std::string interface_in;  // empty: any
};

// The inbound, non-routed rules of a user.rules text, in order.
std::vector<UfwRule> parse_ufw_rules(std::string_view user_rules);

// The value of KEY=value (quotes dropped) in a shell-style settings file.
std::optional<std::string> shell_setting(std::string_view text, std::string_view key);

// Whether ufw's rules let the TV in on `port` from the network of `local`:
// the first rule that applies decides, else the default policy.
bool ufw_lets_in(const std::vector<UfwRule>& rules, bool default_accept, const NamedInterface& local,
                 std::string_view protocol, std::uint16_t port);

struct UfwFacts {
  bool enabled = false;
  bool lets_tv_in = false;
  std::optional<std::string> subnet;  // the home network to let in
};
FirewallDiagnosis decide_ufw(const UfwFacts& facts);

// ---- the probe

struct FirewallProbe {
  std::string system_bus;  // empty: the system bus
  std::filesystem::path ufw_dir = "/etc/ufw";
  std::filesystem::path ufw_defaults = "/etc/default/ufw";
  std::function<std::vector<NamedInterface>()> interfaces;  // empty: up_home_interfaces
};

// Never fails: whatever cannot be learnt gives no advice and not public.
FirewallDiagnosis diagnose_firewall(const FirewallProbe& probe = {});

}  // namespace lorvey
