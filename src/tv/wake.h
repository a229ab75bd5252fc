#pragma once
// Waking a sleeping TV by Wake-on-LAN, then turning it on and connecting.

#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/text.h"
#include "ecp/device_info.h"
#include "net/interfaces.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

inline constexpr int WAKE_ATTEMPTS = 8;
inline constexpr std::string_view WAKE_FAILED =
    "The TV didn't wake up. It may be unplugged, or set not to wake from the network.";

// Sends ev::Waking on `events` first, then tries to wake the TV at `host`.
// Returns what connect_tv returns once the TV answers, otherwise ev::Status
// with the failure sentence. Runs on the first command thread; its pauses go
// through the clock of core.shared.
Event wake_tv(const CoreHandle& core, std::string_view host, const MacAddress& mac, const Sender<Event>& events);

// 102 bytes: six 0xFF, then the MAC sixteen times.
Bytes magic_packet(const MacAddress& mac);

// Where the packets go from one local address.
struct WakeSend {
  Ipv4 from{};
  std::vector<Ipv4> to;
  bool operator==(const WakeSend&) const = default;
};

// Per entry: 255.255.255.255, then its directed broadcast address. Without
// entries, 0.0.0.0 to 255.255.255.255 alone.
std::vector<WakeSend> wake_plan(const std::vector<LocalAddress>& entries);

// From `local`, the packet to every destination on port 9, then port 7.
// Every failure is silent.
void wake_on_lan_send(std::string_view packet, const Ipv4& local, const std::vector<Ipv4>& destinations);

}  // namespace lorvey
