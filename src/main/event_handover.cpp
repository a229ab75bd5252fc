#include "main/event_handover.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.h"
#include "main/shell_hooks.h"
#include "platform/ui/viewport.h"

namespace lorvey {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

bool is_current(const AppState& app, const std::string& host) {
  return app.current_tv && app.current_tv->host == host;
}

void take_folder_choice(AppState& app) {
  if (!app.folder_choice_rx) return;
  TryRecv<FolderChoice> got = app.folder_choice_rx->try_recv();
  if (got.status != RecvStatus::value) return;  // a closed channel is nothing waiting
  app.folder_choice_rx.reset();
  std::visit(Overload{
                 [&](folder_choice::Folder& f) {
                   if (auto& share = shell_hooks().share_folder) share(app, f.path);
                 },
                 [](folder_choice::Cancelled&) {},
                 [&](folder_choice::Notice& n) {
                   app.notice_shown = true;
                   app.status_text = std::move(n.text);
                 },
             },
             *got.value);
}

void update_title(AppState& app) {
  std::string wanted = wanted_window_title(app);
  if (wanted == app.window_title) return;
  ui::Viewport* viewport = ui::current_viewport();
  if (!viewport) return;  // no window to tell; try again next frame
  viewport->send(ui::ViewportCommand{ui::ViewportCommand::Title{wanted}});
  app.window_title = std::move(wanted);
}

void take_youtube(AppState& app) {
  for (;;) {
    TryRecv<YoutubeMessage> got = app.youtube_rx.try_recv();
    if (got.status != RecvStatus::value) return;
    YoutubeMessage& message = *got.value;
    if (message.generation != app.youtube_generation) continue;  // an old search's answer
    std::visit(Overload{
                   [&](yt::Results& r) {
                     app.youtube_searching = false;
                     if (r.outcome.ok())
                       app.youtube_results = std::move(r.outcome).value();
                     else
                       app.youtube_error = r.outcome.error();
                   },
                   [&](yt::Thumbnail& t) {
                     app.youtube_thumbnails.insert_or_assign(std::move(t.video_id), std::move(t.bytes));
                   },
               },
               message.body);
  }
}

void on_tvs(AppState& app, ev::Tvs& e) {
  app.busy = false;
  if (!app.current_tv) {
    if (e.tvs.empty()) {
      if (auto& start = shell_hooks().start_firewall_flag_worker) start(app.core);
      if (app.notice_shown) {
        std::string text = as_ended_sentence(app.status_text);
        text += NONE_FOUND_AFTER_NOTICE_TEXT;
        app.status_text = std::move(text);
      } else {
        app.status_text = NONE_FOUND_TEXT;
      }
    } else if (e.tvs.size() == 1) {
      app.status_text.clear();
      send_with_status(app, cmd::Connect{e.tvs.front().host}, CONNECTING_TEXT);
    } else {
      app.status_text = SEVERAL_FOUND_TEXT;
    }
  } else if (!app.notice_shown) {
    app.status_text.clear();
  }
  app.tvs = std::move(e.tvs);
}

void on_connected(AppState& app, ev::Connected& e) {
  DeviceInfo& device = e.device;
  app.busy = false;
  app.notice_shown = device.limited;
  if (device.limited)
    app.status_text = LIMITED_TV_TEXT;
  else
    app.status_text.clear();
  app.ip_text = device.host;
  if (device.mac) app.wake_target = WakeTarget{device.host, *device.mac};
  app.ip_entry_open = false;
  bool listed = false;
  for (const DeviceInfo& tv : app.tvs) listed = listed || tv.host == device.host;
  if (!listed) app.tvs.push_back(clone_device_info(device));
  app.current_tv = std::move(device);
  app.channels = std::move(e.channels);
  app.channel_icons.clear();
  // The poller tells only an open window what plays; what it found before
  // this window heard of the connection waits in the shared state.
  app.now_playing.reset();
  auto state = app.core.shared->lock();
  if (state->device && state->device->host == app.current_tv->host) app.now_playing = state->now_playing;
}

void apply_event(AppState& app, Event& event) {
  std::visit(Overload{
                 [&](ev::Tvs& e) { on_tvs(app, e); },
                 [&](ev::Connected& e) { on_connected(app, e); },
                 [&](ev::Icon& e) {
                   if (is_current(app, e.host))
                     app.channel_icons.insert_or_assign(std::move(e.app_id), std::move(e.bytes));
                 },
                 [&](ev::NowPlaying& e) {
                   if (is_current(app, e.host))
                     app.now_playing = NowPlaying{std::move(e.app_id), std::move(e.app_name),
                                                  e.position_ms, e.duration_ms, e.state};
                 },
                 [&](ev::Status& e) {
                   app.notice_shown = true;
                   app.busy = false;
                   app.status_text = std::move(e.text);
                 },
                 [&](ev::Waking&) {
                   app.notice_shown = false;
                   app.busy = true;
                   app.status_text = WAKING_TEXT;
                 },
                 [&](ev::Done&) {
                   if (!app.busy && !app.notice_shown) app.status_text.clear();
                 },
             },
             event);
}

}  // namespace

std::string wanted_window_title(const AppState& app) {
  if (!app.current_tv || !app.now_playing) return std::string(PLAIN_TITLE);
  std::string title = app.now_playing->app_name;
  title += " \u00b7 ";
  title += app.current_tv->name;
  title += " \u2014 ";
  title += PLAIN_TITLE;
  return title;
}

void poll_core_events(AppState& app) {
  {
    auto state = app.core.shared->lock();
    app.audio = state->audio;
  }
  take_folder_choice(app);
  take_youtube(app);
  for (;;) {
    TryRecv<Event> got = app.events.try_recv();
    if (got.status != RecvStatus::value) break;
    apply_event(app, *got.value);
  }
  // After the events, so the title follows them in the same frame.
  update_title(app);
}

void send_with_status(AppState& app, Command command, std::string_view text) {
  app.busy = std::holds_alternative<cmd::Discover>(command) || std::holds_alternative<cmd::Connect>(command);
  app.status_text = std::string(text);
  app.notice_shown = false;
  app.core.command_tx.send(std::move(command));  // nobody left to receive: dropped
}

}  // namespace lorvey
