#include "tray/tray_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/debug_log.h"
#include "base/version.h"
#include "platform/app_icon.h"
#include "platform/bus/desktop_notification.h"
#include "tray/media_controls.h"
#include "tray/tray_icon.h"

namespace lorvey {

namespace {

Result<std::unique_ptr<StatusNotifierIcon>> make_tray_icon(const TrayOptions& options) {
  auto pixmap = tray_icon_pixmap(options.icon_png ? std::string_view(*options.icon_png) : app_icon_png());
  if (!pixmap) return fail(pixmap.error());
  return StatusNotifierIcon::make(std::string(APP_ID), PROGRAM_NAME, std::move(pixmap).value(), PROGRAM_NAME);
}

void rebuild(const CoreHandle& core, StatusNotifierIcon& icon, const TrayShareOps& share, TrayMenuIds& ids,
             TrayMenuTable& table, MediaControls* controls, DesktopNotifier* notifier) {
  // The status row and the tooltip from the one snapshot the menu was built from.
  TrayMenu menu = build_tray_menu(core, share, ids);
  icon.set_menu(std::move(menu.items));
  table = std::move(menu.table);  // the old table goes with the old menu
  icon.set_tooltip(menu.status, PROGRAM_NAME);
  if (controls) controls->update(*core.shared);
  // What failed of the actions taken here, told where they were taken.
  for (const TrayNotice& notice : take_tray_notices(*core.shared)) {
    if (notifier)
      notifier->show(notice.title, notice.text);
    else
      debug_log("Not told, for want of notifications: " + notice.text);
  }
}

// Tells the main thread whether closing the window leaves the program in
// the tray.
void tell_shown(const CoreHandle& core, bool shown) {
  auto state = core.shared->lock();
  state->tray_shown = shown;
}

// The raises of tray_menu_stale that a tray loop has taken, counted: every
// tray loop of the process rebuilds on each, whichever loop took it, so a
// loop that lingers (one per test of a test program) takes none from the
// loop that shows the icon.
std::atomic<std::uint64_t> menu_changes_taken{0};

}  // namespace

void show_remote(const CoreHandle& core, const ShowOpenWindow& show_open) {
  auto state = core.shared->lock();
  if (state->ui_context) {
    if (show_open) show_open(*state->ui_context);
  } else {
    core.window_tx.send(WindowRequest::open);
  }
}

void run_tray_loop(const CoreHandle& core, StatusNotifierIcon& icon, SingleInstance* instance,
                   const ShowOpenWindow& show_open, const TrayShareOps& share) {
  GMainContext* context = g_main_context_ref_thread_default();
  tell_shown(core, icon.shown());
  icon.on_shown_changed([core](bool shown) { tell_shown(core, shown); });
  // With the icon, not with its host: the media keys work before any panel
  // shows the icon.
  std::unique_ptr<MediaControls> controls;
  if (auto made = MediaControls::set_up(core))
    controls = std::move(made).value();
  else
    debug_log("No media controls: " + made.error());
  std::unique_ptr<DesktopNotifier> notifier;
  if (auto made = DesktopNotifier::make(PROGRAM_NAME, std::string(APP_ID)))
    notifier = std::move(made).value();
  else
    debug_log("No desktop notifications: " + made.error());
  TrayMenuIds ids;
  TrayMenuTable table;
  std::optional<std::uint64_t> built;  // the changes taken when the menu was built; none before the first
  for (;;) {
    if (instance && instance->take_show_request()) show_remote(core, show_open);
    // Only a primary click toggles; the desktop opens the menu by itself.
    for (TrayIconEvent event : icon.take_icon_events())
      if (event == TrayIconEvent::activate) toggle_window(core);
    for (std::int32_t id : icon.take_menu_clicks())
      if (const TrayAction* action = find_tray_action(table, id)) run_tray_action(core, share, *action);
    if (tray_menu_stale.exchange(false, std::memory_order_acq_rel))
      menu_changes_taken.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t taken = menu_changes_taken.load(std::memory_order_acquire);
    if (built != taken) {
      built = taken;
      rebuild(core, icon, share, ids, table, controls.get(), notifier.get());
    }
    g_main_context_iteration(context, TRUE);
  }
}

void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance, ShowOpenWindow show_open) {
  tray_thread(std::move(ready), std::move(core), instance, std::move(show_open), TrayOptions{});
}

void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance, ShowOpenWindow show_open,
                 TrayOptions options) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GSource* tick = g_timeout_source_new(static_cast<guint>(options.tick.count()));
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  if (instance) instance->set_waker([context] { g_main_context_wakeup(context); });

  std::unique_ptr<StatusNotifierIcon> icon;
  if (auto made = make_tray_icon(options)) {
    icon = std::move(made).value();
  } else {
    debug_log("No tray icon: " + made.error());
    // The media keys start with the icon (run_tray_loop).
    debug_log("No media controls: they start with the tray icon, and there is none");
  }
  ready.send(icon != nullptr);
  ready.reset();
  if (icon) run_tray_loop(core, *icon, instance, show_open, options.share);

  // No tray: a second start still brings the open window forward.
  for (;;) {
    g_main_context_iteration(context, TRUE);
    if (instance && instance->take_show_request()) show_remote(core, show_open);
  }
}

}  // namespace lorvey
