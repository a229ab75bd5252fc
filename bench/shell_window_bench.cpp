// The real program under a private X server (software GL), inside a network
// namespace of its own with a private session bus and a temporary home:
//  - start, beside a bare Dear ImGui window (bare_imgui_window) started the
//    same way, the two taking turns: from spawning each to its window
//    mapped and to the first pixel that is not the black of an undrawn GL
//    surface, the main thread's CPU time until then, and the resident memory
//    once settled (the program connected to a fake TV of 40 channels, its
//    icons fetched);
//  - CPU time of the open window over 10 s while connected to a fake TV
//    whose state does not change (no events: the window draws nothing),
//    then over 10 s while playback moves on by a second at every poll (the
//    status poller's once-a-second events should cost a frame each).
//
//   shell_window_bench [start [program]]   ("start": the first part only,
//                                          of another build of the program)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/x11_window.h"
#include "settings/settings.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "support/xvfb.h"

extern char** environ;

using namespace std::chrono_literals;
using namespace lorvey;

namespace {

using steady = std::chrono::steady_clock;

pid_t start_program(const std::string& path = LORVEY_PROGRAM_PATH) {
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop_program(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// User and system CPU time of a process, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// CPU time on the scheduler's clock (nanosecond resolution): the main
// thread (the window) and all threads together, in milliseconds.
struct CpuSplit {
  double main_ms = 0;
  double all_ms = 0;
};
CpuSplit cpu_split(pid_t pid) {
  CpuSplit out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(entry.path() / "schedstat");
    unsigned long long ns = 0;
    in >> ns;
    out.all_ms += ns / 1e6;
    if (entry.path().filename() == std::to_string(pid)) out.main_ms = ns / 1e6;
  }
  return out;
}

double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Start {
  double mapped_ms = 0;
  double frame_ms = 0;
  double main_cpu_ms = 0;
  double rss_mb = 0;
};

// Spawns `path`, waits for its window (by WM_CLASS) to be mapped and drawn,
// lets it settle and reads its memory; then ends it.
template <class Settle>
std::optional<Start> start_once(test::X11Client& client, const std::string& path, const std::string& wm_class,
                                Settle settle) {
  const auto t0 = steady::now();
  const pid_t pid = start_program(path);
  if (pid < 0) return std::nullopt;
  std::optional<Start> out;
  Start s;
  bool mapped = false;
  while (!out && steady::now() - t0 < 20s) {
    if (auto w = client.find(wm_class); w && client.viewable(*w)) {
      const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
      if (!mapped) s.mapped_ms = ms;
      mapped = true;
      auto p = client.pixel(*w, 40, 40);
      if (p && *p != 0) {
        s.frame_ms = ms;
        s.main_cpu_ms = cpu_split(pid).main_ms;
        out = s;
      }
    }
    if (!out) std::this_thread::sleep_for(1ms);
  }
  if (out) {
    settle();
    out->rss_mb = rss_mb(pid);
  }
  stop_program(pid);
  return out;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_only = argc > 1 && std::string(argv[1]) == "start";
  test::NetNs ns;
  if (!ns.ok()) {
    std::printf("skipped: %s\n", ns.error().c_str());
    return 0;
  }
  auto inside = ns.enter();
  auto x = test::XvfbServer::start(1280, 800);
  if (!x) {
    std::printf("skipped: no Xvfb\n");
    return 0;
  }
  test::PrivateBus bus;
  test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  test::TempDir dir;
  test::ScopedHome home(dir);
  (void)write_setting("updates", "off");
  test::X11Client client(x->display());
  const std::string wm_class = "io.github.mervale.LorveyRemote";

  // A TV of 40 channels with icons of a common size, as the start and the
  // memory are measured against.
  test::FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  std::string apps = "<apps>";
  for (int i = 0; i < 40; ++i)
    apps += "<app id=\"" + std::to_string(1000 + i) + "\">Channel " + std::to_string(i) + "</app>";
  apps += "</apps>";
  tv.on("GET", "/query/apps", test::Reply::ok(apps));
  tv.serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
  tv.serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
  tv.on("GET", "/query/audio-device",
        test::Reply::ok("<audio-device><global><muted>false</muted><volume>12</volume></global></audio-device>"));
  tv.on("GET", "/query/icon/*", test::Reply::ok(test::jpeg_image(290, 218)));
  (void)write_setting("host", tv.address());

  const std::string ours = argc > 2 ? argv[2] : LORVEY_PROGRAM_PATH;
  // Connected, its icons in and drawn; the bare window is given the same time.
  auto ours_settled = [&] {
    const std::size_t icons = tv.count("GET", "/query/icon/*");
    const auto t0 = steady::now();
    while (tv.count("GET", "/query/icon/*") < icons + 40 && steady::now() - t0 < 10s) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);
  };
  auto bare_settled = [] { std::this_thread::sleep_for(2s); };
  // Turn about, so both see the same load of a busy machine. Each run is
  // printed as it ends, the medians once all have.
  std::vector<Start> ours_runs, bare_runs;
  constexpr int WARM = 2, RUNS = 15;
  auto print_run = [](int run, const char* who, const std::optional<Start>& s) {
    if (!s) {
      std::printf("  run %2d %-4s no window\n", run, who);
      return;
    }
    std::printf("  run %2d %-4s mapped %7.1f ms, first frame %7.1f ms, main-thread CPU %7.1f ms, %5.1f MB\n", run,
                who, s->mapped_ms, s->frame_ms, s->main_cpu_ms, s->rss_mb);
  };
  std::printf("start, %d runs of each taking turns, after %d to warm the caches\n", RUNS, WARM);
  for (int run = 0; run < WARM + RUNS; ++run) {
    auto a = run % 2 ? start_once(client, BARE_WINDOW_PATH, "bare-imgui-window", bare_settled)
                     : start_once(client, ours, wm_class, ours_settled);
    std::this_thread::sleep_for(200ms);
    auto b = run % 2 ? start_once(client, ours, wm_class, ours_settled)
                     : start_once(client, BARE_WINDOW_PATH, "bare-imgui-window", bare_settled);
    std::this_thread::sleep_for(200ms);
    if (run % 2) std::swap(a, b);
    if (run < WARM) continue;  // the first runs warm the caches
    print_run(run - WARM + 1, "ours", a);
    print_run(run - WARM + 1, "bare", b);
    if (a) ours_runs.push_back(*a);
    if (b) bare_runs.push_back(*b);
  }
  if (ours_runs.empty() || bare_runs.empty()) {
    std::printf("a window never showed (ours %zu runs, bare %zu runs)\n", ours_runs.size(), bare_runs.size());
    return 1;
  }
  auto median = [](const std::vector<Start>& runs, double Start::*field) {
    std::vector<double> v;
    for (const Start& s : runs) v.push_back(s.*field);
    return percentile(v, 0.5);
  };
  std::printf("start, medians of %zu and %zu runs taking turns        ours       bare\n", ours_runs.size(),
              bare_runs.size());
  auto row = [&](const char* what, double Start::*field, const char* unit) {
    const double o = median(ours_runs, field), b = median(bare_runs, field);
    std::printf("  %-44s %7.1f %s %7.1f %s   %.2fx  %+.1f %s\n", what, o, unit, b, unit, o / b, o - b, unit);
  };
  row("exec -> window mapped", &Start::mapped_ms, "ms");
  row("exec -> first drawn frame", &Start::frame_ms, "ms");
  row("main-thread CPU until the first frame", &Start::main_cpu_ms, "ms");
  row("resident memory, settled (ours: 40 channels)", &Start::rss_mb, "MB");
  if (start_only) return 0;

  const std::size_t listed = tv.count("GET", "/query/apps");
  pid_t pid = start_program();
  if (!tv.wait_for("GET", "/query/apps", listed + 1, 20s)) {
    std::printf("the program never connected\n");
    stop_program(pid);
    return 1;
  }
  std::this_thread::sleep_for(3s);  // icons fetched, first frames settled

  // Ten seconds of CPU time, per second and split by thread.
  auto measure = [&](const char* what) {
    const std::size_t polls0 = tv.count("GET", "/query/active-app");
    std::vector<double> per_second;
    const CpuSplit split0 = cpu_split(pid);
    const double start = cpu_ms(pid);
    double last = start;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(1s);
      const double now = cpu_ms(pid);
      per_second.push_back(now - last);
      last = now;
    }
    const std::size_t polls = tv.count("GET", "/query/active-app") - polls0;
    const CpuSplit split1 = cpu_split(pid);
    std::printf("%s, 10 s, scheduler clock: main (window) thread %.1f ms, all threads %.1f ms\n", what,
                split1.main_ms - split0.main_ms, split1.all_ms - split0.all_ms);
    std::printf(
        "%s, 10 s: cpu %.0f ms (%.2f %% of one core), %zu polls of the TV; "
        "per second: median %.0f ms, p99 %.0f ms (clock tick %ld Hz)\n",
        what, last - start, (last - start) / 100.0, polls, percentile(per_second, 0.5), percentile(per_second, 0.99),
        sysconf(_SC_CLK_TCK));
  };
  measure("idle window (TV unchanged)");

  // Playback moves on by a second at every poll, so every poll is an event.
  std::vector<test::Reply> positions;
  for (int i = 0; i < 120; ++i)
    positions.push_back(test::Reply::ok("<player error=\"false\" state=\"play\"><position>" +
                                        std::to_string(10000 + i * 1000) +
                                        " ms</position><duration>95000 ms</duration></player>"));
  tv.on("GET", "/query/media-player", positions);
  std::this_thread::sleep_for(2s);
  measure("connected window (playing)");
  stop_program(pid);
  return 0;
}
