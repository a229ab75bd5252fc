#pragma once
// One windowed instance per session: the first start owns the session-bus
// name of the application id and exports org.freedesktop.Application; a
// later start asks it to show its window (Activate) and ends. Requests only
// raise a flag that the tray loop takes, so several coalesce into one show,
// as an auto-reset event would. Without a session bus there is no single
// instance and the program carries on.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lorvey {

inline constexpr std::string_view APP_ID = "io.github.mervale.LorveyRemote";

// How long a second start waits for the first one to answer.
inline constexpr std::chrono::milliseconds ACTIVATE_TIMEOUT{2000};

// "/io/github/mervale/LorveyRemote" for the id above: dots become slashes,
// dashes underscores, as GApplication derives it.
std::string app_object_path(std::string_view app_id);

enum class InstanceRole {
  first,       // this process owns the name; show requests arrive here
  handed_off,  // another instance was asked to show its window: exit 0
  unanswered,  // another process owns the name but did not show a window: say so, exit 1
  alone,       // no session bus (or no name): carry on without a single instance
};

class SingleInstance {
 public:
  // Claims the name on the session bus the environment names, now. While
  // the role is `first`, a small thread of its own answers the bus.
  explicit SingleInstance(std::string app_id = std::string(APP_ID));
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  InstanceRole role() const { return role_; }

  // True when at least one show request came since the last call; lowers
  // the flag (atomic exchange). Called by the tray loop.
  bool take_show_request();

  // Called on the bus thread after each request raised the flag, e.g. to
  // wake the tray loop at once rather than at its next 500 ms tick.
  void set_waker(std::function<void()> waker);

  struct State;  // shared with the bus thread

 private:
  InstanceRole role_ = InstanceRole::alone;
  std::unique_ptr<State> state_;
};

}  // namespace lorvey
