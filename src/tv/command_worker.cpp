#include "tv/command_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/detached.h"
#include "ecp/device_info.h"
#include "ecp/ecp_client.h"
#include "tv/connect.h"
#include "tv/discovery.h"
#include "tv/routine_runner.h"
#include "tv/wake.h"

namespace lorvey {

namespace {

constexpr auto VOLUME_SETTLE = std::chrono::milliseconds(600);
constexpr std::uint32_t MAX_PRESSES = 100;

void append_escaped(std::string& out, std::string_view bytes) {
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
}

Event to_event(const Result<void>& result) {
  if (result) return ev::Done{};
  return ev::status_of(result.failure());
}

// Presses the key that moves `volume` toward `level`, as often as they differ (at most 100).
Result<void> press_toward(std::string_view host, std::uint32_t volume, std::uint32_t level) {
  const std::string_view key = volume < level ? "VolumeUp" : "VolumeDown";
  const std::uint32_t presses = std::min(volume < level ? level - volume : volume - level, MAX_PRESSES);
  for (std::uint32_t i = 0; i < presses; ++i) {
    auto pressed = send_keypress(host, key);
    if (!pressed) return pressed;
  }
  return {};
}

Event run_key(const CoreHandle& core, const cmd::Key& key, const Sender<Event>& events) {
  auto pressed = send_keypress(key.host, key.key);
  if (pressed) return ev::Done{};

  // A power key to the connected TV that no longer answers at all: it may
  // be asleep, so try to wake it. Any HTTP status to its device query is
  // an awake TV answering.
  std::optional<MacAddress> mac;
  {
    auto state = core.shared->lock();
    if (state->device && state->device->host == key.host) mac = state->device->mac;
  }
  if (mac && (key.key == "PowerOn" || key.key == "PowerToggle")) {
    const auto info = query_device_info(key.host);
    if (!info && info.failure().http_status == 0) return wake_tv(core, key.host, *mac, events);
  }
  return ev::status_of(pressed.failure());
}

Event run_text(const cmd::Text& text) {
  for (const auto& key : text_key_names(text.text)) {
    auto pressed = send_keypress(text.host, key);
    if (!pressed) return ev::status_of(pressed.failure());
  }
  return ev::Done{};
}

Event run_routine_steps(const CoreHandle& core, const cmd::RunRoutine& routine) {
  Clock& clock = core.shared->clock();
  const RoutineSender sender = tv_routine_sender(
      routine.host, clock, [&core](std::uint32_t minutes) { set_sleep_timer(*core.shared, minutes); });
  return to_event(run_routine(routine.steps, sender, clock));
}

}  // namespace

std::vector<std::string> text_key_names(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t i = 0;
  while (i < text.size()) {
    // A character is a lead byte and the continuation bytes after it (at
    // most three); a stray continuation byte stands alone.
    std::size_t end = i + 1;
    while (end < text.size() && end - i < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    std::string key = "Lit_";
    append_escaped(key, text.substr(i, end - i));
    keys.push_back(std::move(key));
    i = end;
  }
  return keys;
}

std::string search_path(std::string_view keyword) {
  std::string path = "/search/browse?keyword=";
  append_escaped(path, keyword);
  return path;
}

Result<void> set_volume_level(std::string_view host, std::uint32_t level, Clock& clock) {
  auto audio = query_audio_device(host);
  if (!audio) return fail(audio.error());
  if (auto pressed = press_toward(host, audio->volume, level); !pressed) return pressed;
  clock.sleep_for(VOLUME_SETTLE);
  audio = query_audio_device(host);
  if (!audio) return fail(audio.error());
  return press_toward(host, audio->volume, level);
}

bool runs_on_second_thread(const Command& command) { return static_cast<std::uint8_t>(command.index() - 1) >= 7; }

Event execute_command(const CoreHandle& core, Command command, const Sender<Event>& events) {
  return std::visit(
      [&](auto& c) -> Event {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Discover>) {
          return discover_tvs(core);
        } else if constexpr (std::is_same_v<C, cmd::Connect>) {
          return connect_tv(core, c.host);
        } else if constexpr (std::is_same_v<C, cmd::Key>) {
          return run_key(core, c, events);
        } else if constexpr (std::is_same_v<C, cmd::Text>) {
          return run_text(c);
        } else if constexpr (std::is_same_v<C, cmd::Launch>) {
          return to_event(launch_channel(c.host, c.app_id));
        } else if constexpr (std::is_same_v<C, cmd::LaunchContent>) {
          auto sent =
              ecp_request(c.host, "POST", fmt::format("/launch/{}?contentId={}&mediaType=movie", "837", c.video_id));
          if (!sent) return ev::status_of(sent.failure());
          return ev::Done{};
        } else if constexpr (std::is_same_v<C, cmd::SearchOnTv>) {
          auto sent = ecp_request(c.host, "POST", search_path(c.keyword));
          if (!sent) return ev::status_of(sent.failure());
          return ev::Done{};
        } else if constexpr (std::is_same_v<C, cmd::Wake>) {
          return wake_tv(core, c.host, c.mac, events);
        } else if constexpr (std::is_same_v<C, cmd::SetVolume>) {
          return to_event(set_volume_level(c.host, c.level, core.shared->clock()));
        } else {
          static_assert(std::is_same_v<C, cmd::RunRoutine>);
          return run_routine_steps(core, c);
        }
      },
      command);
}

void command_worker(CoreHandle core, Receiver<Command> commands, Sender<Event> events) {
  auto [second_tx, second_rx] = make_channel<Command>();
  spawn_detached([rx = std::move(second_rx), core, events]() mutable {
    secondary_worker(std::move(rx), std::move(core), std::move(events));
  });

  std::deque<Command> held;
  for (;;) {
    std::optional<Command> next;
    if (!held.empty()) {
      next = std::move(held.front());
      held.pop_front();
    } else {
      next = commands.recv();
      if (!next) break;
    }
    if (runs_on_second_thread(*next)) {
      second_tx.send(std::move(*next));
      continue;
    }

    std::optional<std::string> key_host;
    if (const auto* key = std::get_if<cmd::Key>(&*next)) key_host = key->host;
    const CommandSource source = command_source(*next);
    Event event = execute_command(core, std::move(*next), events);
    next.reset();

    // The TV did not take this key: the keys queued behind it for the same
    // TV would fail the same way, one time-out each, so drop them.
    if (key_host && std::holds_alternative<ev::Status>(event)) {
      for (;;) {
        auto pulled = commands.try_recv();
        if (pulled.status != RecvStatus::value) break;
        const auto* key = std::get_if<cmd::Key>(&*pulled.value);
        if (key && key->host == *key_host) continue;
        held.push_back(std::move(*pulled.value));
      }
    }

    if (!send_answer(core, events, std::move(event), source)) break;
  }
}

void secondary_worker(Receiver<Command> commands, CoreHandle core, Sender<Event> events) {
  while (auto command = commands.recv()) {
    const CommandSource source = command_source(*command);
    Event event = execute_command(core, std::move(*command), events);
    command.reset();
    if (!send_answer(core, events, std::move(event), source)) return;
  }
}

}  // namespace lorvey
