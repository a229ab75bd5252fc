/*
 * Queues commands for the connected TV and guards the state that the window, the tray and the
 * worker threads share. An action reads the TV's host under the lock and puts it in the command,
 * so the command still names that TV if another is connected before it runs. A change is written
 * under the lock, which is released before request_repaint, because that locks the same mutex
 * itself. News of how the TV answers goes through change_tv_link, which drops what belongs to an
 * earlier connection.
 */
#include "tv/core_handle.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ecp/ecp_client.h"
#include "net/interfaces.h"
#include "tv/tv_view.h"

namespace lorvey {

// Commands and window requests go out through the handle, events come back through parts.events.
// Copies of the handle share one SharedCell through its shared_ptr.
CoreParts make_core(std::shared_ptr<Clock> clock) {
  auto [command_tx, commands] = make_channel<Command>();
  auto [events, event_rx] = make_channel<Event>();
  auto [window_tx, window_rx] = make_channel<WindowRequest>();
  CoreParts parts;
  parts.handle =
      CoreHandle{std::move(command_tx), std::move(window_tx), std::make_shared<SharedCell>(std::move(clock))};
  parts.commands = std::move(commands);
  parts.events = std::move(events);
  parts.event_rx = std::move(event_rx);
  parts.window_rx = std::move(window_rx);
  return parts;
}

void press_key(const CoreHandle& core, std::string_view key, bool from_tray) {
  auto state = core.shared->lock();
  if (state->device) core.command_tx.send(cmd::Key{std::string(key), state->device->host, from_tray});
}

void run_routine(const CoreHandle& core, std::vector<RoutineStep> steps, bool from_tray) {
  auto state = core.shared->lock();
  if (state->device) core.command_tx.send(cmd::RunRoutine{state->device->host, std::move(steps), from_tray});
}

void open_media_player(const CoreHandle& core) {
  auto state = core.shared->lock();
  // Only a known `no` blocks the launch; any other value of media_player_installed lets it
  // through.
  if (state->device && state->media_player_installed != MediaPlayer::no && tv_view(*state).takes_commands())
    core.command_tx.send(cmd::Launch{state->device->host, "2213"});
}

void toggle_window(const CoreHandle& core) {
  auto state = core.shared->lock();
  if (state->ui_context)
    state->ui_context->close();
  else
    core.window_tx.send(WindowRequest::open);
}

void set_sleep_timer(SharedCell& shared, std::optional<std::uint32_t> minutes) {
  std::optional<SleepTimer> timer;
  if (minutes) timer = SleepTimer{shared.clock().now() + std::chrono::minutes(*minutes), *minutes};
  {
    auto state = shared.lock();
    state->sleep_timer = timer;
  }
  raise_tray_menu_stale();
  request_repaint(shared);
}

std::optional<std::uint64_t> sleep_minutes_left(SharedCell& shared) {
  std::optional<Clock::time_point> deadline;
  {
    auto state = shared.lock();
    if (state->sleep_timer) deadline = state->sleep_timer->deadline;
  }
  if (!deadline) return std::nullopt;
  const auto now = shared.clock().now();
  std::uint64_t seconds = 0;
  // Part seconds are dropped before the minutes are rounded up: 61.5 s left counts as 61 and gives
  // 2 minutes, 60.9 s counts as 60 and gives 1. The test keeps a passed deadline from turning into
  // a huge unsigned number.
  if (*deadline > now)
    seconds = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(*deadline - now).count());
  return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

std::string status_line(const SharedState& state) {
  const TvView view = tv_view(state);
  // Has to come first: the next return reads state.device->host, which needs a device.
  if (view.status == TvStatus::not_connected) return "Not connected";
  // Whatever it plays, a TV that takes only volume says so first: the rows
  // under it are what it still takes.
  if (view.status != TvStatus::connected) return state.device->host + " \u00b7 " + tv_state_words(view);
  if (!view.playing) return "Connected";
  const NowPlaying& playing = *view.playing;
  if (playing.state == PlayState::playing) return playing.app_name + " \u00b7 Playing";
  if (playing.state != PlayState::other) return playing.app_name + " \u00b7 Paused";
  return playing.app_name;
}

std::string status_line(SharedCell& shared) { return status_line(*shared.lock()); }

void request_repaint(SharedCell& shared) {
  auto state = shared.lock();
  if (state->ui_context) state->ui_context->request_repaint();
}

bool change_tv_link(SharedCell& shared, const Sender<Event>& events, std::string_view host,
                    std::optional<std::uint64_t> connection, const std::function<void(TvLink&)>& change,
                    std::optional<std::uint64_t> refusals) {
  {
    auto state = shared.lock();
    // An answer that outlived its connection speaks for nobody.
    if (!state->device || state->device->host != host) return false;
    if (connection && state->connection_serial != *connection) return false;
    // The change is made on a copy, so that an unchanged link can be told from a new one and sends
    // no event. `change` runs under the lock and must not lock the cell itself.
    TvLink link = state->link;
    change(link);
    // Comes after `change` so that it has the last word. A poll that began at 3 refusals and now
    // finds 4 may have cleared `limited` from an older reply; the refusal counted since sets it
    // again.
    if (refusals && *refusals != state->refusals) link.limited = true;
    if (link == state->link) return false;
    state->link = link;
    // Sent under the lock: a window opening meanwhile either reads the new
    // state or receives this event, never neither.
    if (state->ui_context && events.send(ev::Answering{std::string(host), link})) state->ui_context->request_repaint();
  }
  raise_tray_menu_stale();
  return true;
}

void mark_refused(SharedCell& shared, const Sender<Event>& events, std::string_view host) {
  // Counted first, so that a poll that writes in between still sees it.
  {
    auto state = shared.lock();
    if (state->device && state->device->host == host) ++state->refusals;
  }
  change_tv_link(shared, events, host, std::nullopt, [](TvLink& link) { link.limited = true; });
}

void add_tray_notice(SharedCell& shared, TrayNotice notice) {
  {
    auto state = shared.lock();
    // A tray that shows none (no notification service) keeps only the last few.
    constexpr std::size_t kept = 8;
    // Makes room before adding, oldest first: with eight queued, a ninth pushes out the first, and
    // the list never passes eight.
    if (state->tray_notices.size() >= kept) state->tray_notices.erase(state->tray_notices.begin());
    state->tray_notices.push_back(std::move(notice));
  }
  raise_tray_menu_stale();
}

std::vector<TrayNotice> take_tray_notices(SharedCell& shared) {
  auto state = shared.lock();
  // Taking and emptying happen under one lock, so a notice added meanwhile is neither lost nor
  // told twice.
  return std::exchange(state->tray_notices, {});
}

DeviceInfo clone_device_info(const DeviceInfo& device) { return device; }

void list_tv_once(std::vector<DeviceInfo>& tvs, const DeviceInfo& device) {
  // Hosts are compared as whole texts, so the same TV written with another port counts as a second
  // one.
  const bool listed = std::any_of(tvs.begin(), tvs.end(), [&](const DeviceInfo& tv) { return tv.host == device.host; });
  if (!listed) tvs.push_back(clone_device_info(device));
}

std::vector<RoutineStep> clone_routine_steps(const std::vector<RoutineStep>& steps) { return steps; }

std::vector<std::string> device_ips(const SharedState& state) {
  std::vector<std::string> ips;
  const auto add = [&](const DeviceInfo& device) {
    const std::optional<Ipv4> ip = address_ipv4(device.host);
    if (!ip) return;
    std::string text = format_ipv4(*ip);
    // Compared after the port is gone, so one TV listed under two ports gives one entry.
    if (std::find(ips.begin(), ips.end(), text) == ips.end()) ips.push_back(std::move(text));
  };
  if (state.device) add(*state.device);
  for (const DeviceInfo& tv : state.tvs) add(tv);
  return ips;
}

void vouch_for_devices(SharedState& state) {
  // Replaces the whole list, so a TV that is no longer known drops out.
  if (state.share) state.share->server->vouched.assign(device_ips(state));
}

}  // namespace lorvey
