// The last volume asked for wins: the real program in a network namespace
// of the bench's own, on a private X server and session bus, connected to a
// stand-in TV whose volume follows the volume keys it is sent. Volume
// levels come over MPRIS as a desktop's media widget writes them, and from
// the window's slider dragged with xdotool. For each: how long after the
// last level the TV is at it and stays, and the key presses it took.
//
//   volume_bench PROGRAM [key ms] [slider x y]
//   volume_bench PROGRAM key-ms shot FILE.png   (the window, to find the slider)
//
// "key ms": how long each key's answer takes at the TV (0 unless given; a
// real TV takes tens of milliseconds). "slider x y": where the window's
// volume slider is, for the drag; without it there is none.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus/single_instance.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "support/netns.h"
#include "support/private_desktop.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/volume_tv.h"

// Xlib last: its macros clash with the headers above.
#include "main/x11_window.h"

namespace lorvey::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* PLAYER = "org.mpris.MediaPlayer2.lorvey_remote";
constexpr std::uint32_t START = 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Mpris {
 public:
  explicit Mpris(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(error ? error->message : "no bus");
  }
  ~Mpris() { g_object_unref(bus_); }

  // Sent without waiting for the answer, as fast as a widget sends them.
  void write(double volume) {
    g_dbus_connection_call(
        bus_, PLAYER, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", "Volume", g_variant_new_double(volume)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  void flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }

  std::optional<double> volume() {
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, PLAYER, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "Volume"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    const double v = g_variant_get_double(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    return v;
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

// Waits until the TV's volume has not changed for `quiet`, at most `cap`;
// the time of its last change and the volume then.
std::pair<Clock::time_point, std::uint32_t> settled(const test::VolumeTv& tv, Clock::time_point from,
                                                    Clock::duration quiet, Clock::duration cap) {
  std::uint32_t last = tv.volume();
  std::size_t presses = tv.presses();
  Clock::time_point changed = from;
  const Clock::time_point end = from + cap;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(2ms);
    const std::uint32_t now = tv.volume();
    const std::size_t pressed = tv.presses();
    if (now != last || pressed != presses) {
      last = now;
      presses = pressed;
      changed = Clock::now();
    } else if (Clock::now() - changed >= quiet) {
      break;
    }
  }
  return {changed, last};
}

struct Run {
  test::VolumeTv& tv;
  Mpris& mpris;

  // Back at the starting volume, with nothing moving, and the program's
  // poll has read it.
  void reset() {
    settled(tv, Clock::now(), 2s, 300s);
    tv.set_volume(START);
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end && mpris.volume() != START / 100.0) std::this_thread::sleep_for(50ms);
  }

  // `wanted`: the last level asked for; none for the slider's, which the
  // bench does not read.
  void report(const char* what, std::optional<std::uint32_t> wanted, Clock::time_point last, std::size_t presses0) {
    const auto [changed, volume] = settled(tv, last, 5s, 300s);
    const double after = std::max(0.0, seconds(changed - last));
    const std::string asked = wanted ? std::to_string(*wanted) : "the released level";
    std::printf("%-40s TV at %3u (asked: %s) %7.2f s after the last level, %6zu key presses\n", what, volume,
                asked.c_str(), after, tv.presses() - presses0);
  }

  // Levels written at the given moments after the first.
  void writes(const char* what, const std::vector<std::pair<double, Clock::duration>>& levels) {
    reset();
    const std::size_t presses0 = tv.presses();
    const Clock::time_point start = Clock::now();
    for (const auto& [level, at] : levels) {
      std::this_thread::sleep_until(start + at);
      mpris.write(level);
    }
    mpris.flush();
    report(what, static_cast<std::uint32_t>(levels.back().first * 100 + 0.5), Clock::now(), presses0);
  }
};

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto ran = spawn_program(args, SpawnOptions{});
  return ran.ok() && ran->exit_code == 0;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: volume_bench PROGRAM [key ms] [slider x y]\n");
    return 2;
  }
  const std::string program = argv[1];
  const auto key_time = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 0);
  test::NetNs ns;
  if (!ns.ok()) throw std::runtime_error(ns.error());
  auto inside = ns.enter();
  test::VolumeTv tv(START, key_time);
  tv.tv.serve_fixture("GET", "/query/device-info", "home-assistant-core__rokutv-device-info.xml");
  tv.tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  tv.tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  test::TempDir dir;
  test::PrivateDesktop desktop(dir);
  if (!desktop.ok()) throw std::runtime_error(desktop.why());
  if (!write_setting("host", tv.address()).ok()) throw std::runtime_error("cannot write the settings");
  test::ProgramRun prog({program}, dir / "out.txt", dir / "err.txt");
  Mpris mpris(desktop.bus_address());
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end && mpris.volume() != START / 100.0) std::this_thread::sleep_for(100ms);
  if (mpris.volume() != START / 100.0) throw std::runtime_error("the program's MPRIS volume never read the TV's");
  std::printf("stand-in TV: keys answered in %lld ms\n", static_cast<long long>(key_time.count()));

  if (argc > 3 && std::string(argv[3]) == "shot") {
    // Where the slider is: a screenshot of the window, to look at.
    test::X11Client xc(desktop.x().display());
    const auto window = xc.wait_for(std::string(APP_ID), 10s);
    std::this_thread::sleep_for(3s);
    if (!window) throw std::runtime_error("no window");
    auto ran = spawn_program({"/usr/bin/import", "-window", std::to_string(*window), argv[4]}, SpawnOptions{});
    return ran.ok() && ran->exit_code == 0 ? 0 : 1;
  }
  Run r{tv, mpris};
  // As soon as the volume is known, while the start-up search for TVs is on.
  const std::size_t first_presses = tv.presses();
  mpris.write(0.30);
  mpris.flush();
  r.report("one write 0.30 at start-up", 30, Clock::now(), first_presses);
  r.writes("one write 0.30", {{0.30, 0ms}});
  // A scroll up and back: 0.20, 0.25 ... 1.0 ... 0.20 in 0.7 s, then 0.5.
  std::vector<std::pair<double, Clock::duration>> sweep;
  for (int i = 0; i <= 32; ++i) {
    const int step = i <= 16 ? i : 32 - i;
    sweep.emplace_back(0.20 + 0.05 * step, std::chrono::microseconds(700000 * i / 32));
  }
  sweep.emplace_back(0.5, 750ms);
  r.writes("scroll sweep 0.20-1.0-0.20, then 0.5", sweep);
  std::vector<std::pair<double, Clock::duration>> alternating;
  for (int i = 0; i < 200; ++i) alternating.emplace_back(i % 2 ? 1.0 : 0.0, std::chrono::microseconds(500 * i));
  alternating.emplace_back(0.5, 110ms);
  r.writes("200 writes 0.0/1.0 in 0.1 s, then 0.5", alternating);

  if (argc > 4) {
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    r.reset();
    test::X11Client xc(desktop.x().display());
    const auto window = xc.wait_for(std::string(APP_ID), 10s);
    if (!window) throw std::runtime_error("no window");
    const std::string w = std::to_string(*window);
    const std::size_t presses0 = tv.presses();
    xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y)});
    xdotool({"mousedown", "1"});
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < 1s; ++i) {
      const int dx = (i % 20 < 10 ? i % 10 : 10 - i % 10) * 12 - 60;
      xdotool({"mousemove", "--window", w, std::to_string(x + dx), std::to_string(y)});
    }
    xdotool({"mousemove", "--window", w, std::to_string(x + 40), std::to_string(y)});
    xdotool({"mouseup", "1"});
    r.report("slider dragged to and fro for 1 s", std::nullopt, Clock::now(), presses0);
  }
  return 0;
}

}  // namespace
}  // namespace lorvey::bench

int main(int argc, char** argv) {
  try {
    return lorvey::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "volume_bench: %s\n", e.what());
    return 1;
  }
}
