// The full remote window under a private Xvfb (Mesa software GL): the real
// app creator and per-frame update with every panel, connected through the
// real command and poller threads to a fake TV on loopback that reports the
// same playing channel on every poll.
//  - frames per second over consecutive seconds while nothing changes
//    (expected: none), then while a key is pressed every 200 ms;
//  - a click on the Home key: from the X button events sent to the window
//    to the request's last byte at the fake TV (median, 99th percentile).
//
//   remote_window_bench [seconds] [clicks]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_window.h"
#include "main/app_creator.h"
#include "main/app_state.h"
#include "main/event_handover.h"
#include "main/program.h"
#include "platform/bus/single_instance.h"
#include "platform/ui/probe.h"
#include "platform/ui/window.h"
#include "settings/settings.h"
#include "support/fake_tv.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Status, Bool) clash with the headers above.
#include <X11/Xlib.h>

#include "bench_x11.h"

using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void report(const char* what, std::vector<double> fps) {
  std::sort(fps.begin(), fps.end());
  double sum = 0;
  for (double f : fps) sum += f;
  std::printf("%-34s frames/s over %zu s: mean %.2f, median %.2f, max %.2f\n", what, fps.size(),
              sum / static_cast<double>(fps.size()), fps[fps.size() / 2], fps.back());
}

}  // namespace

int run(int argc, char** argv) {
  using namespace lorvey;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int clicks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  auto x = test::XvfbServer::start(1280, 800);
  if (!x) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  test::TempDir dir;
  test::ScopedHome home(dir);
  (void)write_setting("theme", "Ocean");

  test::FakeTv tv;
  bench::serve_playing_tv(tv);
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");

  CoreHandle core;
  auto app = bench::start_core(core, AppStart{});
  send_with_status(*app, cmd::Connect{tv.address()}, CONNECTING_TEXT);

  // Where the Home key is, from the window's own frames.
  ui::WidgetProbe probe;
  ui::ScopedProbe scoped_probe(probe);
  std::mutex home_mutex;
  std::optional<ImVec2> home_at;

  std::vector<double> idle, pressing, click_ms;
  std::thread driver;
  const ui::AppCreator creator = make_app_creator(core.shared, app);
  auto ran = ui::run_native(window_options(386), [&](ui::WindowContext& ctx) {
    driver = std::thread([&, link = ctx.link()] {
      tv.wait_for("GET", "/query/media-player", 1, 20s);
      std::this_thread::sleep_for(3s);  // connected, icons asked for, first polls seen
      auto sample = [&](std::vector<double>& out, bool press) {
        for (int i = 0; i < seconds; ++i) {
          const std::uint64_t before = link->frames();
          for (int k = 0; k < 5; ++k) {
            if (press) press_key(core, "Home");
            std::this_thread::sleep_for(200ms);
          }
          out.push_back(static_cast<double>(link->frames() - before));
        }
      };
      sample(idle, false);
      report("connected, nothing changing", idle);
      sample(pressing, true);
      report("a key pressed every 200 ms", pressing);

      bench::WindowEvents window(x->display(), std::string(APP_ID));
      std::optional<ImVec2> home;
      {
        std::lock_guard lock(home_mutex);
        home = home_at;
      }
      if (window.ok() && home) {
        const int hx = static_cast<int>(home->x), hy = static_cast<int>(home->y);
        window.point_at(hx, hy);
        for (int i = 0; i < clicks; ++i) {
          const std::size_t before = tv.count("POST", "/keypress/Home");
          const auto at = window.press_release(hx, hy);
          if (!tv.wait_for("POST", "/keypress/Home", before + 1, 5s)) break;
          const auto requests = tv.requests();
          for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->path == "/keypress/Home") {
              click_ms.push_back(std::chrono::duration<double, std::milli>(it->at - at).count());
              break;
            }
          std::this_thread::sleep_for(150ms);
        }
      }
      if (click_ms.empty()) {
        std::printf("click on Home: no request arrived\n");
      } else {
        std::printf("click on Home (X events sent) to request at the TV, %zu clicks: median %.2f ms, p99 %.2f ms\n",
                    click_ms.size(), percentile(click_ms, 0.5), percentile(click_ms, 0.99));
      }
      link->close();
    });
    ui::FrameCallback frame = creator(ctx);
    return ui::FrameCallback([&, frame](ui::WindowContext& c) {
      probe.begin_frame();
      frame(c);
      if (auto found = probe.find("Home")) {
        std::lock_guard lock(home_mutex);
        home_at = found->rect.center();
      }
    });
  });
  if (driver.joinable()) driver.join();
  if (!ran) {
    std::fprintf(stderr, "window failed: %s\n", ran.error().c_str());
    return 1;
  }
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
