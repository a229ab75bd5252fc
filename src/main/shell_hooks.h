#pragma once
// Desktop work that the shell starts but other units carry out (firewall
// check, media sharing, start at login). Each is a replaceable function, so
// tests can watch the calls; the defaults stand in until the real unit
// exists.

#include <functional>
#include <string>

#include "core/core_handle.h"
#include "core/result.h"

namespace lorvey {

struct AppState;

struct ShellHooks {
  // A search found no TV while none is chosen: refresh public_network on a
  // thread of its own. Default: nothing.
  std::function<void(CoreHandle)> start_firewall_flag_worker;
  // The folder chooser answered with a folder. Default: nothing.
  std::function<void(AppState&, const std::string&)> share_folder;
  // Whether the program starts at login. Default: off.
  std::function<bool()> read_run_at_login;
  // Default: the failure sentence, nothing changed.
  std::function<Result<void>(bool)> set_run_at_login;
};

// The process's hooks; main thread only.
ShellHooks& shell_hooks();

inline constexpr const char* RUN_AT_LOGIN_FAILURE = "Couldn't change starting at login";

}  // namespace lorvey
