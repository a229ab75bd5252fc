/*
 * Turns the stored settings into the AppState of program start. read_app_start gathers them in an
 * AppStart, parsing the favourites and the wake target from text, and make_app_state moves that
 * into the records the panels draw from, together with the core's handle and events. Fields not
 * set there keep their defaults.
 */
#include "main/app_state.h"

#include <utility>

#include "base/text.h"
#include "main/shell_hooks.h"
#include "settings/setting_keys.h"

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
  app.routines.left_out = start.routines_left_out;
  app.layout.wide = start.wide;
  app.remote.live_typing = start.live_typing;
  return app;
}

AppStart read_app_start() {
  AppStart start;
  start.host = read(setting::HOST);
  start.favorite_ids = parse_favorites(read(setting::FAVORITES));
  start.wake_target = parse_wake_setting(read(setting::WAKE));
  start.updates_on = read(setting::UPDATES);
  // The hook may be unset; run_at_login then keeps its default, false.
  if (auto& read_login = shell_hooks().read_run_at_login) start.run_at_login = read_login();
  RoutinesRead routines = read_routines();
  start.routines = std::move(routines.routines);
  start.routines_unreadable = std::move(routines.failure);
  start.routines_left_out = routines.left_out;
  start.wide = read(setting::WIDE);
  start.live_typing = read(setting::LIVE_TYPING);
  return start;
}

void StatusLine::show_unsaved(const Result<void>& saved) {
  // A successful save does not clear a notice that is showing.
  if (saved || (notice_shown && text == saved.error())) return;
  text = saved.error();
  notice_shown = true;
}

std::vector<std::string> parse_favorites(std::string_view text) {
  std::vector<std::string> ids;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On the last line `end` is npos and substr takes all that is left, so a final newline is not
    // needed: "a\n\n b" gives "a" and "b". Duplicates are kept.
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
  // Everything after the first space must parse as the MAC.
  auto mac = parse_mac(text.substr(space + 1));
  if (!mac) return std::nullopt;
  return WakeTarget{std::string(text.substr(0, space)), *mac};
}

}  // namespace lorvey
