// The SSDP datagram texts and the rules of which searches are answered. Pure.
#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "ecp/ecp_client.h"
#include "ecp/ssdp_search.h"
#include "share/descriptions.h"
#include "share/ssdp.h"

namespace lorvey {

std::array<SsdpTarget, 5> ssdp_targets(std::string_view uuid) {
  const std::string device = fmt::format("uuid:{}", uuid);
  const auto under = [&](std::string_view nt) {
    return SsdpTarget{std::string(nt), fmt::format("{}::{}", device, nt)};
  };
  // Answers to "ssdp:all" are built in this order, since ssdp_search_answers walks the array from
  // front to back.
  return {
      SsdpTarget{"upnp:rootdevice", fmt::format("{}::upnp:rootdevice", device)},
      SsdpTarget{device, device},
      under(DEVICE_TYPE),
      under(CD_SERVICE_TYPE),
      under(CM_SERVICE_TYPE),
  };
}

std::string ssdp_location(std::string_view base_url) { return fmt::format("{}/desc.xml", base_url); }

std::string ssdp_alive_text(std::string_view location, const SsdpTarget& target) {
  return fmt::format(
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: {}\r\n"
      "NT: {}\r\nNTS: ssdp:alive\r\nSERVER: {}\r\nUSN: {}\r\n\r\n",
      location, target.nt, SSDP_SERVER, target.usn);
}

std::string ssdp_answer_text(std::string_view location, const SsdpTarget& target) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: {}\r\nSERVER: {}\r\nST: {}\r\n"
      "USN: {}\r\n\r\n",
      location, SSDP_SERVER, target.nt, target.usn);
}

std::string ssdp_byebye_text(const SsdpTarget& target) {
  return fmt::format("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: {}\r\nNTS: ssdp:byebye\r\nUSN: {}\r\n\r\n",
                     target.nt, target.usn);
}

std::optional<std::string> ssdp_search_target(std::string_view datagram) {
  if (!datagram.starts_with("M-SEARCH")) return std::nullopt;
  return ssdp_header(datagram, "st");
}

std::vector<std::string> ssdp_search_answers(std::string_view datagram, std::string_view sender_ip,
                                             std::string_view uuid, std::string_view location) {
  std::vector<std::string> answers;
  // The sender is checked before the datagram is parsed, so an address off the home network gets
  // an empty list whatever it sent.
  if (!is_home_address(sender_ip)) return answers;
  const auto wanted = ssdp_search_target(datagram);
  if (!wanted) return answers;
  for (const SsdpTarget& target : ssdp_targets(uuid)) {
    // The comparison is exact, letter case included: "SSDP:ALL" matches nothing, while "ssdp:all"
    // matches each of the five targets.
    if (*wanted == "ssdp:all" || *wanted == target.nt) answers.push_back(ssdp_answer_text(location, target));
  }
  return answers;
}

std::chrono::seconds ssdp_search_spread(std::string_view datagram) {
  const auto mx = ssdp_header(datagram, "mx");
  const auto seconds = mx ? parse_u32(*mx) : std::nullopt;
  return std::chrono::seconds(seconds ? std::min<std::uint32_t>(*seconds, 5) : 0);
}

// Tokens grow with the time since the last refill and stop at `burst`. With a burst of 10 and 2
// per second, a bucket holding 3 has 6 after 1.5 s and 10 after 10 s.
void SsdpRateLimit::refill(Bucket& bucket, double burst, double per_second, time_point now) {
  // A time that is not later leaves the bucket alone; a negative span would take tokens away and
  // move its clock back.
  if (now <= bucket.at) return;
  const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
  bucket.tokens = std::min(burst, bucket.tokens + elapsed * per_second);
  bucket.at = now;
}

// Finds the sender's bucket or makes one, brought up to `now` either way. The reference points
// into senders_, so it must be used before the next call, which may erase or add entries.
SsdpRateLimit::Bucket& SsdpRateLimit::sender(std::string_view ip, time_point now) {
  for (auto& [known, bucket] : senders_) {
    if (known == ip) {
      refill(bucket, limits_.sender_burst, limits_.sender_per_second, now);
      return bucket;
    }
  }
  if (senders_.size() >= limits_.senders) {
    // A bucket that has filled up again is the same as a new one, so
    // forgetting it changes nothing; failing that the fullest goes (the
    // global bucket still bounds what all senders get together).
    std::erase_if(senders_, [&](auto& entry) {
      // Buckets are otherwise refilled only when their own sender is heard, so all are brought to
      // the same moment here; the search for the fullest below relies on that too.
      refill(entry.second, limits_.sender_burst, limits_.sender_per_second, now);
      return entry.second.tokens >= limits_.sender_burst;
    });
    if (senders_.size() >= limits_.senders) {
      // The fullest bucket has the least spending to forget: of three holding 1, 4 and 7 tokens,
      // the one with 7 goes.
      senders_.erase(std::max_element(senders_.begin(), senders_.end(), [](const auto& a, const auto& b) {
        return a.second.tokens < b.second.tokens;
      }));
    }
  }
  senders_.emplace_back(std::string(ip), Bucket{limits_.sender_burst, now});
  return senders_.back().second;
}

bool SsdpRateLimit::allow(std::string_view sender_ip, std::size_t answers, time_point now) {
  refill(global_, limits_.global_burst, limits_.global_per_second, now);
  Bucket& own = sender(sender_ip, now);
  const auto cost = static_cast<double>(answers);
  // Both buckets are tested before either is charged, so a refused search costs nothing. The
  // sender pays 1 for a search, the global bucket 1 for each answer: with 4 global tokens left,
  // "ssdp:all" and its five answers are refused, but a search for one target passes.
  if (own.tokens < 1 || global_.tokens < cost) return false;
  own.tokens -= 1;
  global_.tokens -= cost;
  return true;
}

}  // namespace lorvey
