/*
 * Carries out one command and turns its outcome into the event that answers it. execute_command
 * picks a branch by the command's type; the branch sends its request to the TV here or hands the
 * work to the connect, discovery, wake, volume or routine code. A failure turned into an
 * ev::Status here has no host yet; send_answer fills it in from the command's source. Shared state
 * serves only for the clock, the sleep timer and the connected TV's MAC address.
 */
#include "tv/command_runner.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ecp/device_info.h"
#include "ecp/ecp_client.h"
#include "tv/connect.h"
#include "tv/discovery.h"
#include "tv/routine_runner.h"
#include "tv/volume_walk.h"
#include "tv/wake.h"

namespace lorvey {

namespace {

// Letters and digits are escaped too, so no byte needs a test of its own: "a b" gives %61%20%62.
// The unsigned type keeps bytes from 0x80 up at two digits.
void append_escaped(std::string& out, std::string_view bytes) {
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
}

Event run_key(const CoreHandle& core, const cmd::Key& key, const Sender<Event>& events) {
  auto pressed = send_keypress(key.host, key.key);
  if (pressed) return ev::Done{};

  // A power key to the connected TV that no longer answers at all: it may
  // be asleep, so try to wake it. Any HTTP status to its device query is
  // an awake TV answering.
  std::optional<MacAddress> mac;
  {
    // Locked for this copy only: the query and the wake below may wait on the network, and other
    // threads need the state meanwhile.
    auto state = core.shared->lock();
    if (state->device && state->device->host == key.host) mac = state->device->mac;
  }
  if (mac && (key.key == "PowerOn" || key.key == "PowerToggle")) {
    const auto info = query_device_info(key.host);
    if (!info && info.failure().http_status == 0) return wake_tv(core, key.host, *mac, events);
  }
  // The answer tells why the key press failed, whatever the device query found.
  return ev::status_of(pressed.failure());
}

Event run_text(const cmd::Text& text) {
  for (const auto& key : text_key_names(text.text)) {
    auto pressed = send_keypress(text.host, key);
    // Stops at the first character that fails; those before it stay typed. Empty text sends
    // nothing and ends in Done.
    if (!pressed) return ev::status_of(pressed.failure());
  }
  return ev::Done{};
}

Event run_routine_steps(const CoreHandle& core, const cmd::RunRoutine& routine) {
  Clock& clock = core.shared->clock();
  // The callback holds core by reference, so the sender must not outlive this call.
  const RoutineSender sender = tv_routine_sender(
      routine.host, clock, [&core](std::uint32_t minutes) { set_sleep_timer(*core.shared, minutes); });
  return event_of(run_routine(routine.steps, sender, clock));
}

}  // namespace

Event event_of(const Result<void>& result) {
  if (result) return ev::Done{};
  return ev::status_of(result.failure());
}

std::vector<std::string> text_key_names(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t i = 0;
  while (i < text.size()) {
    // A character is a lead byte and the continuation bytes after it (at
    // most three); a stray continuation byte stands alone.
    std::size_t end = i + 1;
    while (end < text.size() && end - i < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // "é", the bytes C3 A9, becomes the one key Lit_%C3%A9; "ab" becomes Lit_%61 and Lit_%62.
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
          return event_of(launch_channel(c.host, c.app_id));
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
          // Walks to this level without listening for newer ones; the volume thread calls
          // set_volume_level itself for that.
          return event_of(set_volume_level(c.host, c.level, core.shared->clock()));
        } else {
          // A command type added to the variant without a branch stops the build here instead of
          // being run as a routine.
          static_assert(std::is_same_v<C, cmd::RunRoutine>);
          return run_routine_steps(core, c);
        }
      },
      command);
}

}  // namespace lorvey
