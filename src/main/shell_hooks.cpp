/*
 * Keeps one set of hooks, built on the first call and returned by reference, so a hook that is
 * replaced stays replaced for later callers.
 */
#include "main/shell_hooks.h"

#include "main/share_folder.h"
#include "tray/run_at_login.h"
#include "tv/firewall_worker.h"

namespace lorvey {

ShellHooks& shell_hooks() {
  static ShellHooks hooks{
      [](CoreHandle core) { start_firewall_flag_worker(std::move(core)); },
      [](AppState& app, const std::string& path) { share_folder(app, path); },
      [] { return autostart::read_run_at_login(); },
      [](bool on) { return autostart::set_run_at_login(on); },
  };
  return hooks;
}

}  // namespace lorvey
