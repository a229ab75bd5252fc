/*
 * Searches the network in two rounds, each run in parallel: one search per local address, then one
 * device query per host that answered. The joined answers of the first round are the input of the
 * second. The shared lock is taken only once both rounds are over, to store the list.
 */
#include "tv/discovery.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "ecp/device_info.h"
#include "ecp/ssdp_search.h"
#include "net/interfaces.h"

namespace lorvey {

namespace {

// Runs `work(item)` for every item on a thread of its own, all started
// before any is waited for. A thread that could not start or that threw
// leaves its result empty.
template <class Item, class Work>
auto in_parallel(const std::vector<Item>& items, Work work) {
  using Out = decltype(work(items.front()));
  // Sized before any thread starts: each thread writes only its own slot, so no lock is needed,
  // and results keep the order of the items.
  std::vector<std::optional<Out>> results(items.size());
  std::vector<std::thread> threads;
  threads.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      // `i` is copied because the loop goes on changing it; the references stay valid because
      // every started thread is joined before the return.
      threads.emplace_back([&, i] {
        // An exception that left the thread's function would end the whole program.
        try {
          results[i] = work(items[i]);
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
    }
  }
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace

DeviceInfo probe_address(std::string_view address) {
  Result<DeviceInfo> info = query_device_info(address);
  if (info) return std::move(info).value();
  DeviceInfo bare;
  bare.host = std::string(address);
  bare.name = bare.host;
  return bare;
}

std::vector<std::string> merge_answers(const std::vector<std::vector<std::string>>& lists) {
  // The IPv4 address of an address text, its port left out.
  const auto host_of = [](std::string_view address) { return address.substr(0, address.find(':')); };
  std::vector<std::string> merged;
  for (const auto& list : lists) {
    for (const auto& address : list) {
      if (merged.size() >= SSDP_MAX_ANSWERS) return merged;
      // With A and B from the first search and A on another port and C from the second, the result
      // is A, B, C, and A keeps its first port.
      const bool known = std::any_of(merged.begin(), merged.end(),
                                     [&](const std::string& m) { return host_of(m) == host_of(address); });
      if (!known) merged.push_back(address);
    }
  }
  return merged;
}

Event discover_tvs(const CoreHandle& core) {
  std::vector<Ipv4> locals;
  for (const LocalAddress& entry : local_ipv4_interfaces()) locals.push_back(entry.address);
  if (locals.empty()) locals.push_back(Ipv4{});

  std::vector<std::vector<std::string>> heard;
  for (auto& list : in_parallel(locals, [](const Ipv4& local) { return ssdp_search(local); })) {
    if (list) heard.push_back(std::move(*list));
  }
  const std::vector<std::string> merged = merge_answers(heard);

  std::vector<DeviceInfo> found;
  for (auto& info : in_parallel(merged, [](const std::string& address) { return probe_address(address); })) {
    if (info) found.push_back(std::move(*info));
  }

  {
    auto state = core.shared->lock();
    // Copied, not moved, since the event below carries the same list, without the connected TV
    // that may be added next.
    state->tvs = found;
    if (state->device) list_tv_once(state->tvs, *state->device);
    vouch_for_devices(*state);
  }
  raise_tray_menu_stale();
  return ev::Tvs{std::move(found)};
}

}  // namespace lorvey
