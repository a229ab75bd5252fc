#include "main/event_handover.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.h"
#include "base/version.h"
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

void take_folder_choice(AppState& app) {
  if (!app.share.folder_choice_rx) return;
  TryRecv<FolderChoice> got = app.share.folder_choice_rx->try_recv();
  if (got.status != RecvStatus::value) return;  // a closed channel is nothing waiting
  app.share.folder_choice_rx.reset();
  std::visit(Overload{
                 [&](folder_choice::Folder& f) {
                   if (auto& share = shell_hooks().share_folder) share(app, f.path);
                 },
                 [](folder_choice::Cancelled&) {},
                 [&](folder_choice::Notice& n) {
                   app.status.notice_shown = true;
                   app.status.text = std::move(n.text);
                 },
             },
             *got.value);
}

void update_title(AppState& app) {
  std::string wanted = wanted_window_title(app);
  if (wanted == app.connection.window_title) return;
  ui::Viewport* viewport = ui::current_viewport();
  if (!viewport) return;  // no window to tell; try again next frame
  viewport->send(ui::ViewportCommand{ui::ViewportCommand::Title{wanted}});
  app.connection.window_title = std::move(wanted);
}

void take_youtube(VideoSearchState& video) {
  for (;;) {
    TryRecv<YoutubeMessage> got = video.rx.try_recv();
    if (got.status != RecvStatus::value) return;
    YoutubeMessage& message = *got.value;
    if (message.generation != video.generation) continue;  // an old search's answer
    std::visit(
        Overload{
            [&](yt::Results& r) {
              video.searching = false;
              if (r.outcome.ok())
                video.results = std::move(r.outcome).value();
              else
                video.error = r.outcome.error();
            },
            [&](yt::Thumbnail& t) { video.thumbnails.insert_or_assign(std::move(t.video_id), std::move(t.bytes)); },
        },
        message.body);
  }
}

void on_tvs(AppState& app, ev::Tvs& e) {
  app.status.busy = false;
  if (!app.connection.current_tv) {
    if (e.tvs.empty()) {
      if (auto& start = shell_hooks().start_firewall_flag_worker) start(app.core);
      if (app.status.notice_shown) {
        std::string text = as_ended_sentence(app.status.text);
        text += NONE_FOUND_AFTER_NOTICE_TEXT;
        app.status.text = std::move(text);
      } else {
        app.status.text = NONE_FOUND_TEXT;
      }
    } else if (e.tvs.size() == 1) {
      app.status.text.clear();
      send_with_status(app, cmd::Connect{e.tvs.front().host}, CONNECTING_TEXT);
    } else {
      app.status.text = SEVERAL_FOUND_TEXT;
    }
  } else if (!app.status.notice_shown) {
    app.status.text.clear();
  }
  app.connection.tvs = std::move(e.tvs);
}

// The Limited notice, which ends when the TV at `host` takes more than volume.
void show_limited_notice(StatusLine& status, const std::string& host) {
  status.notice_shown = true;
  status.text = LIMITED_TV_TEXT;
  status.cause = NoticeCause{NoticeCause::Kind::limited, host, status.text};
}

void on_connected(AppState& app, ev::Connected& e) {
  DeviceInfo& device = e.device;
  app.status.busy = false;
  app.status.notice_shown = false;
  app.status.text.clear();
  if (device.limited) show_limited_notice(app.status, device.host);
  if (!e.unsaved.empty()) {
    app.status.text = device.limited ? as_ended_sentence(LIMITED_TV_TEXT) + " " + e.unsaved : std::move(e.unsaved);
    app.status.notice_shown = true;
  }
  app.connection.ip_text = device.host;
  if (device.mac) app.connection.wake_target = WakeTarget{device.host, *device.mac};
  app.connection.ip_entry_open = false;
  list_tv_once(app.connection.tvs, device);
  app.connection.current_tv = std::move(device);
  app.channels.list = std::move(e.channels);
  app.channels.icons.clear();
  // The poller tells only an open window what plays; what it found before
  // this window heard of the connection waits in the shared state.
  app.connection.now_playing.reset();
  app.connection.link = TvLink{TvReach::answers, 0, app.connection.current_tv->limited};
  auto state = app.core.shared->lock();
  if (state->device && app.connection.is_current(state->device->host)) {
    app.connection.now_playing = state->now_playing;
    app.connection.link = state->link;
  }
}

void on_status(AppState& app, ev::Status& e) {
  StatusLine& status = app.status;
  status.busy = false;
  if (e.from_tray) return;  // the tray tells it where the action was taken
  status.notice_shown = true;
  status.text = std::move(e.text);
  status.cause = {};
  if (!app.connection.is_current(e.host)) return;
  // A refusal is Limited mode; no answer at all, a TV that may come back.
  if (e.http_status == 403)
    status.cause = NoticeCause{NoticeCause::Kind::limited, e.host, status.text};
  else if (e.http_status == 0)
    status.cause = NoticeCause{NoticeCause::Kind::unreachable, e.host, status.text, app.connection.answered_polls};
  else
    status.cause = NoticeCause{NoticeCause::Kind::erring, e.host, status.text, 0,
                               app.connection.view().status == TvStatus::erring};
}

void on_answering(AppState& app, ev::Answering& e) {
  if (!app.connection.is_current(e.host)) return;
  const bool was_limited = app.connection.view().limited;
  app.connection.link = e.link;
  if (was_limited || !app.connection.view().limited) return;
  // A TV that starts refusing mid-session says why, as one limited from
  // the start does; a notice that says so already stays.
  if (app.status.notice_shown && app.status.cause.kind == NoticeCause::Kind::limited &&
      app.status.cause.text == app.status.text)
    return;
  show_limited_notice(app.status, e.host);
}

// A notice about the TV's state ends with that state: Limited mode ended,
// the TV that could not be reached answered since, or the TV that answered
// with errors no longer does.
void end_notice_with_its_cause(AppState& app) {
  StatusLine& status = app.status;
  NoticeCause& cause = status.cause;
  if (cause.kind == NoticeCause::Kind::none || !status.notice_shown || status.text != cause.text) return;
  bool ended = !app.connection.is_current(cause.host);
  if (cause.kind == NoticeCause::Kind::limited) {
    ended = ended || !app.connection.view().limited;
  } else if (cause.kind == NoticeCause::Kind::erring) {
    // Its answer may come before the poll that finds the TV erring.
    const bool errs = app.connection.view().status == TvStatus::erring;
    cause.erring_seen = cause.erring_seen || errs;
    ended = ended || (cause.erring_seen && !errs);
  } else {
    ended = ended || app.connection.answered_polls > cause.answers_seen;
  }
  if (!ended) return;
  status.notice_shown = false;
  status.text.clear();
  status.cause = {};
}

void on_waking(StatusLine& status) {
  status.notice_shown = false;
  status.busy = true;
  status.text = WAKING_TEXT;
}

void on_done(StatusLine& status) {
  if (!status.busy && !status.notice_shown) status.text.clear();
}

void apply_event(AppState& app, Event& event) {
  std::visit(Overload{
                 [&](ev::Tvs& e) { on_tvs(app, e); },
                 [&](ev::Connected& e) { on_connected(app, e); },
                 [&](ev::Icon& e) {
                   if (app.connection.is_current(e.host))
                     app.channels.icons.insert_or_assign(std::move(e.app_id), std::move(e.bytes));
                 },
                 [&](ev::NowPlaying& e) {
                   if (app.connection.is_current(e.host))
                     app.connection.now_playing =
                         NowPlaying{std::move(e.app_id), std::move(e.app_name), e.position_ms, e.duration_ms, e.state};
                 },
                 [&](ev::Answering& e) { on_answering(app, e); },
                 [&](ev::Status& e) { on_status(app, e); },
                 [&](ev::Waking&) { on_waking(app.status); },
                 [&](ev::Done&) { on_done(app.status); },
             },
             event);
}

}  // namespace

std::string wanted_window_title(const AppState& app) {
  const TvView view = app.connection.view();
  if (!view.playing) return std::string(PROGRAM_NAME);
  std::string title = view.playing->app_name;
  title += " \u00b7 ";
  title += app.connection.current_tv->name;
  title += " \u2014 ";
  title += PROGRAM_NAME;
  return title;
}

void poll_core_events(AppState& app) {
  {
    auto state = app.core.shared->lock();
    app.remote.audio = state->audio;
    app.connection.answered_polls = state->answered_polls;
  }
  take_folder_choice(app);
  take_youtube(app.video);
  for (;;) {
    TryRecv<Event> got = app.events.try_recv();
    if (got.status != RecvStatus::value) break;
    apply_event(app, *got.value);
  }
  end_notice_with_its_cause(app);
  // After the events, so the title follows them in the same frame.
  update_title(app);
}

void send_with_status(AppState& app, Command command, std::string_view text) {
  app.status.busy = std::holds_alternative<cmd::Discover>(command) || std::holds_alternative<cmd::Connect>(command);
  app.status.text = std::string(text);
  app.status.notice_shown = false;
  app.core.command_tx.send(std::move(command));  // nobody left to receive: dropped
}

}  // namespace lorvey
