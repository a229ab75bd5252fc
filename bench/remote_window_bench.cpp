// Frames drawn by the full remote window while nothing changes, under a
// private Xvfb (Mesa software GL): the real app creator and per-frame update
// with every panel, connected through the real command and poller threads
// to a fake TV on loopback that reports the same playing channel on every
// poll. Counts the window's frames per second over consecutive seconds
// (expected: none), then the same while a key is pressed every 200 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command_worker.h"
#include "core/core_handle.h"
#include "core/detached.h"
#include "core/status_poller.h"
#include "main/app_creator.h"
#include "main/app_state.h"
#include "main/event_handover.h"
#include "main/program.h"
#include "platform/ui/window.h"
#include "settings/settings.h"
#include "support/fake_tv.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;

namespace {

void report(const char* what, std::vector<double> fps) {
  std::sort(fps.begin(), fps.end());
  double sum = 0;
  for (double f : fps) sum += f;
  std::printf("%-34s frames/s over %zu s: mean %.2f, median %.2f, max %.2f\n", what, fps.size(),
              sum / static_cast<double>(fps.size()), fps[fps.size() / 2], fps.back());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvey;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  auto x = test::XvfbServer::start(1280, 800);
  if (!x) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  test::TempDir dir;
  test::ScopedHome home(dir);
  write_setting("theme", "Ocean");

  test::FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "home-assistant-core__rokutv-device-info.xml");
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  tv.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
  tv.on("GET", "/query/audio-device",
        test::Reply::ok("<audio-device><global><muted>false</muted><volume>20</volume></global></audio-device>"));

  CoreParts parts = make_core();
  const CoreHandle core = parts.handle;
  spawn_detached([core, commands = std::move(parts.commands), events = parts.events]() mutable {
    command_worker(core, std::move(commands), events);
  });
  spawn_detached([core, events = parts.events]() { status_poller(core, events); });
  parts.events.reset();
  auto app = std::make_shared<AppState>(make_app_state(core, std::move(parts.event_rx), AppStart{}));
  send_with_status(*app, cmd::Connect{tv.address()}, CONNECTING_TEXT);

  std::vector<double> idle, pressing;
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
      sample(pressing, true);
      link->close();
    });
    return creator(ctx);
  });
  if (driver.joinable()) driver.join();
  if (!ran) {
    std::fprintf(stderr, "window failed: %s\n", ran.error().c_str());
    std::_Exit(1);
  }
  report("connected, nothing changing", idle);
  report("a key pressed every 200 ms", pressing);
  std::fflush(stdout);
  std::_Exit(0);  // the core threads are never stopped
}
