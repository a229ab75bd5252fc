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

}  // namespace lorvey
