// The last volume asked for wins: the real program in a network namespace
// of the bench's own, on a private X server and session bus with a
// stand-in panel for its tray, connected to a stand-in TV whose volume
// follows the volume keys it is sent. Volume levels come over MPRIS as a
// desktop's media widget writes them, and from the window's slider clicked
// and dragged with xdotool; volume keys from the tray menu and the window's
// "+" key. For each: how long after the last level the TV is at it and
// stays, and the key presses it took.
//
//   volume_bench PROGRAM [KEY-MS [LEFT RIGHT Y]]
//   volume_bench PROGRAM KEY-MS shot FILE.png   (the window, to find the slider)
//
// KEY-MS: how long each key's answer takes at the TV (0 unless given; a
// real TV takes tens of milliseconds). LEFT RIGHT Y: where the window's
// volume slider's rail starts and ends, and its height, for the clicks and
// the drag; without them there are none.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus/single_instance.h"
#include "platform/spawn.h"
#include "platform/bus/status_notifier.h"
#include "settings/settings.h"
#include "support/fake_sni_watcher.h"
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

// The desktop's side of the program's MPRIS player and tray menu.
class Bus {
 public:
  Bus(const std::string& address, std::string tray_item) : tray_item_(std::move(tray_item)) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(error ? error->message : "no bus");
  }
  ~Bus() { g_object_unref(bus_); }

  // Sent without waiting for the answer, as fast as a widget sends them.
  void write(double volume) {
    g_dbus_connection_call(
        bus_, PLAYER, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", "Volume", g_variant_new_double(volume)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  void flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }

  // A click on the tray menu's row `label`, sent without waiting for its
  // answer. The menu is read first: its ids change whenever it is rebuilt.
  void click(const std::string& label) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, tray_item_.c_str(), SNI_MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (!reply) throw std::runtime_error("no tray menu");
    gchar* text = g_variant_print(reply, FALSE);
    const std::string layout(text);
    g_free(text);
    g_variant_unref(reply);
    // A row prints as "(id, {... 'label': <'text'> ...}, [...])".
    const std::regex row("\\((\\d+), \\{[^{}]*'label': <'" + label + "'>");
    std::smatch found;
    if (!std::regex_search(layout, found, row)) throw std::runtime_error("no row " + label + " in " + layout);
    g_dbus_connection_call(bus_, tray_item_.c_str(), SNI_MENU_PATH, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", std::stoi(found[1].str()), "clicked", g_variant_new_int32(0), 0u),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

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
  std::string tray_item_;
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

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  auto ran = spawn_program(args, SpawnOptions{});
  return ran.ok() && ran->exit_code == 0;
}

// What a user does, at a moment after the first act of a case.
struct Act {
  Clock::duration at;
  std::function<void()> act;
  bool level = true;  // asks for a level or a key: the case is timed from the last one
};

struct Run {
  test::VolumeTv& tv;
  Bus& bus;

  // Back at the starting volume, with nothing moving, and the program's
  // poll has read it.
  void reset() {
    settled(tv, Clock::now(), 2s, 300s);
    tv.set_volume(START);
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end && bus.volume() != START / 100.0) std::this_thread::sleep_for(50ms);
  }

  // `wanted`: where the TV should end; none for the drag's, which the
  // bench does not read.
  void report(const char* what, std::optional<std::uint32_t> wanted, Clock::time_point last, std::size_t presses0) {
    const auto [changed, volume] = settled(tv, last, 5s, 300s);
    const double after = std::max(0.0, seconds(changed - last));
    const std::string asked = wanted ? std::to_string(*wanted) : "the released level";
    std::printf("%-50s TV at %3u (asked: %s) %7.3f s after the last act, %6zu key presses\n", what, volume,
                asked.c_str(), after, tv.presses() - presses0);
    std::fflush(stdout);
  }

  void acts(const char* what, const std::vector<Act>& acts, std::optional<std::uint32_t> wanted) {
    reset();
    const std::size_t presses0 = tv.presses();
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (const Act& a : acts) {
      std::this_thread::sleep_until(start + a.at);
      a.act();
      if (a.level) last = Clock::now();
    }
    bus.flush();
    report(what, wanted, last, presses0);
  }

  Act write(double level, Clock::duration at) {
    return {at, [this, level] { bus.write(level); }};
  }
  Act volume_up(Clock::duration at) {
    return {at, [this] { bus.click("Volume Up"); }};
  }
};

// The window's volume slider, its rail from `left` to `right` at `y`.
struct Slider {
  std::string window;
  int left, right, y;

  int x_at(std::uint32_t level) const { return left + (right - left) * static_cast<int>(level) / 100; }
  void move(int x) const { xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}); }
  Act click(std::uint32_t level, Clock::duration at) const {
    return {at, [this, level] {
              move(x_at(level));
              std::this_thread::sleep_for(20ms);  // a frame for the pointer, as a hand takes
              xdotool({"click", "1"});
            }};
  }
};

Act key(const char* name, Clock::duration at) {
  return {at, [name] { xdotool({"key", name}); }};
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: volume_bench PROGRAM [KEY-MS [LEFT RIGHT Y]]\n");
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
  test::FakeSniWatcher panel(desktop.bus_address());
  test::ProgramRun prog({program}, dir / "out.txt", dir / "err.txt");
  const auto item = panel.next_registered(30s);
  if (!item) throw std::runtime_error("the program's tray item did not come");
  Bus bus(desktop.bus_address(), *item);
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end && bus.volume() != START / 100.0) std::this_thread::sleep_for(100ms);
  if (bus.volume() != START / 100.0) throw std::runtime_error("the program's MPRIS volume never read the TV's");
  std::printf("stand-in TV: keys answered in %lld ms\n", static_cast<long long>(key_time.count()));

  test::X11Client xc(desktop.x().display());
  const auto window = xc.wait_for(std::string(APP_ID), 10s);
  if (!window) throw std::runtime_error("no window");
  if (argc > 3 && std::string(argv[3]) == "shot") {
    // Where the slider is: a screenshot of the window, to look at.
    std::this_thread::sleep_for(3s);
    auto ran = spawn_program({"/usr/bin/import", "-window", std::to_string(*window), argv[4]}, SpawnOptions{});
    return ran.ok() && ran->exit_code == 0 ? 0 : 1;
  }
  Run r{tv, bus};
  // As soon as the volume is known, while the start-up search for TVs is on.
  const std::size_t first_presses = tv.presses();
  bus.write(0.30);
  bus.flush();
  r.report("one write 0.30 at start-up", 30, Clock::now(), first_presses);
  r.acts("one write 0.30", {r.write(0.30, 0ms)}, 30);
  r.acts("one Volume Up from the tray", {r.volume_up(0ms)}, START + 1);
  // A scroll up and back: 0.20, 0.25 ... 1.0 ... 0.20 in 0.7 s, then 0.5.
  std::vector<Act> sweep;
  for (int i = 0; i <= 32; ++i) {
    const int step = i <= 16 ? i : 32 - i;
    sweep.push_back(r.write(0.20 + 0.05 * step, std::chrono::microseconds(700000 * i / 32)));
  }
  sweep.push_back(r.write(0.5, 750ms));
  r.acts("scroll sweep 0.20-1.0-0.20, then 0.5", sweep, 50);
  std::vector<Act> alternating;
  for (int i = 0; i < 200; ++i) alternating.push_back(r.write(i % 2 ? 1.0 : 0.0, std::chrono::microseconds(500 * i)));
  alternating.push_back(r.write(0.5, 110ms));
  r.acts("200 writes 0.0/1.0 in 0.1 s, then 0.5", alternating, 50);
  // A scroll over the desktop's volume with the tray's Volume Up clicked
  // between: each round a write and a click, 0.05 s apart.
  std::vector<Act> mixed;
  for (int i = 0; i < 50; ++i) {
    mixed.push_back(r.write(i % 2 ? 1.0 : 0.0, 50ms * i));
    mixed.push_back(r.volume_up(50ms * i));
  }
  mixed.push_back(r.write(0.5, 2500ms));
  r.acts("50 rounds of a write 0.0/1.0 and Volume Up, then 0.5", mixed, 50);
  mixed.push_back(r.volume_up(2500ms));
  r.acts("the same, then Volume Up", mixed, 51);

  if (argc > 5) {
    const Slider slider{std::to_string(*window), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    xdotool({"windowfocus", "--sync", slider.window});
    // Clicked at 0 and at 100 in turn, 20 times in 4.6 s, then at 50; and
    // the same with "+" typed between the clicks.
    std::vector<Act> clicks, with_keys;
    for (int i = 0; i < 20; ++i) {
      clicks.push_back(slider.click(i % 2 ? 100 : 0, 230ms * i));
      with_keys.push_back(clicks.back());
      with_keys.push_back(key("KP_Add", 230ms * i + 115ms));
    }
    clicks.push_back(slider.click(50, 4600ms));
    with_keys.push_back(clicks.back());
    r.acts("the slider at 0/100, then at 50", clicks, 50);
    r.acts("the slider at 0/100 with + between, then at 50", with_keys, 50);

    // Dragged to and fro about the level 20 for a second, then released.
    const int x = slider.x_at(START);
    const Act drag{0ms, [&] {
                     slider.move(x);
                     xdotool({"mousedown", "1"});
                     const auto start = Clock::now();
                     for (int i = 0; Clock::now() - start < 1s; ++i)
                       slider.move(x + (i % 20 < 10 ? i % 10 : 10 - i % 10) * 12 - 60);
                     slider.move(x + 40);
                     xdotool({"mouseup", "1"});
                   }};
    r.acts("slider dragged to and fro for 1 s", {drag}, std::nullopt);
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
