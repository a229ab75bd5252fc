/*
 * Builds the SSDP datagram texts as plain strings and works out what a received search asks for,
 * without touching a socket. One table of five targets serves announcements, answers and goodbyes
 * alike, so the NT and USN pairs agree across them. For a search, ssdp_search_answers comes first
 * and its result goes to ssdp_ask to be sized up, while ssdp_search_spread reads the longest delay
 * from the same datagram.
 */
#include "share/ssdp/ssdp_messages.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "net/home_address.h"
#include "net/http_syntax.h"
#include "net/ssdp_header.h"
#include "net/upnp_names.h"

namespace lorvey {

std::array<SsdpTarget, 5> ssdp_targets(std::string_view uuid) {
  const std::string device = fmt::format("uuid:{}", uuid);
  // With the UUID "ab", a type "x" gets the USN "uuid:ab::x"; the UUID target itself has no suffix
  // and uses `device` for both fields.
  const auto under = [&](std::string_view nt) {
    return SsdpTarget{std::string(nt), fmt::format("{}::{}", device, nt)};
  };
  return {
      under(UPNP_ROOT_DEVICE), SsdpTarget{device, device}, under(DEVICE_TYPE),
      under(CD_SERVICE_TYPE),  under(CM_SERVICE_TYPE),
  };
}

std::string ssdp_location(std::string_view base_url) { return fmt::format("{}/desc.xml", base_url); }

std::string ssdp_alive_text(std::string_view location, const SsdpTarget& target) {
  return fmt::format(
      "NOTIFY * HTTP/1.1\r\nHOST: {}\r\nCACHE-CONTROL: max-age={}\r\nLOCATION: {}\r\n"
      "NT: {}\r\nNTS: {}\r\nSERVER: {}\r\nUSN: {}\r\n\r\n",
      SSDP_HOST, SSDP_MAX_AGE.count(), location, target.nt, SSDP_ALIVE, SERVER_TEXT, target.usn);
}

std::string ssdp_answer_text(std::string_view location, const SsdpTarget& target) {
  // ST carries the target's own type even when the search said "ssdp:all", so each of those five
  // answers names a different thing.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age={}\r\nEXT:\r\nLOCATION: {}\r\nSERVER: {}\r\nST: {}\r\n"
      "USN: {}\r\n\r\n",
      SSDP_MAX_AGE.count(), location, SERVER_TEXT, target.nt, target.usn);
}

std::string ssdp_byebye_text(const SsdpTarget& target) {
  return fmt::format("NOTIFY * HTTP/1.1\r\nHOST: {}\r\nNT: {}\r\nNTS: {}\r\nUSN: {}\r\n\r\n", SSDP_HOST, target.nt,
                     SSDP_BYEBYE, target.usn);
}

std::optional<std::string> ssdp_search_target(std::string_view datagram) {
  if (!datagram.starts_with("M-SEARCH")) return std::nullopt;
  return ssdp_header(datagram, "st");
}

std::vector<std::string> ssdp_search_answers(std::string_view datagram, std::string_view sender_ip,
                                             std::string_view uuid, std::string_view location) {
  std::vector<std::string> answers;
  if (!is_home_address(sender_ip, HomeScope::media_server)) return answers;
  const auto wanted = ssdp_search_target(datagram);
  if (!wanted) return answers;
  for (const SsdpTarget& target : ssdp_targets(uuid)) {
    if (*wanted == SSDP_ALL || *wanted == target.nt) answers.push_back(ssdp_answer_text(location, target));
  }
  return answers;
}

SsdpAsk ssdp_ask(std::string_view datagram, const std::vector<std::string>& answers, SsdpStanding standing) {
  SsdpAsk ask;
  ask.search_bytes = datagram.size();
  for (const std::string& answer : answers) ask.answer_bytes += answer.size();
  // A single answer rules out "ssdp:all", which earns five; the root device also earns just one,
  // so it has to be excluded by name.
  ask.own_target = answers.size() == 1 && ssdp_search_target(datagram) != UPNP_ROOT_DEVICE;
  ask.standing = standing;
  return ask;
}

std::chrono::seconds ssdp_search_spread(std::string_view datagram) {
  const auto mx = ssdp_header(datagram, "mx");
  // MX is 1*DIGIT, as every number of HTTP's grammar.
  const auto seconds = mx ? parse_u64(*mx) : std::nullopt;
  // The cap is applied in 64 bits before the conversion, so a huge MX cannot overflow: 120 gives
  // 5, 3 stays 3, and a missing or unparsable one gives 0.
  return std::chrono::seconds(seconds ? std::min<std::uint64_t>(*seconds, 5) : 0);
}

}  // namespace lorvey
