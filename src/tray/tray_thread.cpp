#include "tray/tray_thread.h"

#include <glib.h>

#include <utility>

namespace lorvey {

void show_remote(const CoreHandle& core, const ShowOpenWindow& show_open) {
  auto state = core.shared->lock();
  if (state->ui_context) {
    if (show_open) show_open(*state->ui_context);
  } else {
    core.window_tx.send(0);
  }
}

void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance, ShowOpenWindow show_open) {
  ready.send(false);  // no icon in this form: the program runs without a tray
  ready.reset();

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GSource* tick = g_timeout_source_new(static_cast<guint>(TRAY_TICK.count()));
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  if (instance) instance->set_waker([context] { g_main_context_wakeup(context); });

  for (;;) {
    g_main_context_iteration(context, TRUE);
    if (instance && instance->take_show_request()) show_remote(core, show_open);
  }
}

}  // namespace lorvey
