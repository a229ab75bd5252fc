// The full window, opened out to the channels, under a private Xvfb (Mesa
// software GL), connected through the real command and poller threads to
// a fake TV on loopback with many channels whose icons are all one picture
// (4096 x 4096 PNGs of about 80 KB unless another is named):
//  - the process's CPU time in the 40 s after the window shows (it
//    connects a second in) and its peak resident memory;
//  - the process's resident memory with the window open, once the first
//    icons show, and at its highest while wheel events sent to the window
//    scroll the channel grid to its end and back, each time until memory
//    stops growing (everything stops once it passes `stop MB`, so a runaway
//    cannot take the machine);
//  - the CPU time to decode one such icon to a 110 x 83 tile, as the
//    window does, and at full size.
//
//   icon_grid_bench [channels] [stop MB] [picture]
//
// picture: large-png (the default), or any other name of bench_pictures.h
// (`icon_grid_bench list` names them all).

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "bench_window.h"
#include "main/app_creator.h"
#include "main/app_state.h"
#include "main/event_handover.h"
#include "main/program.h"
#include "platform/image_decode.h"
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

// Resident and peak resident memory of this process, in MB.
struct Rss {
  double now = 0, peak = 0;
};
Rss rss() {
  std::ifstream in("/proc/self/status");
  Rss r;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) r.now = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) r.peak = std::atof(line.c_str() + 6) / 1024;
  }
  return r;
}

double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr auto CPU_WINDOW = 40s;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time, not wall time: the figure holds on a busy machine.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double t = thread_cpu_ms();
    f();
    ms.push_back(thread_cpu_ms() - t);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int run(int argc, char** argv) {
  using namespace lorvey;
  const int channels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const double stop_mb = argc > 2 ? std::atof(argv[2]) : 6000;
  if (argc > 1 && std::string(argv[1]) == "list") {
    for (const auto& p : bench::bench_pictures()) std::printf("%-32s %s\n", p.name, p.what);
    return 0;
  }
  const std::string kind = argc > 3 ? argv[3] : "large-png";
  const std::optional<std::string> made = bench::picture(kind);
  if (!made) {
    std::fprintf(stderr, "no picture called %s\n", kind.c_str());
    return 2;
  }
  const std::string& icon = *made;
  auto x = test::XvfbServer::start(1280, 800);
  if (!x) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  test::TempDir dir;
  test::ScopedHome home(dir);
  (void)write_setting("theme", "Ocean");
  (void)write_setting("wide", "on");
  (void)write_setting("updates", "off");

  std::string apps = "<apps>";
  for (int i = 0; i < channels; ++i) apps += fmt::format("<app id=\"{}\">Channel {}</app>", 1000 + i, i);
  apps += "</apps>";
  test::FakeTv tv;
  bench::serve_playing_tv(tv);
  tv.on("GET", "/query/apps", test::Reply::ok(apps));
  tv.on("GET", "/query/icon/*", test::Reply::ok(icon));
  // The peak from here on: making the picture is not the window's.
  std::ofstream("/proc/self/clear_refs") << "5";

  CoreHandle core;
  auto app = bench::start_core(core, read_app_start());

  ui::WidgetProbe probe;
  ui::ScopedProbe scoped_probe(probe);
  std::mutex seen_mutex;
  std::optional<ImVec2> column_at;
  bool last_seen = false, first_seen = false;
  const std::string last_name = fmt::format("Channel {}", channels - 1);

  Rss open{}, shown{}, scrolled{}, back{}, after_window{};
  double window_cpu = 0;
  double highest = 0;
  int notches = 0;
  bool stopped = false;
  std::thread driver;
  const ui::AppCreator creator = make_app_creator(core.shared, app);
  std::printf("%d channels, icons %s of %zu bytes; resident MB as measured:\n", channels, kind.c_str(), icon.size());
  auto print_rss = [](const char* when, const Rss& r) { std::printf("  %-22s %.0f\n", when, r.now); };
  auto ran = ui::run_native(window_options(1138), [&](ui::WindowContext& ctx) {
    driver = std::thread([&, link = ctx.link()] {
      const auto window_at = std::chrono::steady_clock::now();
      const double cpu_at = process_cpu_s();
      std::this_thread::sleep_for(1s);
      open = rss();
      print_rss("window open", open);
      (void)core.command_tx.send(cmd::Connect{tv.address()});
      std::this_thread::sleep_until(window_at + CPU_WINDOW);
      window_cpu = process_cpu_s() - cpu_at;
      after_window = rss();
      // A TV's icons stop at the connection's byte budget: not all may come.
      tv.wait_for("GET", "/query/icon/*", static_cast<std::size_t>(channels), 20s);
      std::this_thread::sleep_for(3s);  // the icons on screen decoded and shown
      shown = rss();
      print_rss("first icons shown", shown);
      highest = std::max(highest, shown.now);

      bench::WindowEvents window(x->display(), std::string(APP_ID));
      const std::optional<ImVec2> at = [&] {
        std::lock_guard lock(seen_mutex);
        return column_at;
      }();
      if (window.ok() && at) {
        const int cx = static_cast<int>(at->x), cy = static_cast<int>(at->y);
        window.point_at(cx, cy);
        auto scroll = [&](unsigned button, bool& seen) {
          for (int i = 0; i < 1000 && !stopped; ++i) {
            window.press_release(cx, cy, button);
            ++notches;
            std::this_thread::sleep_for(40ms);
            highest = std::max(highest, rss().now);
            if (highest > stop_mb) stopped = true;
            std::lock_guard lock(seen_mutex);
            if (seen) break;
          }
          // Until the decodes asked for have landed: no frames (each upload
          // draws one) and no growth for a few seconds.
          double last = rss().now;
          std::uint64_t frames = link->frames();
          for (int quiet = 0, waited = 0; quiet < 3 && waited < 300 && !stopped; ++waited) {
            std::this_thread::sleep_for(1s);
            const double now = rss().now;
            highest = std::max(highest, now);
            if (highest > stop_mb) stopped = true;
            quiet = now > last + 1 || link->frames() != frames ? 0 : quiet + 1;
            last = std::max(last, now);
            frames = link->frames();
          }
        };
        scroll(Button5, last_seen);
        if (const char* shot = std::getenv("ICON_GRID_SHOT")) x->screenshot(shot);
        scrolled = rss();
        print_rss("scrolled to the end", scrolled);
        {
          std::lock_guard lock(seen_mutex);
          first_seen = false;
        }
        scroll(Button4, first_seen);
        back = rss();
        print_rss("back at the top", back);
      }
      link->close();
    });
    ui::FrameCallback frame = creator(ctx);
    return ui::FrameCallback([&, frame](ui::WindowContext& c) {
      probe.begin_frame();
      frame(c);
      std::lock_guard lock(seen_mutex);
      if (auto found = probe.find("channels_column")) column_at = found->rect.center();
      if (probe.find(last_name)) last_seen = true;
      if (probe.find("Channel 0")) first_seen = true;
    });
  });
  if (driver.joinable()) driver.join();
  if (!ran) {
    std::fprintf(stderr, "window failed: %s\n", ran.error().c_str());
    return 1;
  }
  const auto info = ui::read_image_info(icon);
  std::printf("%d channels, icons %s: %d x %d of %zu bytes, %zu fetched\n", channels, kind.c_str(),
              info ? info->size.width : 0, info ? info->size.height : 0, icon.size(), tv.count("GET", "/query/icon/*"));
  std::printf("CPU in the %.0f s after the window shows: %.2f s; peak resident MB then %.0f\n",
              std::chrono::duration<double>(CPU_WINDOW).count(), window_cpu, after_window.peak);
  std::printf(
      "resident MB: window open %.0f; first icons shown %.0f; scrolled to the end %.0f; back at the top "
      "%.0f\n",
      open.now, shown.now, scrolled.now, back.now);
  std::printf("resident MB at its highest while scrolling: %.0f (peak of the process %.0f), %d wheel notches%s\n",
              highest, std::max(back.peak, scrolled.peak), notches,
              stopped ? fmt::format(", stopped past {:.0f} MB", stop_mb).c_str() : "");
  std::printf("grid reached its last channel: %s\n", last_seen ? "yes" : "no");

  const double tile = median_ms(7, [&] { (void)ui::decode_image(icon, {}, ui::ImageFit{110, 83}); });
  const double full = median_ms(3, [&] { (void)ui::decode_image(icon); });
  const auto decoded = ui::decode_image(icon, {}, ui::ImageFit{110, 83});
  std::printf("decode one icon, median CPU: to a 110 x 83 tile %.1f ms; at full size %.1f ms (%s)\n", tile, full,
              decoded ? "decoded" : decoded.error().c_str());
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
