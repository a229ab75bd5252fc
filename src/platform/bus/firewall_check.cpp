/*
 * Judges whether the firewall keeps the TV from reaching this computer and words the commands that
 * would let it in. diagnose_firewall gathers the home interfaces and asks firewalld over the
 * system bus if it runs there, otherwise it reads ufw's files. Each path first collects plain
 * facts (zones with their verdicts, or rules and a default policy) and then passes them to a
 * decide function that touches neither bus nor disk. Both compare against the same port list,
 * TV_NEEDS. Where facts cannot be had at all, the diagnosis comes back empty, without advice.
 */
#include "platform/bus/firewall_check.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/files.h"
#include "base/text.h"
#include "net/upnp_names.h"
#include "platform/bus/system_bus.h"

namespace lorvey {

namespace {

// What the TV opens toward this computer while a folder is shared. The
// answers to our own SSDP searches are let in by the same advice, but a
// share does not need them, so the check leaves them out.
struct Need {
  const char* protocol;
  // Both ends belong to the range; a single port has first equal to last.
  std::uint16_t first;
  std::uint16_t last;
};
// The TCP range must stay first, because ask_ufw takes its ports from TV_NEEDS[0].
constexpr Need TV_NEEDS[] = {{"tcp", FIRST_SHARE_PORT, LAST_SHARE_PORT}, {"udp", SSDP_PORT, SSDP_PORT}};

constexpr const char* FIREWALLD_NAME = "org.fedoraproject.FirewallD1";
constexpr const char* FIREWALLD_PATH = "/org/fedoraproject/FirewallD1";
constexpr const char* FIREWALLD_ZONE = "org.fedoraproject.FirewallD1.zone";
constexpr int CALL_TIMEOUT_MS = 3000;
constexpr int SERVICE_DEPTH = 8;  // services may include services
constexpr std::size_t FILE_CAP = 1 << 20;

// firewall-cmd's words for TV_NEEDS and the answers to our own searches.
std::string open_ports() {
  return fmt::format("--add-port={}-{}/tcp --add-port={}/udp --add-source-port={}/udp", FIRST_SHARE_PORT,
                     LAST_SHARE_PORT, SSDP_PORT, SSDP_PORT);
}

std::uint32_t to_host(const Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

std::uint32_t mask_of(unsigned prefix) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. For 24, (1 << 8) - 1
  // is 0xff, and inverted it gives 0xffffff00.
  return prefix == 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
}

struct Net {
  // Kept with its host bits cleared; net_contains compares against it unmasked and would miss
  // otherwise.
  std::uint32_t base = 0;
  unsigned prefix = 0;
};

// "a.b.c.d" or "a.b.c.d/n".
std::optional<Net> parse_net(std::string_view text) {
  unsigned prefix = 32;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    auto bits = parse_u32(text.substr(slash + 1));
    if (!bits || *bits > 32) return std::nullopt;
    prefix = *bits;
    text = text.substr(0, slash);
  }
  std::uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    const std::size_t dot = text.find('.');
    auto part = parse_u32(text.substr(0, dot));
    if (!part || *part > 255) return std::nullopt;
    value = (value << 8) | *part;
    ++parts;
    // The text ran out of dots. With fewer than four parts, as in "10.0.0", the check after the
    // loop refuses it.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return Net{value & mask_of(prefix), prefix};
}

bool net_contains(const Net& net, std::uint32_t address) { return (address & mask_of(net.prefix)) == net.base; }

bool nets_overlap(const Net& a, const Net& b) {
  const unsigned prefix = std::min(a.prefix, b.prefix);
  return (a.base & mask_of(prefix)) == (b.base & mask_of(prefix));
}

// The pieces are views into `line`, so the text behind it must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

// "any", or a list of ports and ranges: "22", "80,443", "8200:8209".
bool port_list_contains(std::string_view list, std::uint16_t port) {
  if (list == "any") return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    const std::size_t colon = item.find(':');
    auto first = parse_u16(item.substr(0, colon));
    // An item without a colon is a range of one port. An unreadable item is passed over by the
    // test below, and the rest of the list still counts.
    auto last = colon == std::string_view::npos ? first : parse_u16(item.substr(colon + 1));
    if (first && last && *first <= port && port <= *last) return true;
  }
  return false;
}

// ---- firewalld over the bus

struct Firewalld {
  GDBusConnection* bus;

  // The reply, or null on any error.
  GVariant* call(const char* interface, const char* method, GVariant* args, const GVariantType* reply) const {
    // The error's text is dropped, so callers see only null. The no-auto-start flag keeps a mere
    // question from launching firewalld.
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus, FIREWALLD_NAME, FIREWALLD_PATH, interface, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
    g_clear_error(&error);
    return result;
  }

  std::optional<std::string> call_string(const char* interface, const char* method, const std::string* arg) const {
    GVariant* args = arg ? g_variant_new("(s)", arg->c_str()) : nullptr;
    GVariant* reply = call(interface, method, args, G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &text);
    std::string out = text ? text : "";
    g_variant_unref(reply);
    return out;
  }

  // The settings dictionary of a zone or a service; null on error.
  GVariant* settings(const char* interface, const char* method, const std::string& name) const {
    GVariant* reply = call(interface, method, g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return nullptr;
    // The child holds its own reference and outlives the reply; the caller must unreference it.
    GVariant* dict = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return dict;
  }
};

std::vector<std::string> lookup_strings(GVariant* dict, const char* key) {
  std::vector<std::string> out;
  // A missing key and a value of another type both give an empty list.
  if (GVariant* value = g_variant_lookup_value(dict, key, G_VARIANT_TYPE("as"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
    g_variant_unref(value);
  }
  return out;
}

// Serves zones and services alike, since both dictionaries use these two keys. It appends, so the
// rules of a zone and its services add up in one ZoneRules.
void add_ports(GVariant* dict, ZoneRules& rules) {
  if (GVariant* value = g_variant_lookup_value(dict, "ports", G_VARIANT_TYPE("a(ss)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* port = nullptr;
    const gchar* protocol = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &port, &protocol)) {
      if (auto range = parse_port_range(port, protocol)) rules.ports.push_back(*range);
    }
    g_variant_unref(value);
  }
  for (auto& protocol : lookup_strings(dict, "protocols")) rules.protocols.push_back(std::move(protocol));
}

void add_service(const Firewalld& fw, const std::string& service, ZoneRules& rules, std::set<std::string>& seen,
                 int depth) {
  // The set stops services that include each other and spares a second call for one reached twice.
  // Depth starts at 0, so levels 0 to 8 are read.
  if (depth > SERVICE_DEPTH || !seen.insert(service).second) return;
  GVariant* dict = fw.settings(FIREWALLD_NAME, "getServiceSettings2", service);
  // An unreadable service adds no ports, which can only make the zone look more closed.
  if (!dict) return;
  add_ports(dict, rules);
  for (const auto& included : lookup_strings(dict, "includes")) add_service(fw, included, rules, seen, depth + 1);
  g_variant_unref(dict);
}

bool firewalld_zone_lets_tv_in(const Firewalld& fw, const std::string& zone) {
  GVariant* dict = fw.settings(FIREWALLD_ZONE, "getZoneSettings2", zone);
  // Unreadable (not allowed to look): judged by the name alone.
  if (!dict) return zone == "trusted";
  ZoneRules rules;
  if (GVariant* target = g_variant_lookup_value(dict, "target", G_VARIANT_TYPE_STRING)) {
    rules.target = g_variant_get_string(target, nullptr);
    g_variant_unref(target);
  }
  add_ports(dict, rules);
  // One set for the whole zone, so an include shared by several of its services is fetched once.
  std::set<std::string> seen;
  for (const auto& service : lookup_strings(dict, "services")) add_service(fw, service, rules, seen, 0);
  g_variant_unref(dict);
  return zone_lets_tv_in(rules);
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  g_clear_error(&error);
  // A failed question counts as "not running", which sends diagnose_firewall on to ufw.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

FirewallDiagnosis ask_firewalld(GDBusConnection* bus, const std::vector<NamedInterface>& interfaces) {
  const Firewalld fw{bus};
  const auto default_zone = fw.call_string(FIREWALLD_NAME, "getDefaultZone", nullptr);
  if (!default_zone || default_zone->empty()) return {};

  std::map<std::string, bool> lets_in;
  // Remembers the verdict of each zone, because judging one may take many bus calls and several
  // interfaces can share a zone.
  auto judge = [&](const std::string& zone) {
    auto found = lets_in.find(zone);
    if (found == lets_in.end()) found = lets_in.emplace(zone, firewalld_zone_lets_tv_in(fw, zone)).first;
    return found->second;
  };

  std::vector<ZoneUse> uses;
  for (const auto& local : interfaces) {
    // A source binding (the home network put in a zone of its own) wins
    // over the interface's zone, as it does in firewalld.
    const std::string subnet = subnet_text(local.address);
    // An error and an empty answer are treated alike: the search goes from source to interface to
    // the default zone.
    std::string zone = fw.call_string(FIREWALLD_ZONE, "getZoneOfSource", &subnet).value_or("");
    if (zone.empty()) zone = fw.call_string(FIREWALLD_ZONE, "getZoneOfInterface", &local.name).value_or("");
    if (zone.empty()) zone = *default_zone;
    uses.push_back(ZoneUse{local.name, zone, judge(zone)});
  }
  // Without a home interface the default zone is judged alone; the empty interface name tells
  // decide_firewalld to word its advice for that case.
  if (uses.empty()) uses.push_back(ZoneUse{"", *default_zone, judge(*default_zone)});
  return decide_firewalld(uses);
}

FirewallDiagnosis ask_ufw(const FirewallProbe& probe, const std::vector<NamedInterface>& interfaces) {
  const auto conf = read_capped(probe.ufw_dir / "ufw.conf", FILE_CAP);
  // No readable ufw.conf means nothing is known about ufw, so no advice is given.
  if (!conf) return {};
  UfwFacts facts;
  facts.enabled = ascii_lower(shell_setting(*conf, "ENABLED").value_or("")) == "yes";
  if (!facts.enabled) return decide_ufw(facts);

  const auto defaults = read_capped(probe.ufw_defaults, FILE_CAP);
  // A missing or unreadable defaults file counts as a policy that does not accept.
  const bool default_accept =
      defaults && ascii_lower(shell_setting(*defaults, "DEFAULT_INPUT_POLICY").value_or("")) == "accept";
  // user.rules is readable by root alone on most systems: then no rule is
  // known and the default policy decides.
  const auto rules_text = read_capped(probe.ufw_dir / "user.rules", FILE_CAP);
  const auto rules = rules_text ? parse_ufw_rules(*rules_text) : std::vector<UfwRule>{};

  // With no interface to match rules against, the policy decides. Otherwise this starts as true
  // and the first interface with a closed port turns it false.
  facts.lets_tv_in = interfaces.empty() ? default_accept : true;
  for (const auto& local : interfaces) {
    // SSDP searches to the group reach port 1900 through ufw's stock
    // before.rules; the media server's ports are what rules must open.
    bool open = true;
    for (std::uint32_t port = TV_NEEDS[0].first; port <= TV_NEEDS[0].last && open; ++port)
      open = ufw_lets_in(rules, default_accept, local, "tcp", static_cast<std::uint16_t>(port));
    if (!open) {
      facts.lets_tv_in = false;
      // The advice names the subnet of this first closed interface, and the search ends here.
      facts.subnet = subnet_text(local.address);
      break;
    }
  }
  return decide_ufw(facts);
}

}  // namespace

// Unlike local_ipv4_interfaces it keeps the interface's name, which zones and ufw rules are
// matched by, and it skips entries without a netmask instead of taking them as /32.
std::vector<NamedInterface> up_home_interfaces() {
  std::vector<NamedInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask || !it->ifa_name) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
    NamedInterface local;
    local.name = it->ifa_name;
    std::memcpy(local.address.address.data(), &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    Ipv4 mask{};
    std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr, 4);
    local.address.prefix = prefix_length(mask);
    if (is_home_interface_address(local.address.address)) out.push_back(std::move(local));
  }
  ::freeifaddrs(list);
  return out;
}

std::string subnet_text(const LocalAddress& address) {
  const std::uint32_t base = to_host(address.address) & mask_of(address.prefix);
  const Ipv4 net{static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16),
                 static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)};
  return fmt::format("{}/{}", format_ipv4(net), address.prefix);
}

std::string shell_word(std::string_view word) {
  // Words made only of these characters mean the same to a shell without quotes. An empty word is
  // not plain, since it would vanish from the command; it comes out as two single quotes.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("._-+@%:,/=", c) != nullptr;
  });
  if (plain) return std::string(word);
  // Inside single quotes only the quote itself is special, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<PortRange> parse_port_range(std::string_view port, std::string_view protocol) {
  const std::size_t dash = port.find('-');
  auto first = parse_u16(port.substr(0, dash));
  auto last = dash == std::string_view::npos ? first : parse_u16(port.substr(dash + 1));
  // "8200-8209" gives both ends and "1900" the same port twice; a range that runs backwards is
  // refused.
  if (!first || !last || *first > *last) return std::nullopt;
  return PortRange{*first, *last, ascii_lower(protocol)};
}

bool zone_lets_tv_in(const ZoneRules& rules) {
  if (rules.target == "ACCEPT") return true;
  auto covered = [&](std::string_view protocol, std::uint16_t port) {
    // A protocol allowed as a whole opens all its ports, so no port entry is needed.
    if (std::find(rules.protocols.begin(), rules.protocols.end(), protocol) != rules.protocols.end()) return true;
    return std::any_of(rules.ports.begin(), rules.ports.end(), [&](const PortRange& range) {
      return range.protocol == protocol && range.first <= port && port <= range.last;
    });
  };
  for (const Need& need : TV_NEEDS) {
    // The share may take whichever port of the range is free, so each must be open. The counter is
    // wider than a port so that a range ending at 65535 could not wrap around and loop forever.
    for (std::uint32_t port = need.first; port <= need.last; ++port)
      if (!covered(need.protocol, static_cast<std::uint16_t>(port))) return false;
  }
  return true;
}

FirewallDiagnosis decide_firewalld(const std::vector<ZoneUse>& zones) {
  FirewallDiagnosis out;
  // Points into `zones`. The first blocking entry holds the place until a blocking public one
  // turns up; of two public ones the earlier stays.
  const ZoneUse* blocking = nullptr;
  for (const ZoneUse& use : zones) {
    const bool public_zone = !use.interface.empty() && use.zone == "public";
    // Noted before the skip below, so a public network is reported even when its zone lets the TV
    // in.
    out.public_network = out.public_network || public_zone;
    if (use.lets_tv_in) continue;
    // A public network is the one to mend first: the fix moves it.
    if (!blocking || (public_zone && !(blocking->zone == "public" && !blocking->interface.empty()))) blocking = &use;
  }
  if (!blocking) return out;

  // The command gets the quoted form, while the sentence for the reader shows the zone's name as
  // it is.
  const std::string zone = shell_word(blocking->zone);
  std::string text, command;
  if (blocking->zone == "public" && !blocking->interface.empty()) {
    text = fmt::format(
        "This network ({}) is in the \u201cpublic\u201d zone, which keeps the TV out. If it's your home network, "
        "move it to the \u201chome\u201d zone and let the TV in there:",
        blocking->interface);
    // Permanent changes touch only the stored settings, so the reload comes last to put them in
    // force. The && chain stops at the first step that fails.
    command = fmt::format(
        "sudo firewall-cmd --permanent --zone=home --change-interface={} && sudo firewall-cmd --permanent "
        "--zone=home {} && sudo firewall-cmd --reload",
        shell_word(blocking->interface), open_ports());
  } else {
    text =
        blocking->interface.empty()
            ? fmt::format("The default zone, \u201c{}\u201d, keeps the TV out. To let the TV in, run:", blocking->zone)
            : fmt::format(
                  "This network ({}) is in the \u201c{}\u201d zone, which keeps the TV out. To let "
                  "the TV in, run:",
                  blocking->interface, blocking->zone);
    command =
        fmt::format("sudo firewall-cmd --permanent --zone={} {} && sudo firewall-cmd --reload", zone, open_ports());
  }
  out.advice = FirewallAdvice{std::move(text), FIREWALLD_TITLE, std::move(command)};
  return out;
}

std::vector<UfwRule> parse_ufw_rules(std::string_view user_rules) {
  std::vector<UfwRule> rules;
  constexpr std::string_view TUPLE = "### tuple ###";
  while (!user_rules.empty()) {
    const std::size_t lf = user_rules.find('\n');
    std::string_view line = user_rules.substr(0, lf);
    user_rules.remove_prefix(lf == std::string_view::npos ? user_rules.size() : lf + 1);
    if (!line.starts_with(TUPLE)) continue;
    auto fields = words(line.substr(TUPLE.size()));
    while (!fields.empty() && fields.back().starts_with("comment=")) fields.pop_back();
    // Counted once trailing comment words are gone. Nine fields means two more before the
    // direction; they are not used, which is why the direction is read from the back.
    if (fields.size() != 7 && fields.size() != 9) continue;
    std::string_view action = fields[0];
    if (action.find(':') != std::string_view::npos) continue;  // route:…, forwarded traffic
    action = action.substr(0, action.find('_'));               // allow_log, deny_log-all
    std::string_view ifaces = fields.back();
    std::string interface_in;
    // The name runs from after "in_" to a "!" or the end: in "in_eth0!out_eth1" the mark is at 7,
    // so 7 - 3 = 4 characters, "eth0", are kept.
    if (ifaces.starts_with("in_")) {
      interface_in = std::string(
          ifaces.substr(3, ifaces.find('!') == std::string_view::npos ? std::string_view::npos : ifaces.find('!') - 3));
    } else if (ifaces != "in") {
      continue;  // outbound
    }
    rules.push_back(UfwRule{std::string(action), std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                            std::string(fields[4]), std::string(fields[5]), std::move(interface_in)});
  }
  return rules;
}

std::optional<std::string> shell_setting(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = trim(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    std::string_view value = trim(line.substr(eq + 1));
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    found = std::string(value);  // the last assignment counts, as in a shell
  }
  return found;
}

bool ufw_lets_in(const std::vector<UfwRule>& rules, bool default_accept, const NamedInterface& local,
                 std::string_view protocol, std::uint16_t port) {
  const Net home{to_host(local.address.address) & mask_of(local.address.prefix), local.address.prefix};
  const std::uint32_t self = to_host(local.address.address);
  // The first rule that fits settles the matter, as in the firewall itself, so a deny above an
  // allow wins.
  for (const UfwRule& rule : rules) {
    if (!rule.interface_in.empty() && rule.interface_in != local.name) continue;
    if (rule.protocol != "any" && rule.protocol != protocol) continue;
    // A rule tied to a source port is passed over, since it would cover only traffic sent from
    // that port.
    if (!port_list_contains(rule.dport, port) || rule.sport != "any") continue;
    const auto dst = parse_net(rule.dst);
    const auto src = parse_net(rule.src);
    if (!dst || !src || !net_contains(*dst, self) || !nets_overlap(*src, home)) continue;
    // "limit" admits connections up to a rate, so it counts as open; other actions, such as deny
    // and reject, count as closed.
    return rule.action == "allow" || rule.action == "limit";
  }
  return default_accept;
}

FirewallDiagnosis decide_ufw(const UfwFacts& facts) {
  FirewallDiagnosis out;  // ufw knows no public networks
  if (!facts.enabled || facts.lets_tv_in) return out;
  constexpr std::string_view KEEPS_OUT = "It keeps the TV out until your home network may reach this computer.";
  // Without a known subnet the command carries an example network, and the text then asks the
  // reader to replace it.
  const std::string_view subnet = facts.subnet ? std::string_view(*facts.subnet) : "192.168.1.0/24";
  const std::string text =
      facts.subnet
          ? fmt::format("{} To let the TV in, run:", KEEPS_OUT)
          : fmt::format("{} To let the TV in, run, with your home network in place of 192.168.1.0/24:", KEEPS_OUT);
  // The second rule goes by source port: it admits the UDP answers that devices send from port
  // 1900 to our searches.
  std::string command =
      fmt::format("sudo ufw allow from {0} to any port {1}:{2} proto tcp && sudo ufw allow from {0} port {3} proto udp",
                  subnet, FIRST_SHARE_PORT, LAST_SHARE_PORT, SSDP_PORT);
  out.advice = FirewallAdvice{text, UFW_TITLE, std::move(command)};
  return out;
}

FirewallDiagnosis diagnose_firewall(const FirewallProbe& probe) {
  // A probe may supply its own interface list; the system is asked only when it has none.
  const auto interfaces = probe.interfaces ? probe.interfaces() : up_home_interfaces();
  if (GDBusConnection* bus = open_system_bus(probe.system_bus)) {
    std::optional<FirewallDiagnosis> answer;
    // Once firewalld owns its name, its answer is final even if empty; ufw is read only when there
    // is no bus or no firewalld on it.
    if (name_has_owner(bus, FIREWALLD_NAME)) answer = ask_firewalld(bus, interfaces);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (answer) return *answer;
  }
  return ask_ufw(probe, interfaces);
}

}  // namespace lorvey
