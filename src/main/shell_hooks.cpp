#include "main/shell_hooks.h"

namespace lorvey {

ShellHooks& shell_hooks() {
  static ShellHooks hooks{
      [](CoreHandle) {},
      [](AppState&, const std::string&) {},
      [] { return false; },
      [](bool) -> Result<void> { return fail(RUN_AT_LOGIN_FAILURE); },
  };
  return hooks;
}

bool read_run_at_login() {
  auto& hook = shell_hooks().read_run_at_login;
  return hook ? hook() : false;
}

Result<void> set_run_at_login(bool on) {
  auto& hook = shell_hooks().set_run_at_login;
  if (!hook) return fail(RUN_AT_LOGIN_FAILURE);
  return hook(on);
}

}  // namespace lorvey
