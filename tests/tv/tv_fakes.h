#pragma once
// Helpers for the core's tests: a window stand-in that counts calls, a core
// with a manual clock, and readable event names.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/detached.h"
#include "base/ui_link.h"
#include "support/fake_tv.h"
#include "support/fake_ui_link.h"
#include "support/manual_clock.h"
#include "support/test_time.h"
#include "tv/command.h"
#include "tv/command_runner.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"

namespace lorvey::test {

inline const char* event_name(const Event& event) {
  static constexpr const char* names[] = {"Tvs",    "Connected", "Icon", "NowPlaying",
                                          "Status", "Waking",    "Done", "Answering"};
  return names[event.index()];
}

inline std::string status_text(const Event& event) {
  const auto* status = std::get_if<ev::Status>(&event);
  return status ? status->text : std::string("<not a Status: ") + event_name(event) + ">";
}

// A fresh core whose waits take no time.
struct TestCore {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  CoreParts parts = make_core(clock);

  CoreHandle& handle() { return parts.handle; }
  SharedCell& shared() { return *parts.handle.shared; }

  void set_device(DeviceInfo device) {
    auto state = shared().lock();
    state->device = std::move(device);
  }
  std::shared_ptr<FakeUiLink> open_window() {
    auto link = std::make_shared<FakeUiLink>();
    auto state = shared().lock();
    state->ui_context = link;
    return link;
  }

  // One command carried out on this thread.
  Event run(Command command) { return execute_command(parts.handle, std::move(command), parts.events); }

  // Starts the command threads on whatever is queued already.
  void start_worker() {
    ASSERT_TRUE(spawn_detached([core = parts.handle, rx = std::move(parts.commands), tx = parts.events]() mutable {
      command_worker(std::move(core), std::move(rx), std::move(tx));
    }));
  }

  // The next event; after a stretched limit, a failure that names `what`
  // was awaited (and an empty Status).
  Event next_event(std::string_view what = "an event", std::chrono::milliseconds limit = scaled(EVENT_WAIT)) {
    auto got = parts.event_rx.recv_for(limit);
    if (got.status != RecvStatus::value) {
      ADD_FAILURE() << "no event within " << limit.count() << " ms: " << what << " never came";
      return ev::Status{};
    }
    return std::move(*got.value);
  }
  static constexpr std::chrono::seconds EVENT_WAIT{5};
  bool no_event_within(std::chrono::milliseconds wait) {
    return parts.event_rx.recv_for(wait).status == RecvStatus::empty;
  }
};

inline DeviceInfo tv_at(std::string host, bool is_tv = true) {
  DeviceInfo device;
  device.host = host;
  device.name = std::move(host);
  device.is_tv = is_tv;
  return device;
}

// "METHOD target" of every request the TV had, in order.
inline std::vector<std::string> paths(const FakeTv& tv) {
  std::vector<std::string> out;
  for (const auto& request : tv.requests()) out.push_back(request.method + " " + request.path);
  return out;
}

inline std::vector<std::string> repeated(const std::string& path, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), path);
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string audio_xml(unsigned volume) {
  return "<?xml version=\"1.0\"?>\n<audio-device>\n  <global>\n    <volume>" + std::to_string(volume) +
         "</volume>\n    <muted>false</muted>\n  </global>\n</audio-device>\n";
}

}  // namespace lorvey::test
