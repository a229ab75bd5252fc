#pragma once
// Desktop work that the shell starts but other units carry out (firewall
// check, media sharing, start at login). Each is a replaceable function, so
// tests can watch the calls; the defaults call the real units.

#include <functional>
#include <string>

#include "base/result.h"
#include "tray/run_at_login.h"
#include "tv/core_handle.h"

namespace lorvey {

struct AppState;

struct ShellHooks {
  // A search found no TV while none is chosen: refresh public_network on a
  // thread of its own.
  std::function<void(CoreHandle)> start_firewall_flag_worker;
  // The folder chooser answered with a folder.
  std::function<void(AppState&, const std::string&)> share_folder;
  // Whether the program starts at login.
  std::function<bool()> read_run_at_login;
  // Turns starting at login on or off; a failure is the sentence to show.
  std::function<Result<void>(bool)> set_run_at_login;
};

// The process's hooks; main thread only.
ShellHooks& shell_hooks();

inline constexpr const char* RUN_AT_LOGIN_FAILURE = autostart::FAILURE;

}  // namespace lorvey
