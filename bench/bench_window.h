#pragma once
// What the window benchmarks share: a fake TV playing a channel that answers
// every poll alike, and the core's threads started as the program starts
// them.

#include <memory>
#include <utility>

#include "base/detached.h"
#include "main/app_state.h"
#include "support/fake_tv.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"
#include "tv/status_poller.h"

namespace lorvey::bench {

// Device info, the playing channel and the audio, as the remote's polls
// ask for them (the channel list is each benchmark's own).
inline void serve_playing_tv(test::FakeTv& tv) {
  tv.serve_fixture("GET", "/query/device-info", "home-assistant-core__rokutv-device-info.xml");
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  tv.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
  tv.on("GET", "/query/audio-device",
        test::Reply::ok("<audio-device><global><muted>false</muted><volume>20</volume></global></audio-device>"));
}

// The command worker and the status poller on threads of their own (never
// stopped: end the process with _Exit), and the window's state.
inline std::shared_ptr<AppState> start_core(CoreHandle& core, AppStart start) {
  CoreParts parts = make_core();
  core = parts.handle;
  spawn_detached([core, commands = std::move(parts.commands), events = parts.events]() mutable {
    command_worker(core, std::move(commands), events);
  });
  spawn_detached([core, events = parts.events]() { status_poller(core, events); });
  parts.events.reset();
  return std::make_shared<AppState>(make_app_state(core, std::move(parts.event_rx), std::move(start)));
}

}  // namespace lorvey::bench
