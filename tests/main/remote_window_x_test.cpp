// The real program on a private X server, in a home network of the test's
// own (two network namespaces joined by a veth pair) where two fake TVs
// answer the search and serve real device replies. Clicks and keys come
// from xdotool; where to click is read from the same panels drawn on the
// headless harness at the window's size with the same fonts. Screenshots
// stay in the build tree as artefacts.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/connect.h"
#include "ecp/device_info.h"
#include "look/theme.h"
#include "main/app_update.h"
#include "main/shell_fixture.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"
#include "platform/ui/headless.h"
#include "settings/settings.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/screenshot_image.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

#include "main/x11_window.h"

extern char** environ;

namespace lorvey {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeTv;
using test::Reply;

const std::string WM_CLASS(APP_ID);
constexpr const char* ONN_FIXTURE = "home-assistant-core__rokutv-device-info.xml";
constexpr const char* STICK_FIXTURE = "rokuecp__device-info-3500x.xml";
constexpr const char* APPS_FIXTURE = "node-roku-client__apps.xml";
constexpr std::uint32_t VOLUME = 23;

fs::path artefact_dir() {
  const fs::path dir =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "artefacts" / "remote-window";
  fs::create_directories(dir);
  return dir;
}

std::string audio_reply() {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<audio-device><global><muted>false</muted>"
      "<volume>{}</volume></global></audio-device>",
      VOLUME);
}

// One run of the program; killed if the test ends before it does.
class Program : public test::ProgramRun {
 public:
  explicit Program(const fs::path& dir) : ProgramRun({LORVEY_PROGRAM}, {}, dir / "program.err") {}
};

using test::Image;

// Runs a helper program to its end, killed after 15 s (import waits for ever
// on a window that went away).
bool run_for(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.timeout = 15s;
  auto ran = spawn_program(argv, options);
  return ran.ok() && ran->exit_code == 0;
}

std::optional<Image> screenshot(Window window, const fs::path& file) {
  const fs::path part = file.string() + ".part.png";
  if (!run_for({"/usr/bin/import", "-window", std::to_string(window), part.string()})) return std::nullopt;
  return test::take_screenshot_file(part, file);
}

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return run_for(args);
}

// Moves the pointer to the status bar's empty end, so no hover text or
// hover fade shows in a screenshot, and lets the fades settle.
void park_pointer(Window w, ImVec2 size) {
  xdotool({"mousemove", "--window", std::to_string(w), std::to_string(static_cast<int>(size.x) - 40),
           std::to_string(std::min(67, static_cast<int>(size.y) - 4))});
  std::this_thread::sleep_for(500ms);
}

ImVec2 window_size(const std::string& display, Window w) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return ImVec2(0, 0);
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  XCloseDisplay(d);
  return ImVec2(static_cast<float>(a.width), static_cast<float>(a.height));
}

// Waits until the window has this inner size (the program resizes itself).
bool wait_size(const std::string& display, Window w, ImVec2 size, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const ImVec2 now = window_size(display, w);
    if (now.x == size.x && now.y == size.y) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Where the panels put their widgets for `app` in a window of `size`: the
// same drawing code on the headless harness with the system's fonts.
ui::WidgetProbe layout_of(test::Shell& twin, ImVec2 size, std::uint32_t theme) {
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{size, 1.0, true, false});
  const std::uint32_t saved = THEME_INDEX.load();
  THEME_INDEX = theme;
  apply_theme(h.context());
  h.move_mouse(ImVec2(-100, -100));
  h.set_ui([&] { app_update(twin.app, h.viewport()); });
  h.step(3);
  THEME_INDEX = saved;
  return h.probe();
}

// A home network: the computer (this thread, Xvfb, the bus, the program)
// in one namespace, the two TVs in the other.
class RemoteWindowX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/xdotool", X_OK) != 0 || ::access("/usr/bin/import", X_OK) != 0)
      LORVEY_SKIP() << "xdotool or ImageMagick's import is missing";
    if (!lan.ok()) LORVEY_SKIP() << lan.error;
    onn = lan.tvs.run([] { return std::make_unique<FakeTv>("10.1.0.2"); });
    stick = lan.tvs.run([] { return std::make_unique<FakeTv>("10.1.0.2"); });
    for (auto* tv : {onn.get(), stick.get()}) {
      tv->serve_fixture("GET", "/query/apps", APPS_FIXTURE);
      tv->serve_fixture("GET", "/query/active-app", "rokuecp__active-app-pluto.xml");
      tv->serve_fixture("GET", "/query/media-player", "rokuecp__media-player-pluto-live.xml");
      tv->on("GET", "/query/audio-device", Reply::ok(audio_reply()));
    }
    onn->serve_fixture("GET", "/query/device-info", ONN_FIXTURE);
    stick->serve_fixture("GET", "/query/device-info", STICK_FIXTURE);
    using Answer = test::SsdpResponder::Answer;
    // The stick answers later, so the list order is fixed.
    ssdp = std::make_unique<test::SsdpResponder>(
        lan.tvs, std::vector<Ipv4>{test::ipv4("10.1.0.2")},
        std::vector<Answer>{
            {test::ipv4("10.1.0.2"), test::SsdpResponder::answer_text("http://" + onn->address() + "/"), {}, 0ms},
            {test::ipv4("10.1.0.2"), test::SsdpResponder::answer_text("http://" + stick->address() + "/"), {},
             300ms}});
    ASSERT_TRUE(ssdp->ok());

    inside = std::make_unique<test::NetNs::Scope>(lan.host);
    x = test::XvfbServer::start(1280, 800);
    if (!x) LORVEY_SKIP() << "Xvfb is missing or did not start";
    bus = std::make_unique<test::PrivateBus>();
    bus_env = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address());
    fs::permissions(runtime.path(), fs::perms::owner_all);
    runtime_env = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    home = std::make_unique<test::ScopedHome>(dir);
  }

  // The twin's picture of the connected window.
  void connect_twin(ImVec2 /*size*/) {
    twin.app.tvs = {parse_device_info(onn->address(), test::read_fixture(ONN_FIXTURE)),
                    parse_device_info(stick->address(), test::read_fixture(STICK_FIXTURE))};
    twin.app.current_tv = twin.app.tvs[0];
    twin.app.channels = parse_apps(test::read_fixture(APPS_FIXTURE));
    twin.app.now_playing = NowPlaying{"74519", "Pluto TV - It's Free TV", 73313, 95000, 1};
    twin.shared().lock()->audio = AudioState{VOLUME, false};
    twin.connect_core(*twin.app.current_tv);
  }

  ImVec2 centre_of(const ui::WidgetProbe& probe, std::string_view name) {
    auto w = probe.find(name);
    EXPECT_TRUE(w.has_value()) << name;
    return w ? w->rect.center() : ImVec2(-1, -1);
  }

  // Moves there, then clicks; the time just before the click goes out.
  std::chrono::steady_clock::time_point click_at(Window w, ImVec2 p) {
    xdotool({"mousemove", "--window", std::to_string(w), std::to_string(static_cast<int>(p.x)),
             std::to_string(static_cast<int>(p.y))});
    std::this_thread::sleep_for(150ms);  // a frame for the hover
    const auto at = std::chrono::steady_clock::now();
    xdotool({"click", "1"});
    std::this_thread::sleep_for(100ms);
    return at;
  }

  // Keypress requests at the connected TV, in order.
  std::vector<std::string> keys_at(const FakeTv& tv) {
    std::vector<std::string> keys;
    for (const auto& r : tv.requests())
      if (r.method == "POST" && r.path.rfind("/keypress/", 0) == 0) keys.push_back(r.path.substr(10));
    return keys;
  }

  bool wait_keys(const FakeTv& tv, std::size_t n) {
    return tv.wait_until([n](const std::vector<test::Request>& log) {
      std::size_t k = 0;
      for (const auto& r : log) k += r.method == "POST" && r.path.rfind("/keypress/", 0) == 0;
      return k >= n;
    });
  }

  test::TestLan lan{{"10.1.0"}};
  std::unique_ptr<FakeTv> onn, stick;
  std::unique_ptr<test::SsdpResponder> ssdp;
  std::unique_ptr<test::NetNs::Scope> inside;
  std::unique_ptr<test::XvfbServer> x;
  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<test::ScopedEnv> bus_env;
  test::TempDir runtime;
  std::unique_ptr<test::ScopedEnv> runtime_env;
  test::TempDir dir;
  std::unique_ptr<test::ScopedHome> home;
  test::Shell twin;
};

struct ThemeRun {
  const char* theme;  // the "theme" setting
  std::uint32_t index;
  bool press_keys;
  friend void PrintTo(const ThemeRun& run, std::ostream* out) { *out << run.theme; }
};

class RemoteWindowThemes : public RemoteWindowX, public ::testing::WithParamInterface<ThemeRun> {};

TEST_P(RemoteWindowThemes, ConnectFromTheListUseTheRemoteAndLookAtEveryPage) {
  const ThemeRun run = GetParam();
  write_setting("updates", "off");
  write_setting("theme", run.theme);
  const fs::path shots = artefact_dir();
  auto shot_path = [&](const char* what) { return shots / fmt::format("{}-{}.png", what, run.theme); };

  Program program(dir.path());
  ASSERT_TRUE(program.started());
  test::X11Client xc(x->display());
  ASSERT_TRUE(xc.ok());
  const std::optional<Window> window = xc.wait_for(WM_CLASS, 30s);
  ASSERT_TRUE(window) << program.err();
  const std::string id = std::to_string(*window);

  // The search finds both TVs; the list shows them.
  ASSERT_TRUE(onn->wait_for("GET", "/query/device-info", 1, 20s)) << program.err();
  ASSERT_TRUE(stick->wait_for("GET", "/query/device-info", 1, 20s));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(386, 640)));
  park_pointer(*window, ImVec2(386, 640));
  auto list_shot = screenshot(*window, shot_path("connect"));
  ASSERT_TRUE(list_shot) << program.err();
  EXPECT_GT(list_shot->colours(), 16u);
  if (run.index < FIRST_ANIMATED_THEME) {
    // The panel's margin shows the theme's background (System: light, no
    // accent, as the private bus has no desktop portal).
    const Palette p = run.index == 0 ? system_palette_for(false, NO_ACCENT) : THEMES[run.index].palette;
    EXPECT_EQ(list_shot->at(4, 300), (std::array<int, 3>{p.background.r, p.background.g, p.background.b}));
  }

  twin.app.tvs = {parse_device_info(onn->address(), test::read_fixture(ONN_FIXTURE)),
                  parse_device_info(stick->address(), test::read_fixture(STICK_FIXTURE))};
  ui::WidgetProbe list = layout_of(twin, ImVec2(386, 640), run.index);
  ASSERT_EQ(list.count("tv"), 2);
  click_at(*window, centre_of(list, "tv"));
  ASSERT_TRUE(onn->wait_for("GET", "/query/apps", 1, 20s)) << program.err();
  ASSERT_TRUE(onn->wait_for("GET", "/query/media-player", 1, 20s));
  EXPECT_EQ(stick->count("GET", "/query/apps"), 0u);
  std::this_thread::sleep_for(700ms);

  connect_twin(ImVec2(386, 640));
  ui::WidgetProbe narrow = layout_of(twin, ImVec2(386, 640), run.index);
  if (run.press_keys) {
    // Keys by click: the request at the TV, and how long after the click.
    const std::vector<std::pair<const char*, const char*>> clicks = {
        {"Home", "Home"}, {"dpad Up", "Up"}, {"dpad Right", "Right"}, {"PlayPause", "Play"}, {"Mute", "VolumeMute"}};
    std::vector<double> latency_ms;
    std::vector<std::string> expected;
    for (const auto& [widget, key] : clicks) {
      SCOPED_TRACE(widget);
      const auto at = click_at(*window, centre_of(narrow, widget));
      expected.push_back(key);
      ASSERT_TRUE(wait_keys(*onn, expected.size())) << program.err();
      const auto requests = onn->requests();
      for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->path == std::string("/keypress/") + key) {
          latency_ms.push_back(std::chrono::duration<double, std::milli>(it->at - at).count());
          break;
        }
    }
    EXPECT_EQ(keys_at(*onn), expected);

    // Keys by keyboard shortcut.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "Up", "Left", "Return", "h", "m", "space", "comma", "period"}));
    for (const char* key : {"Up", "Left", "Select", "Home", "VolumeMute", "Play", "Rev", "Fwd"}) expected.push_back(key);
    EXPECT_TRUE(wait_keys(*onn, expected.size()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(keys_at(*onn), expected);

    std::sort(latency_ms.begin(), latency_ms.end());
    std::printf("click (xdotool started) to keypress at the fake TV: median %.1f ms, max %.1f ms\n",
                latency_ms[latency_ms.size() / 2], latency_ms.back());
  }

  park_pointer(*window, ImVec2(386, 640));
  auto narrow_shot = screenshot(*window, shot_path("remote-narrow"));
  ASSERT_TRUE(narrow_shot) << program.err();
  EXPECT_GT(narrow_shot->colours(), 16u);

  // Nothing moves (a still theme): the window draws nothing, so it costs
  // next to no CPU.
  if (run.index < FIRST_ANIMATED_THEME) {
    xdotool({"mousemove", "--window", id, "2", "630"});
    std::this_thread::sleep_for(1500ms);
    const long before = program.cpu_ticks();
    std::this_thread::sleep_for(3s);
    const long used = program.cpu_ticks() - before;
    std::printf("idle window: %ld CPU ticks (%ld per s) in 3 s\n", used, sysconf(_SC_CLK_TCK));
    EXPECT_LE(used, 15) << "the idle window keeps drawing";
  }

  // Open out to the wide layout: the now-playing bar heads the channels.
  click_at(*window, ImVec2(386 - 9, 320));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(1138, 640))) << program.err();
  EXPECT_EQ(read_setting("wide"), "on");
  park_pointer(*window, ImVec2(1138, 640));
  auto wide_shot = screenshot(*window, shot_path("remote-wide"));
  ASSERT_TRUE(wide_shot) << program.err();
  EXPECT_GT(wide_shot->colours(), 16u);

  // Mini and back.
  twin.app.wide = true;
  ui::WidgetProbe wide = layout_of(twin, ImVec2(1138, 640), run.index);
  click_at(*window, centre_of(wide, "Mini"));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(300, 92))) << program.err();
  xdotool({"mousemove", "--window", id, "150", "2"});
  std::this_thread::sleep_for(500ms);
  auto mini_shot = screenshot(*window, shot_path("mini"));
  ASSERT_TRUE(mini_shot) << program.err();
  EXPECT_GT(mini_shot->colours(), 8u);
  twin.app.mini = true;
  ui::WidgetProbe mini = layout_of(twin, ImVec2(300, 92), run.index);
  twin.app.mini = false;
  click_at(*window, centre_of(mini, "Full"));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(1138, 640))) << program.err();

  // The device menu, open, and closed again by its face.
  click_at(*window, centre_of(wide, "device_menu"));
  park_pointer(*window, ImVec2(1138, 640));
  auto menu_shot = screenshot(*window, shot_path("device-menu"));
  ASSERT_TRUE(menu_shot) << program.err();
  click_at(*window, centre_of(wide, "device_menu"));

  // The troubleshooting page, then the settings page (which closes it).
  click_at(*window, centre_of(wide, "?"));
  park_pointer(*window, ImVec2(1138, 640));
  auto help_shot = screenshot(*window, shot_path("help"));
  ASSERT_TRUE(help_shot) << program.err();
  EXPECT_GT(help_shot->colours(), 16u);
  click_at(*window, centre_of(wide, "Settings"));
  park_pointer(*window, ImVec2(1138, 640));
  auto settings_shot = screenshot(*window, shot_path("settings"));
  ASSERT_TRUE(settings_shot) << program.err();
  EXPECT_GT(settings_shot->colours(), 16u);
  if (run.index >= FIRST_ANIMATED_THEME) {
    auto later = screenshot(*window, shots / fmt::format("settings-{}-later.png", run.theme));
    ASSERT_TRUE(later);
    EXPECT_NE(later->rgb, settings_shot->rgb) << "the animated background stood still";
  }

  xc.close(*window);
  EXPECT_EQ(program.wait(15s), std::optional<int>(0)) << program.err();
}

INSTANTIATE_TEST_SUITE_P(Themes, RemoteWindowThemes,
                         ::testing::Values(ThemeRun{"System", 0, true}, ThemeRun{"Ocean", 2, false},
                                           ThemeRun{"Aurora", 7, false}),
                         [](const auto& info) { return std::string(info.param.theme); });

}  // namespace
}  // namespace lorvey
