// Times a click on a remote key, from the frame that completes the click on
// the headless harness to the request's last byte at the fake TV, through
// the real command thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "main/app_state.h"
#include "main/remote_panel.h"
#include "platform/ui/headless.h"
#include "support/fake_tv.h"
#include "tv/command_worker.h"
#include "tv/core_handle.h"

namespace {

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int run(int argc, char** argv) {
  using namespace lorvey;
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 500;
  if (clicks < 1) return 2;
  test::FakeTv tv;

  CoreParts core = make_core();
  DeviceInfo device;
  device.host = tv.address();
  device.name = "Bench TV";
  device.is_tv = true;
  core.handle.shared->lock()->device = device;
  // The command thread holds a handle of its own and never ends.
  std::thread(command_worker, core.handle, std::move(core.commands), core.events).detach();

  AppState app;
  app.core = core.handle;
  app.connection.current_tv = device;
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{ImVec2(360, 720), 1.0, false, true});
  h.set_ui([&] { draw_remote(app); });
  h.step(2);
  const ImVec2 home = h.probe().find("Home")->rect.center();

  std::vector<double> frame_us, arrival_us;
  for (int i = 0; i < clicks + 20; ++i) {
    h.move_mouse(home);
    h.step();
    h.mouse_down();
    h.step();
    h.mouse_up();
    const std::size_t before = tv.request_count();
    const auto start = std::chrono::steady_clock::now();
    h.step();  // the frame in which the click completes and the key is sent
    const auto drawn = std::chrono::steady_clock::now();
    if (!tv.wait_for_requests(before + 1)) {
      std::fprintf(stderr, "the key never reached the TV\n");
      return 1;
    }
    if (i < 20) continue;  // warm-up
    const auto log = tv.requests();
    frame_us.push_back(std::chrono::duration<double, std::micro>(drawn - start).count());
    arrival_us.push_back(std::chrono::duration<double, std::micro>(log.back().at - start).count());
  }
  std::printf("click on \"Home\" to POST /keypress/Home at the fake TV, %d clicks\n", clicks);
  std::printf("  click frame:       median %8.1f us   p99 %8.1f us\n", percentile(frame_us, 0.5),
              percentile(frame_us, 0.99));
  std::printf("  request at the TV: median %8.1f us   p99 %8.1f us\n", percentile(arrival_us, 0.5),
              percentile(arrival_us, 0.99));
  return 0;
}

// What run() started (the display server, the fake TVs, the temporary
// folders) ends with it; the threads that are never stopped end with the
// process, which leaves without the static destructors they could outlive.
int main(int argc, char** argv) {
  const int code = run(argc, argv);
  std::fflush(stdout);
  std::_Exit(code);
}
