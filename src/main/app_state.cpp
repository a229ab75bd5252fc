#include "main/app_state.h"

#include <utility>

#include "core/text.h"
#include "main/shell_hooks.h"
#include "settings/settings.h"

namespace lorvey {

AppState make_app_state(CoreHandle core, Receiver<Event> events, AppStart start) {
  AppState app;
  app.core = std::move(core);
  app.events = std::move(events);
  auto [youtube_tx, youtube_rx] = make_channel<YoutubeMessage>();
  app.video.tx = std::move(youtube_tx);
  app.video.rx = std::move(youtube_rx);
  app.connection.ip_text = std::move(start.host);
  app.channels.favorite_ids = std::move(start.favorite_ids);
  app.connection.wake_target = std::move(start.wake_target);
  app.settings_page.updates_on = start.updates_on;
  app.settings_page.run_at_login = start.run_at_login;
  app.routines.list = std::move(start.routines);
  app.routines.unreadable = std::move(start.routines_unreadable);
  app.layout.wide = start.wide;
  app.remote.live_typing = start.live_typing;
  return app;
}

AppStart read_app_start() {
  AppStart start;
  start.host = read_setting("host").value_or(std::string());
  if (auto favorites = read_setting("favorites")) start.favorite_ids = parse_favorites(*favorites);
  if (auto wake = read_setting("wake")) start.wake_target = parse_wake_setting(*wake);
  start.updates_on = read_setting("updates") != std::optional<std::string>("off");
  if (auto& read_login = shell_hooks().read_run_at_login) start.run_at_login = read_login();
  RoutinesRead routines = read_routines();
  start.routines = std::move(routines.routines);
  start.routines_unreadable = std::move(routines.failure);
  start.wide = read_setting("wide") == std::optional<std::string>("on");
  start.live_typing = read_setting("live") == std::optional<std::string>("on");
  return start;
}

std::vector<std::string> parse_favorites(std::string_view text) {
  std::vector<std::string> ids;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return ids;
}

std::optional<WakeTarget> parse_wake_setting(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto mac = parse_mac(text.substr(space + 1));
  if (!mac) return std::nullopt;
  return WakeTarget{std::string(text.substr(0, space)), *mac};
}

}  // namespace lorvey
