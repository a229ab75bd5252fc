// CPU time of an open window that has nothing to do, under Xvfb + Mesa:
// idle (no events, no requests) and paced at 33 ms as an animated theme
// asks. Per-second samples of process CPU time; median and 99th percentile.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/ui/fonts.h"
#include "platform/ui/window.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using namespace lorvey::ui;

namespace {

// User plus kernel time of the whole process, all its threads together, so only differences
// between two readings mean something here.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Figures {
  double total_ms = 0;
  std::uint64_t frames = 0;
  std::vector<double> per_second;
};

// Needs at least one sample. The figures come by value, so sorting them leaves the caller's in
// time order.
void report(const char* name, Figures f, int seconds) {
  std::sort(f.per_second.begin(), f.per_second.end());
  auto at = [&](double q) {
    // With 10 samples, 0.5 picks index 5, the sixth smallest, and 0.99 gives 9.9, cut to index 9,
    // the largest.
    return f.per_second[std::min(f.per_second.size() - 1, static_cast<std::size_t>(q * f.per_second.size()))];
  };
  // Percent of one core: 250 ms over 10 s is 250 / 100 = 2.50 %. Several busy threads can take it
  // past 100.
  std::printf("%-28s cpu %8.1f ms over %d s (%.2f %%), frames %llu; per second: median %.2f ms, p99 %.2f ms\n", name,
              f.total_ms, seconds, f.total_ms / (seconds * 10.0), static_cast<unsigned long long>(f.frames), at(0.5),
              at(0.99));
}

Figures measure(bool paced, int seconds) {
  Figures f;
  std::thread driver;
  auto r = run_native(NativeOptions{.title = "idle bench", .inner_size = {386, 640}}, [&](WindowContext& ctx) {
    ctx.fonts().install(system_fonts(), ctx.content_scale());
    // The driver samples from its own thread while run_native holds this one; it fills `f` by
    // reference.
    driver = std::thread([&, link = ctx.link()] {
      std::this_thread::sleep_for(1s);  // first frames settle
      const std::uint64_t frames0 = link->frames();
      const double start = cpu_ms();
      double last = start;
      for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(1s);
        double now = cpu_ms();
        // Each sample starts where the last ended, so the samples add up to total_ms.
        f.per_second.push_back(now - last);
        last = now;
      }
      f.total_ms = last - start;
      f.frames = link->frames() - frames0;
      link->close();
    });
    return FrameCallback([paced](WindowContext& ctx) {
      ImGui::Begin("Remote");
      ImGui::TextUnformatted("Living room · Roku");
      ImGui::Button("Connect");
      ImGui::End();
      // Each frame asks for the next one, which keeps the paced window drawing without input.
      if (paced) ctx.link()->request_repaint_after(33ms);
    });
  });
  // `f` is complete only once the driver has ended.
  driver.join();
  if (!r) std::fprintf(stderr, "window failed: %s\n", r.error().c_str());
  return f;
}

}  // namespace

int main() {
  auto* x = lorvey::test::XvfbServer::shared();
  if (!x) {
    std::fprintf(stderr, "Xvfb is not installed\n");
    return 1;
  }
  constexpr int kSeconds = 10;
  // One window after the other: cpu_ms counts the whole process, so overlapping runs would mix
  // their times.
  report("idle window", measure(false, kSeconds), kSeconds);
  report("paced 33 ms (animated)", measure(true, kSeconds), kSeconds);
  return 0;
}
