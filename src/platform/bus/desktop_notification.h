#pragma once
// Desktop notifications (org.freedesktop.Notifications on the session bus),
// for what the tray has to tell: an action taken from its menu or the media
// controls that failed. Each notification replaces the one shown before, so
// a burst of failures never stacks up.
//
// Threading: calls go out without waiting, and their answers arrive on the
// main context that is the caller's thread default, which the caller
// iterates (the tray thread).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lorvey {

inline constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";

class DesktopNotifier {
 public:
  // A private connection to the session bus; says why there is none. Whether
  // a notification service runs is found out by the first notification.
  static Result<std::unique_ptr<DesktopNotifier>> make(std::string app_name, std::string desktop_entry);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows `summary` with `body` (plain text, never read as markup). A
  // service that fails or is missing is written to the debug log.
  void show(std::string_view summary, std::string_view body);

  struct State;  // shared with the answers in flight

 private:
  explicit DesktopNotifier(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace lorvey
