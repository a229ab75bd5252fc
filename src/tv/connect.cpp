/*
 * Connects to a TV and delivers the answers of commands. connect_tv queries the device, reads its
 * channels, saves the address and replaces the connected TV in the shared state. The command
 * threads pass each answer through send_answer, which completes a failure and tells the tray of it
 * where the tray asked, then sends the event to the window. After a Connected it also starts a
 * thread that fetches the channel icons one by one.
 */
#include "tv/connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/detached.h"
#include "base/version.h"
#include "ecp/ecp_client.h"
#include "settings/setting_keys.h"

namespace lorvey {

// Cuts the text at each "<app " and reads an entry from its piece: id="12">News</app> gives id 12
// and name News. The space in the pattern keeps the enclosing <apps> from matching. An entry
// without an id or a closing bracket is skipped.
std::vector<ChannelInfo> parse_apps(std::string_view xml) {
  static constexpr std::string_view opening = "<app ";
  static constexpr std::string_view id_attr = "id=\"";
  static constexpr std::string_view closing = "</app>";
  std::vector<ChannelInfo> channels;
  std::size_t at = xml.find(opening);
  while (at != std::string_view::npos) {
    const std::size_t start = at + opening.size();
    const std::size_t next = xml.find(opening, start);
    const std::string_view piece = xml.substr(start, next == std::string_view::npos ? next : next - start);
    // Moved on before the checks below, since their continue would otherwise read the same entry
    // for ever.
    at = next;

    const std::size_t id_at = piece.find(id_attr);
    if (id_at == std::string_view::npos) continue;
    std::string_view id = piece.substr(id_at + id_attr.size());
    id = id.substr(0, id.find('"'));

    const std::size_t gt = piece.find('>');
    if (gt == std::string_view::npos) continue;
    std::string_view name = piece.substr(gt + 1);
    name = name.substr(0, name.find(closing));

    channels.push_back(ChannelInfo{std::string(id), xml_unescape(name)});
  }
  return channels;
}

Event connect_tv(const CoreHandle& core, std::string_view address) {
  auto info = query_device_info(address);
  if (!info) return ev::status_of(info.failure());
  DeviceInfo device = std::move(info.value());

  std::vector<ChannelInfo> channels;
  // Only the device query decides whether the connect succeeds; without an app list the channels
  // stay empty.
  if (auto apps = ecp_request(address, "GET", "/query/apps")) channels = parse_apps(*apps);

  // Connecting goes on when they can't be saved; the window says why.
  const Result<void> host_saved = write(setting::HOST, device.host);
  Result<void> wake_saved;
  if (device.mac) wake_saved = write(setting::WAKE, fmt::format("{} {}", device.host, format_mac(*device.mac)));
  // The address's failure goes first; the wake entry's is told only when the address was saved.
  std::string unsaved = host_saved ? wake_saved.error() : host_saved.error();

  MediaPlayer media_player = MediaPlayer::unknown;
  // An empty list may mean that the request failed, so it leaves the answer unknown rather than
  // no.
  if (!channels.empty()) {
    const bool listed =
        std::any_of(channels.begin(), channels.end(), [](const ChannelInfo& c) { return c.id == "2213"; });
    media_player = listed ? MediaPlayer::yes : MediaPlayer::no;
  }
  {
    // One lock for all of it, so no reader sees the new TV with the playback, link or audio of the
    // one before.
    auto state = core.shared->lock();
    state->device = device;
    state->now_playing.reset();
    state->link = TvLink{TvReach::answers, 0, device.limited};
    state->audio.reset();
    state->media_player_installed = media_player;
    list_tv_once(state->tvs, device);
    vouch_for_devices(*state);
    ++state->connection_serial;
  }
  // Raised once the state is in place: a tray that took the flag earlier could build its menu from
  // the old TV and not be told again.
  raise_tray_menu_stale();
  return ev::Connected{std::move(device), std::move(channels), std::move(unsaved)};
}

namespace {

// How the tray names the TV at `host`: as the connected TV or the search
// knows it, else by its address.
std::string tv_title(SharedCell& shared, const std::string& host) {
  auto state = shared.lock();
  if (state->device && state->device->host == host) return state->device->name;
  for (const DeviceInfo& tv : state->tvs)
    if (tv.host == host) return tv.name;
  return host;
}

void mark_failure(const CoreHandle& core, const Sender<Event>& events, ev::Status& status,
                  const CommandSource& source) {
  if (status.host.empty()) status.host = source.host;
  // When both window and tray asked, this is false and the tray gets its notice below as well. For
  // a command of no surface it is true, with no notice.
  status.from_tray = !source.from_window;
  // A refusal, whichever action met it, shows the TV takes only volume.
  if (status.http_status == 403 && !status.host.empty())
    mark_refused(*core.shared, events, status.host);
  if (source.from_tray)
    add_tray_notice(*core.shared, TrayNotice{status.host.empty() ? std::string(PROGRAM_NAME)
                                                                   : tv_title(*core.shared, status.host),
                                             status.text});
}

}  // namespace

bool send_answer(const CoreHandle& core, const Sender<Event>& events, Event event, const CommandSource& source) {
  if (auto* status = std::get_if<ev::Status>(&event)) mark_failure(core, events, *status, source);
  const auto* connected = std::get_if<ev::Connected>(&event);
  std::vector<std::string> ids;
  std::string host;
  // Copied out before the event is moved away; afterwards the pointer serves only as a test that
  // this was a Connected.
  if (connected) {
    ids.reserve(connected->channels.size());
    for (const auto& channel : connected->channels) ids.push_back(channel.id);
    host = connected->device.host;
  }
  // False tells the calling command thread that the window is gone, which ends its loop.
  if (!events.send(std::move(event))) return false;
  request_repaint(*core.shared);
  // Only now: an icon that overtook its Connected would be dropped, or
  // cleared with the grid, by the window.
  if (connected) {
    // On a thread of its own, so the commands queued behind the connect don't wait for the icons.
    spawn_detached([events, core, ids = std::move(ids), host = std::move(host)]() mutable {
      icon_fetcher(std::move(events), std::move(core), std::move(ids), std::move(host));
    });
  }
  return true;
}

void icon_fetcher(Sender<Event> events, CoreHandle core, std::vector<std::string> ids, std::string host,
                  std::size_t budget) {
  std::size_t sent = 0;
  for (const auto& id : ids) {
    auto body = http_exchange(host, "GET", fmt::format("/query/icon/{}", id));
    if (!body) continue;
    // The budget covers all icons together, and sent never exceeds it, so the subtraction can't
    // wrap. With a budget of 100 and 70 sent, an icon of 40 ends the fetching, even if a later one
    // would fit.
    if (body.value().size() > budget - sent) return;
    sent += body.value().size();
    auto bytes = std::make_shared<const Bytes>(std::move(body.value()));
    if (!events.send(ev::Icon{host, id, std::move(bytes)})) return;
    request_repaint(*core.shared);
  }
}

}  // namespace lorvey
