#pragma once
// A window-side AppState wired to a real core's channels (no threads), with
// the shell's hooks recorded, for the hand-over and per-frame tests.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/app_state.h"
#include "main/shell_hooks.h"
#include "support/manual_clock.h"
#include "tv/core_handle.h"

namespace lorvey::test {

inline DeviceInfo tv(std::string host, std::string name = "Living Room", bool limited = false,
                     std::optional<MacAddress> mac = std::nullopt) {
  DeviceInfo d;
  d.host = std::move(host);
  d.name = std::move(name);
  d.is_tv = true;
  d.limited = limited;
  d.mac = mac;
  return d;
}

// A command as a short line, for readable expectations.
inline std::string describe(const Command& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, cmd::Discover>)
          return "Discover";
        else if constexpr (std::is_same_v<T, cmd::Connect>)
          return "Connect " + x.host;
        else if constexpr (std::is_same_v<T, cmd::Key>)
          return "Key " + x.key + " " + x.host;
        else if constexpr (std::is_same_v<T, cmd::Wake>)
          return "Wake " + x.host;
        else if constexpr (std::is_same_v<T, cmd::Text>)
          return "Text [" + x.text + "] " + x.host;
        else
          return fmt::format("command {}", typeid(T).name());
      },
      c);
}

class Shell {
 public:
  Shell() : parts_(make_core(std::make_shared<ManualClock>())) {
    saved_ = shell_hooks();
    shell_hooks().start_firewall_flag_worker = [this](CoreHandle) { ++firewall_checks; };
    shell_hooks().share_folder = [this](AppState&, const std::string& path) { shared_folders.push_back(path); };
    app = make_app_state(parts_.handle, std::move(parts_.event_rx), AppStart{});
  }
  ~Shell() { shell_hooks() = saved_; }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void send(Event e) { parts_.events.send(std::move(e)); }
  // The core's end of the event channel, for a core thread run by the test.
  const Sender<Event>& events() const { return parts_.events; }

  // Every command queued since the last call.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (;;) {
      auto got = parts_.commands.try_recv();
      if (got.status != RecvStatus::value) return out;
      out.push_back(describe(*got.value));
    }
  }
  void drop_command_receiver() { parts_.commands.reset(); }
  // The next queued command, whole, for a test that carries it out itself.
  std::optional<Command> take_command() {
    auto got = parts_.commands.try_recv();
    if (got.status != RecvStatus::value) return std::nullopt;
    return std::move(*got.value);
  }
  const CoreHandle& handle() const { return parts_.handle; }

  // Makes `device` the core's connected TV (press_key sends to it).
  void connect_core(const DeviceInfo& device) {
    auto state = parts_.handle.shared->lock();
    state->device = device;
  }
  SharedCell& shared() { return *parts_.handle.shared; }

  AppState app;
  int firewall_checks = 0;
  std::vector<std::string> shared_folders;

 private:
  CoreParts parts_;
  ShellHooks saved_;
};

}  // namespace lorvey::test
