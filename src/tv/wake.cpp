/*
 * Wakes a TV by sending Wake-on-LAN packets from every local IPv4 address, then asking the TV for
 * its device info to see whether it is up. wake_tv drives the attempts: it builds the packet, lets
 * wake_plan pair each local address with its broadcast destinations, and hands each pair to
 * wake_on_lan_send. Sending reports nothing back, so the TV's own answer is the only sign of
 * success.
 */
#include "tv/wake.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/unique_fd.h"
#include "ecp/ecp_client.h"
#include "tv/connect.h"

namespace lorvey {

namespace {

constexpr Ipv4 LIMITED_BROADCAST{255, 255, 255, 255};
constexpr std::uint16_t WAKE_PORTS[] = {9, 7};

// Sets every bit after the prefix, highest bit of each byte first. With a prefix of 20, bits 20 to
// 31 are set: a third byte of 5 becomes 15 and the last becomes 255. A prefix of 32 leaves the
// address as it is.
Ipv4 directed_broadcast(const LocalAddress& entry) {
  Ipv4 out = entry.address;
  const int prefix = entry.prefix > 32 ? 32 : entry.prefix;
  for (int bit = prefix; bit < 32; ++bit)
    out[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  return out;
}

}  // namespace

Bytes magic_packet(const MacAddress& mac) {
  Bytes packet(6, '\xFF');
  packet.reserve(102);
  for (int i = 0; i < 16; ++i) packet.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return packet;
}

std::vector<WakeSend> wake_plan(const std::vector<LocalAddress>& entries) {
  std::vector<WakeSend> plan;
  for (const LocalAddress& entry : entries)
    plan.push_back({entry.address, {LIMITED_BROADCAST, directed_broadcast(entry)}});
  if (plan.empty()) plan.push_back({Ipv4{}, {LIMITED_BROADCAST}});
  return plan;
}

void wake_on_lan_send(std::string_view packet, const Ipv4& local, const std::vector<Ipv4>& destinations) {
  const UniqueFd owned(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!owned) return;
  const int fd = owned.get();
  const sockaddr_in self = ipv4_socket_address(local, 0);
  const int on = 1;
  // Port 0 lets the system pick the source port. Without SO_BROADCAST the system refuses to send
  // to a broadcast address. A failed sendto is ignored, so the remaining destinations and ports
  // still get their packet.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0 &&
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) {
    for (const Ipv4& to : destinations) {
      for (std::uint16_t port : WAKE_PORTS) {
        const sockaddr_in dest = ipv4_socket_address(to, port);
        sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
      }
    }
  }
}

Event wake_tv(const CoreHandle& core, std::string_view host, const MacAddress& mac, const Sender<Event>& events) {
  events.send(ev::Waking{});
  request_repaint(*core.shared);
  for (int attempt = 1; attempt <= WAKE_ATTEMPTS; ++attempt) {
    const Bytes packet = magic_packet(mac);
    // Read again each time: an adapter that comes up meanwhile is used.
    for (const WakeSend& send : wake_plan(local_ipv4_interfaces())) wake_on_lan_send(packet, send.from, send.to);
    if (query_device_info(host).ok()) {
      (void)send_keypress(host, "PowerOn");
      return connect_tv(core, host);
    }
    // Also runs after the last attempt, so a TV that never answers costs eight seconds of pauses
    // plus the time of the queries.
    core.shared->clock().sleep_for(std::chrono::seconds(1));
  }
  return ev::Status{std::string(WAKE_FAILED)};
}

}  // namespace lorvey
