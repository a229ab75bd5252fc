// CPU cost of an open window of the look on Xvfb with Mesa's software GL:
// an animated theme (frames paced at 33 ms) and a plain one (no frames once
// settled). Prints frames, frame-interval median and 99th percentile, and
// the CPU time of the window's process and of the X server.
//   look_window_bench [seconds] [theme index ...]   (default 10 s, themes 7 2)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "look/look_gallery.h"
#include "platform/ui/headless.h"

namespace {

using clock_type = std::chrono::steady_clock;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  // If the process is gone the file can't be read, the text stays empty and the result is 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in brackets and may itself hold spaces or brackets, so fields can only
  // be counted from the last closing one.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // Skipping the bracket and the space puts the stream at field 3, the state, so i matches the
  // field numbers of /proc stat, where 14 is utime and 15 is stime.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  // Both are in clock ticks: at 100 a second, 250 ticks are 2.5 s, and nothing finer than 10 ms
  // shows.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
  // A still window may draw fewer than two frames and so have no intervals; it is reported as 0.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

// The frame without GL: building the gallery's draw lists in the harness.
void headless_cost(std::uint32_t theme) {
  // A global, set before the theme is applied and the gallery drawn, and put back to 0 at the end.
  lorvey::THEME_INDEX = theme;
  lorvey::ui::HeadlessHarness::Options options;
  options.display = ImVec2(lorvey::test::GALLERY_WIDTH, lorvey::test::GALLERY_HEIGHT);
  options.system_fonts = true;
  lorvey::ui::HeadlessHarness h(options);
  lorvey::apply_theme(h.context());
  h.set_ui([] { lorvey::test::draw_gallery(); });
  std::vector<double> us;
  int vertices = 0;
  // 600 steps of 33 ms move an animated theme through 19.8 s of harness time without waiting for
  // it.
  for (int i = 0; i < 600; ++i) {
    h.advance(0.033);
    const auto t0 = clock_type::now();
    h.step();
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    vertices = h.draw_data()->TotalVtxCount;
  }
  std::printf("%-9s headless frame (no GL): median %.0f us p99 %.0f us, %d vertices\n", lorvey::THEMES[theme].name,
              percentile(us, 0.5), percentile(us, 0.99), vertices);
  lorvey::THEME_INDEX = 0;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<std::uint32_t> themes;
  for (int i = 2; i < argc; ++i) themes.push_back(static_cast<std::uint32_t>(std::atoi(argv[i])));
  if (themes.empty()) themes = {7, 2};
  // Written this way round so that NaN, which atof can return, is refused as well.
  if (!(seconds > 0)) return 2;

  for (std::uint32_t theme : themes) {
    // Also catches negative arguments: -1 became 4294967295 in the conversion to unsigned.
    if (theme >= lorvey::THEME_COUNT) return 2;
    headless_cost(theme);
  }
  const auto x = lorvey::test::start_gallery_x();
  if (!x) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  for (std::uint32_t theme : themes) {
    if (theme >= lorvey::THEME_COUNT) return 2;
    auto g = lorvey::test::start_gallery(theme, x->display());
    if (auto problem = lorvey::test::wait_ready(g, std::chrono::seconds(30))) {
      std::fprintf(stderr, "window failed: %s\n", problem->c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settle
    // Drops the frames reported while the window was starting, so that they don't count in the
    // measured span.
    lorvey::test::drain_frames(g);

    // CPU times are totals since each process began, so only the difference to these values
    // belongs to the measured span.
    const double cpu0 = cpu_seconds(g.pid), xcpu0 = cpu_seconds(x->pid());
    const auto start = clock_type::now();
    const auto end = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    std::vector<clock_type::time_point> frames;
    while (clock_type::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      pollfd p{g.fd, POLLIN, 0};
      // The wait is at least 1 ms: less than a millisecond left would round to 0 and spin, and a
      // negative timeout would make poll wait forever. A timeout or an interrupted call goes back
      // to the loop's time check.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(g.fd, buf, sizeof buf);
      if (n <= 0) break;
      // Each byte on the pipe counts as one frame, stamped when it is read, so frames that arrive
      // in one read get almost the same time.
      for (ssize_t i = 0; i < n; ++i) frames.push_back(clock_type::now());
    }
    const double cpu = cpu_seconds(g.pid) - cpu0, xcpu = cpu_seconds(x->pid()) - xcpu0;
    std::vector<double> gaps;
    // Starts at the second frame, so n frames give n - 1 gaps, and none or one gives an empty
    // list.
    for (std::size_t i = 1; i < frames.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(frames[i] - frames[i - 1]).count());
    // The CPU percentages are shares of one core: 0.5 s over 10 s is 5 %, and a process with
    // several busy threads can pass 100 %.
    std::printf(
        "%-9s %5.1f s: %4zu frames (%.1f/s), interval median %.1f ms p99 %.1f ms; "
        "CPU window %.3f s (%.1f %%), X server %.3f s (%.1f %%)\n",
        lorvey::THEMES[theme].name, seconds, frames.size(), static_cast<double>(frames.size()) / seconds,
        percentile(gaps, 0.5), percentile(gaps, 0.99), cpu, 100 * cpu / seconds, xcpu, 100 * xcpu / seconds);
    // Stopped before the next theme starts, so the X server's figure covers one gallery window at
    // a time.
    lorvey::test::stop_gallery(g);
  }
  return 0;
}
