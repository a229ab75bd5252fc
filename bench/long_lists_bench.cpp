// Frame time of the full window (app_update, wide layout, 1138 x 640) with
// long lists: routines in edit mode, channels with some pinned, and both.
//  - headless: building one frame (ImGui's NewFrame to Render) with the
//    system's fonts, no GPU;
//  - real window (Xvfb, Mesa software GL, when Xvfb is there): the time
//    between frames while each frame asks for the next, rendering included.
// Median and 99th percentile over the frames after a few warm-up ones.
//
//   long_lists_bench [routines] [channels] [pinned] [frames]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "look/theme.h"
#include "main/app_creator.h"
#include "main/app_update.h"
#include "main/program.h"
#include "main/shell_fixture.h"
#include "platform/ui/headless.h"
#include "platform/ui/window.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sizes used when the command line gives none.
struct Lists {
  int routines = 2000;
  int channels = 5000;
  int pinned = 500;
};

// Fills a fresh state; the lists are appended to, so a second call on the same state would add to
// them.
void fill(lorvey::AppState& app, int routines, int channels, int pinned) {
  using namespace lorvey;
  app.connection.current_tv = test::tv("10.0.0.7", "Living Room");
  for (int i = 0; i < channels; ++i)
    app.channels.list.push_back(ChannelInfo{fmt::format("c{}", i), fmt::format("Channel {:04}", i)});
  // Spreads the pinned channels over the list: 5000 channels and 500 pinned give every 10th, c0,
  // c10 and so on. More pinned than channels gives a step of 1 and pins them all. With none pinned
  // the step is 0 and the loop below must not run, as it would not advance.
  const int every = pinned > 0 ? std::max(1, channels / pinned) : 0;
  for (int i = 0; every > 0 && i < channels && static_cast<int>(app.channels.favorite_ids.size()) < pinned; i += every)
    app.channels.favorite_ids.push_back(fmt::format("c{}", i));
  const RoutineStep kinds[] = {step::Key{"PowerOn"}, step::Volume{20}, step::Launch{"12", "Weather"},
                               step::SleepTimer{60}, step::Wait{5}};
  for (int i = 0; i < routines; ++i) {
    Routine r{fmt::format("Routine {}", i), {}};
    // Routines get 0 to 6 steps, and the starting kind shifts with i, so rows differ in height and
    // content. Routine 8 has one step, kinds[3], the sleep timer.
    for (int j = 0; j < i % 7; ++j) r.steps.push_back(kinds[(i + j) % 5]);
    app.routines.list.push_back(std::move(r));
  }
  app.routines.editing = routines > 0;
  app.layout.wide = true;
}

// Cuts the position down and limits it to the last element: 60 frames give index 30 for the median
// and 59, the slowest frame, for p99. An empty list is not allowed; report returns before it gets
// here.
double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(const char* where, const std::string& what, const std::vector<double>& ms) {
  // Happens when the window could not be opened or closed before the warm-up frames were over.
  if (ms.empty()) {
    std::printf("%-12s %-44s no frames\n", where, what.c_str());
    return;
  }
  std::printf("%-12s %-44s frame median %7.2f ms, p99 %7.2f ms (%zu frames)\n", where, what.c_str(), at(ms, 0.5),
              at(ms, 0.99), ms.size());
}

std::vector<double> headless(int routines, int channels, int pinned, int frames) {
  lorvey::test::Shell shell;
  fill(shell.app, routines, channels, pinned);
  lorvey::ui::HeadlessHarness h(lorvey::ui::HeadlessHarness::Options{ImVec2(1138, 640), 1.0, true, false});
  lorvey::apply_theme(h.context());
  h.set_ui([&] { lorvey::app_update(shell.app, h.viewport()); });
  // Keeps the pointer outside the display, so no row is drawn as hovered.
  h.move_mouse(ImVec2(-100, -100));
  h.step(5);
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    // Moves the harness clock by one 60 Hz frame before the timer starts, so only the step is
    // measured.
    h.advance(1.0 / 60);
    const auto start = Clock::now();
    h.step();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// The real window: every frame asks for the next one at once.
std::vector<double> real_window(int routines, int channels, int pinned, int frames) {
  lorvey::test::Shell shell;
  fill(shell.app, routines, channels, pinned);
  // The state belongs to shell on this stack, so the deleter does nothing; a normal one would free
  // memory it does not own. Shell has to outlive everything that holds this pointer.
  std::shared_ptr<lorvey::AppState> app(&shell.app, [](lorvey::AppState*) {});
  const lorvey::ui::AppCreator creator = lorvey::make_app_creator(app->core.shared, app);
  std::vector<double> ms;
  Clock::time_point last{};
  int drawn = 0;
  // The outer callback builds the app's frame function once the window exists. The inner one owns
  // that function by move, because the local variable ends with the outer callback, but it uses
  // the counters of real_window by reference.
  auto ran = lorvey::ui::run_native(lorvey::window_options(1138), [&](lorvey::ui::WindowContext& ctx) {
    lorvey::ui::FrameCallback frame = creator(ctx);
    return lorvey::ui::FrameCallback([&, frame = std::move(frame)](lorvey::ui::WindowContext& w) {
      frame(w);
      const auto now = Clock::now();
      // Time runs from the end of one frame callback to the end of the next, so it covers what the
      // window does in between. The first ten intervals are dropped, among them the first, for
      // which last is not yet set.
      if (++drawn > 10) ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      // Ten frames more than asked for make up for the dropped ones: for 60 frames it closes at
      // the 70th and has 60 values.
      if (drawn >= frames + 10)
        w.link()->close();
      else
        w.link()->request_repaint();
    });
  });
  if (!ran) std::fprintf(stderr, "window failed: %s\n", ran.error().c_str());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  Lists lists;
  if (argc > 1) lists.routines = std::max(0, std::atoi(argv[1]));
  if (argc > 2) lists.channels = std::max(0, std::atoi(argv[2]));
  if (argc > 3) lists.pinned = std::max(0, std::atoi(argv[3]));
  const int frames = argc > 4 ? std::max(5, std::atoi(argv[4])) : 60;
  // The order matters: the home is switched to the temporary folder before the setting is written,
  // and at the end home is destroyed before the folder it was given.
  lorvey::test::TempDir dir;
  lorvey::test::ScopedHome home(dir);
  (void)lorvey::write_setting("updates", "off");

  struct Case {
    std::string what;
    int routines, channels, pinned;
  };
  // The first two cases load one list each, so a slow "both" can be traced to one of them.
  const std::vector<Case> cases = {
      {fmt::format("{} routines in edit mode", lists.routines), lists.routines, 0, 0},
      {fmt::format("{} channels, {} pinned", lists.channels, lists.pinned), 0, lists.channels, lists.pinned},
      {"both", lists.routines, lists.channels, lists.pinned},
  };
  for (const Case& c : cases) report("headless", c.what, headless(c.routines, c.channels, c.pinned, frames));
  auto x = lorvey::test::XvfbServer::start(1280, 800);
  // A missing Xvfb is not a failure: the headless figures are already printed, so the exit code is
  // 0.
  if (!x) {
    std::printf("real window: skipped, no Xvfb\n");
    return 0;
  }
  for (const Case& c : cases) report("real window", c.what, real_window(c.routines, c.channels, c.pinned, frames));
  return 0;
}
