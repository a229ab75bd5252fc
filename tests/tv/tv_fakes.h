#pragma once
// Helpers for the core's tests: a window stand-in that counts calls, a core
// with a manual clock, and readable event names.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/detached.h"
#include "base/ui_link.h"
#include "support/manual_clock.h"
#include "tv/command.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"

namespace lorvey::test {

class FakeUiLink final : public UiLink {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::milliseconds) override { ++delayed_repaints; }
  void close() override { ++closes; }

  // A worker asks for its repaint just after it sends its event, so a test
  // that has read the event waits a moment for the repaint.
  bool await_repaints(int at_least, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (repaints.load() < at_least) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::atomic<int> repaints{0};
  std::atomic<int> delayed_repaints{0};
  std::atomic<int> closes{0};
};

inline const char* event_name(const Event& event) {
  static constexpr const char* names[] = {"Tvs", "Connected", "Icon", "NowPlaying", "Status", "Waking", "Done"};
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

  // Starts the command threads on whatever is queued already.
  void start_worker() {
    ASSERT_TRUE(spawn_detached([core = parts.handle, rx = std::move(parts.commands), tx = parts.events]() mutable {
      command_worker(std::move(core), std::move(rx), std::move(tx));
    }));
  }

  // The next event; a failure (and an empty Status) after the time-out.
  Event next_event(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto got = parts.event_rx.recv_for(timeout);
    if (got.status != RecvStatus::value) {
      ADD_FAILURE() << "no event within " << timeout.count() << " ms";
      return ev::Status{};
    }
    return std::move(*got.value);
  }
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

inline std::string audio_xml(unsigned volume) {
  return "<?xml version=\"1.0\"?>\n<audio-device>\n  <global>\n    <volume>" + std::to_string(volume) +
         "</volume>\n    <muted>false</muted>\n  </global>\n</audio-device>\n";
}

}  // namespace lorvey::test
