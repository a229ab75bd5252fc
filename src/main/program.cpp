#include "main/program.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "base/detached.h"
#include "base/version.h"
#include "main/app_creator.h"
#include "main/app_state.h"
#include "main/app_update.h"
#include "main/desktop_look.h"
#include "main/event_handover.h"
#include "platform/app_icon.h"
#include "platform/message_box.h"
#include "platform/bus/single_instance.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/window.h"
#include "settings/setting_keys.h"
#include "tray/tray_thread.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"
#include "tv/status_poller.h"
#include "tv/update_check.h"

namespace lorvey {
namespace {

// Worker threads are never stopped: the process ends here, at once.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void show_open_window(UiLink& link) {
  // Focus also restores a minimised window.
  if (auto* window = dynamic_cast<ui::WindowLink*>(&link))
    window->send(ui::ViewportCommand{ui::ViewportCommand::Focus{}});
}

// Once the window is up, large blocks (decoded pictures, replies, the GL
// driver's buffers) are mapped on their own and go back to the system when
// freed; glibc's sliding threshold would keep them resident in the heap.
// Not before: the driver's start frees and takes such blocks by the
// hundred, and each fresh mapping is paid for in page faults.
void settle_heap() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

bool tray_shown(SharedCell& shared) {
  auto state = shared.lock();
  return state->tray_shown;
}

// A start in the tray. At login the desktop's tray host often comes up
// after us: it has until `deadline` to show the icon, else the window opens
// (a desktop without a tray still gets its remote). True to open it now.
bool wait_in_tray(Receiver<WindowRequest>& window_rx, SharedCell& shared,
                  std::chrono::steady_clock::time_point deadline) {
  auto early = window_rx.recv_for(deadline - std::chrono::steady_clock::now());
  if (early.status == RecvStatus::value) return *early.value == WindowRequest::open;
  if (early.status == RecvStatus::closed) return false;
  if (!tray_shown(shared)) return true;
  return window_rx.recv() == std::optional<WindowRequest>(WindowRequest::open);
}

}  // namespace

void queue_first_commands(AppState& app, const std::string& saved_host) {
  if (!saved_host.empty()) {
    send_with_status(app, cmd::Connect{saved_host}, CONNECTING_TEXT);
  } else {
    app.status.busy = true;
    app.status.text = SEARCHING_TEXT;
  }
  app.core.command_tx.send(cmd::Discover{});
}

float first_window_width() { return read(setting::WIDE) ? WIDE_WIDTH : NARROW_WIDTH; }

ui::NativeOptions window_options(float first_width) {
  ui::NativeOptions options;
  options.title = PROGRAM_NAME;
  options.inner_size = ImVec2(first_width, FIRST_HEIGHT);
  options.min_inner_size = ImVec2(LEAST_WIDTH, LEAST_HEIGHT);
  options.app_id = std::string(APP_ID);
  if (auto icon = ui::decode_image(app_icon_png())) options.icon = std::move(icon).value();
  return options;
}

int run_window(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
  const float first_width = first_window_width();

  // The bus is asked about another start while the window system starts.
  // Lives until the process ends (every end below is _exit).
  auto asked = std::async(std::launch::async, [] { return new SingleInstance(); });
  ui::start_window_system();
  auto* instance = asked.get();
  if (instance->role() == InstanceRole::handed_off) {
    delete instance;
    return 0;
  }
  if (instance->role() == InstanceRole::unanswered) {
    delete instance;
    report_start_failure(UNANSWERED_INSTANCE_TEXT);
    return 1;
  }
  SingleInstance* show_source = instance->role() == InstanceRole::first ? instance : nullptr;

  CoreParts parts = make_core();
  const CoreHandle& core = parts.handle;
  spawn_detached([core, commands = std::move(parts.commands), events = parts.events]() mutable {
    command_worker(core, std::move(commands), events);
  });
  spawn_detached([core, events = parts.events]() { status_poller(core, events); });
  auto check_updates = [core, on = read(setting::UPDATES)] {
    if (on) spawn_detached([core] { update_check(core); });
  };
  auto start_tray = [core, show_source](Sender<bool> ready) {
    spawn_detached([ready = std::move(ready), core, show_source]() mutable {
      tray_thread(std::move(ready), core, show_source, show_open_window);
    });
  };

  // The desktop's look and the fonts' files are read while the window
  // opens; a look that comes after the first frame repaints it.
  spawn_detached([shared = core.shared] {
    start_desktop_look([shared] { request_repaint(*shared); });
    request_repaint(*shared);
  });
  spawn_detached([] { ui::system_fonts(); });

  bool hidden = false;
  for (const std::string& arg : args) hidden = hidden || arg == "--hidden";
  // Started in the tray, the tray comes first. Otherwise the tray and the
  // release check wait until the window's first frame is on screen.
  bool tray_runs = false;
  std::function<void()> after_first_frame;
  if (hidden) {
    auto [ready_tx, ready_rx] = make_channel<bool>();
    start_tray(std::move(ready_tx));
    tray_runs = ready_rx.recv().value_or(false);
    check_updates();
    after_first_frame = settle_heap;
  } else {
    after_first_frame = [start_tray, check_updates] {
      settle_heap();
      start_tray(Sender<bool>{});
      check_updates();
    };
  }
  parts.events.reset();  // the threads hold their own senders

  AppStart start = read_app_start();
  const std::string saved_host = start.host;
  auto app = std::make_shared<AppState>(make_app_state(core, std::move(parts.event_rx), std::move(start)));
  queue_first_commands(*app, saved_host);

  if (tray_runs && !wait_in_tray(parts.window_rx, *core.shared, started + TRAY_HOST_WAIT)) end_process(0);

  for (;;) {
    ui::NativeOptions options = window_options(first_width);
    options.after_first_frame = std::exchange(after_first_frame, nullptr);
    Result<void> ran = ui::run_native(options, make_app_creator(core.shared, app));
    if (!ran) {
      report_window_failure(ran.error());
      end_process(1);
    }
    {
      auto state = core.shared->lock();
      state->ui_context.reset();
    }
    raise_tray_menu_stale();
    // A host that came after the window opened keeps the program too.
    if (!tray_shown(*core.shared)) end_process(0);
    bool quit = false;
    {
      auto state = core.shared->lock();
      quit = state->quit;
    }
    if (quit) end_process(0);
    if (parts.window_rx.recv() != std::optional<WindowRequest>(WindowRequest::open)) end_process(0);
  }
}

}  // namespace lorvey
