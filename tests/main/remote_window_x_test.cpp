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
#include <tuple>
#include <vector>

#include "ecp/device_info.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "main/app_update.h"
#include "main/connect_screen.h"
#include "main/routines_section.h"
#include "main/shell_fixture.h"
#include "main/tools_panel.h"
#include "main/window_shell.h"
#include "platform/bus/single_instance.h"
#include "platform/spawn.h"
#include "platform/ui/headless.h"
#include "settings/routines.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"
#include "support/fake_tv.h"
#include "support/frame_watch.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/screenshot_image.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/xvfb.h"
#include "tv/connect.h"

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

const std::string WINDOW_CLASS(APP_ID);
constexpr const char* ONN_FIXTURE = "home-assistant-core__rokutv-device-info.xml";
constexpr const char* STICK_FIXTURE = "rokuecp__device-info-3500x.xml";
constexpr const char* APPS_FIXTURE = "node-roku-client__apps.xml";
constexpr std::uint32_t VOLUME = 23;

fs::path artefact_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "artefacts" / "remote-window";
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
class WindowProgram : public test::ProgramRun {
 public:
  explicit WindowProgram(const fs::path& dir) : ProgramRun({LORVEY_PROGRAM}, {}, dir / "program.err") {}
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

// Waits until the window has drawn at `size` and its fades are over.
bool settled_at(test::FrameWatch& frames, ImVec2 size) {
  return frames.settle(0, std::pair(static_cast<int>(size.x), static_cast<int>(size.y)));
}

// Moves the pointer to the status bar's empty end, so no hover text or
// hover fade shows in a screenshot, and lets the fades settle.
void park_pointer(test::FrameWatch& frames, Window w, ImVec2 size) {
  xdotool({"mousemove", "--window", std::to_string(w), std::to_string(static_cast<int>(size.x) - 40),
           std::to_string(std::min(67, static_cast<int>(size.y) - 4))});
  EXPECT_TRUE(settled_at(frames, size));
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
bool wait_size(const std::string& display, Window w, ImVec2 size,
               std::chrono::milliseconds timeout = test::scaled(10s)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const ImVec2 now = window_size(display, w);
    if (now.x == size.x && now.y == size.y) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Wheel notches that scroll any of the window's areas to its end.
constexpr int SCROLL_TO_END = 40;

// Where the panels put their widgets for `app` in a window of `size`: the
// same drawing code on the headless harness with the system's fonts. With
// `scrolled_at`, the area under that point is first scrolled to its end;
// `clicks` are widgets clicked then, as the test clicks them in the window
// (a menu opened, say).
ui::WidgetProbe layout_of(test::Shell& twin, ImVec2 size, std::uint32_t theme,
                          std::optional<ImVec2> scrolled_at = std::nullopt,
                          const std::vector<std::string>& clicks = {}) {
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{size, 1.0, true, false});
  const std::uint32_t saved = THEME_INDEX.load();
  THEME_INDEX = theme;
  apply_theme(h.context());
  h.move_mouse(scrolled_at.value_or(ImVec2(-100, -100)));
  h.set_ui([&] { app_update(twin.app, h.viewport()); });
  h.step(3);
  for (int i = 0; scrolled_at && i < SCROLL_TO_END; ++i) {
    h.io().MouseWheel = -1;
    h.step();
  }
  if (scrolled_at) {
    h.move_mouse(ImVec2(-100, -100));
    h.step(3);
  }
  for (const std::string& name : clicks) {
    EXPECT_TRUE(h.click(name)) << name;
    h.move_mouse(ImVec2(-100, -100));
    h.step(2);
  }
  THEME_INDEX = saved;
  return h.probe();
}

// The width of one line of `text` in the window's small text style.
float small_text_width(std::string_view text) {
  float width = 0;
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{ImVec2(400, 100), 1.0, true, false});
  h.frame([&] { width = measure_text(small_text_style(), text).x; });
  return width;
}

// A home network: the computer (this thread, Xvfb, the bus, the program)
// in one namespace, the two TVs in the other.
class RemoteWindowX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/xdotool", X_OK) != 0 || ::access("/usr/bin/import", X_OK) != 0)
      LORVEY_SKIP() << "xdotool or ImageMagick's import is missing";
    if (!lan.ok()) LORVEY_SKIP() << lan.error;
    // Two devices, two addresses: a search keeps one answer per sender.
    ASSERT_TRUE(lan.tvs.ip({"addr", "add", "10.1.0.3/32", "dev", "b1"}));
    onn = lan.tvs.run([] { return std::make_unique<FakeTv>("10.1.0.2"); });
    stick = lan.tvs.run([] { return std::make_unique<FakeTv>("10.1.0.3"); });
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
            {test::ipv4("10.1.0.3"), test::SsdpResponder::answer_text("http://" + stick->address() + "/"), {}, 300ms}});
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
    twin.app.connection.tvs = {parse_device_info(onn->address(), test::read_fixture(ONN_FIXTURE)),
                               parse_device_info(stick->address(), test::read_fixture(STICK_FIXTURE))};
    twin.app.connection.current_tv = twin.app.connection.tvs[0];
    twin.app.channels.list = parse_apps(test::read_fixture(APPS_FIXTURE));
    twin.app.connection.now_playing = NowPlaying{"74519", "Pluto TV - It's Free TV", 73313, 95000, PlayState::playing};
    twin.shared().lock()->audio = AudioState{VOLUME, false};
    twin.connect_core(*twin.app.connection.current_tv);
  }

  // The started program's window, once it shows.
  std::optional<Window> program_window(const WindowProgram& program, test::X11Client& xc) {
    EXPECT_TRUE(program.started());
    EXPECT_TRUE(xc.ok());
    if (!program.started() || !xc.ok()) return std::nullopt;
    const std::optional<Window> window = xc.wait_for(WINDOW_CLASS, 30s);
    EXPECT_TRUE(window) << program.err();
    return window;
  }

  // Starts the program in `theme` (the settings written first) and waits
  // for its window, for both TVs to be asked who they are, and for the
  // first size; nothing on failure.
  std::optional<Window> start_in_theme(std::optional<WindowProgram>& program, test::X11Client& xc, const char* theme) {
    EXPECT_TRUE(write_setting("updates", "off").ok());
    EXPECT_TRUE(write_setting("theme", theme).ok());
    program.emplace(dir.path());
    const std::optional<Window> window = program_window(*program, xc);
    if (!window) return std::nullopt;
    if (!onn->wait_for("GET", "/query/device-info", 1, 20s) || !stick->wait_for("GET", "/query/device-info", 1, 20s) ||
        !wait_size(x->display(), *window, ImVec2(386, 640))) {
      ADD_FAILURE() << "no search, or not the first size\n" << program->err();
      return std::nullopt;
    }
    return window;
  }

  ImVec2 centre_of(const ui::WidgetProbe& probe, std::string_view name) {
    auto w = probe.find(name);
    EXPECT_TRUE(w.has_value()) << name;
    return w ? w->rect.center() : ImVec2(-1, -1);
  }

  // Moves there, then clicks; the time just before the click goes out.
  std::chrono::steady_clock::time_point click_at(Window w, ImVec2 p) {
    const std::uint64_t moved_from = frames.frames();
    xdotool({"mousemove", "--window", std::to_string(w), std::to_string(static_cast<int>(p.x)),
             std::to_string(static_cast<int>(p.y))});
    (void)frames.wait_frame(moved_from, 2s);  // a frame for the hover (none if the pointer stayed)
    const std::uint64_t before = frames.frames();
    const auto at = std::chrono::steady_clock::now();
    xdotool({"click", "1"});
    EXPECT_TRUE(frames.wait_frame(before)) << "no frame for the click";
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
  test::FrameWatch frames;
};

// Waits until the setting's file holds `text` byte for byte.
bool wait_file(const fs::path& file, std::string_view text, std::chrono::milliseconds timeout = test::scaled(10s)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (test::slurp(file) != text) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The program connected to the saved TV in the wide layout, and its twin.
class SavedTvWindow : public RemoteWindowX {
 protected:
  void open() {
    EXPECT_TRUE(write_setting("updates", "off").ok());
    EXPECT_TRUE(write_setting("wide", "on").ok());
    EXPECT_TRUE(write_setting("host", onn->address()).ok());
    program = std::make_unique<WindowProgram>(dir.path());
    ASSERT_TRUE(program->started());
    xc = std::make_unique<test::X11Client>(x->display());
    ASSERT_TRUE(xc->ok());
    window = xc->wait_for(WINDOW_CLASS, 30s);
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(onn->wait_for("GET", "/query/apps", 1, 20s)) << program->err();
    ASSERT_TRUE(wait_size(x->display(), *window, WIDE));
    ASSERT_TRUE(settled_at(frames, WIDE));
    connect_twin(WIDE);
    twin.app.layout.wide = true;
    twin.app.routines.list = load_routines();
  }
  void close() {
    xc->close(*window);
    EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << program->err();
  }

  const ImVec2 WIDE{1138, 640};
  std::unique_ptr<WindowProgram> program;
  std::unique_ptr<test::X11Client> xc;
  std::optional<Window> window;
};

// A routines file with a Latin-1 byte: its three routines show and run,
// New routine adds a fourth, and the file then holds all four.
TEST_F(SavedTvWindow, LatinOneRoutinesShowAndAnEditKeepsThemAll) {
  test::put(*data_path("routines"), test::LATIN1_ROUTINES);
  open();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path shots = artefact_dir();

  ui::WidgetProbe runs = layout_of(twin, WIDE, 0);
  for (const char* name : {"Evening", "Morning", "Night"}) ASSERT_EQ(runs.count(name), 1) << name;
  park_pointer(frames, *window, WIDE);
  ASSERT_TRUE(screenshot(*window, shots / "routines-latin1.png")) << program->err();
  // What the button runs is what the program read.
  click_at(*window, centre_of(runs, "Evening"));
  ASSERT_TRUE(onn->wait_for("POST", "/launch/12", 1, 20s)) << program->err();
  EXPECT_EQ(keys_at(*onn), std::vector<std::string>{"PowerOn"});

  click_at(*window, centre_of(runs, "Edit"));
  // The three editors reach below the window: the tools column scrolls.
  const ImVec2 tools = centre_of(runs, "Edit");
  xdotool({"mousemove", "--window", std::to_string(*window), std::to_string(static_cast<int>(tools.x)),
           std::to_string(static_cast<int>(tools.y))});
  xdotool({"click", "--repeat", std::to_string(SCROLL_TO_END), "--delay", "20", "5"});
  twin.app.routines.editing = true;
  ui::WidgetProbe editors = layout_of(twin, WIDE, 0, tools);
  EXPECT_EQ(editors.count(NEW_ROUTINE_NAME), 1);
  click_at(*window, centre_of(editors, NEW_ROUTINE_NAME));
  EXPECT_TRUE(wait_file(*data_path("routines"), test::LATIN1_ROUTINES_AND_A_NEW_ONE)) << program->err();
  park_pointer(frames, *window, WIDE);
  ASSERT_TRUE(screenshot(*window, shots / "routines-latin1-edited.png"));
  close();
}

// The settings folder a link into a dotfile folder: the command line finds
// the TV through it, and the window's theme choice lands in the target.
TEST_F(SavedTvWindow, SettingsFolderThatIsALinkIsUsedThroughIt) {
  const fs::path target = dir / "dotfiles" / "lorvey-remote";
  const fs::path folder = home->config() / "lorvey-remote";
  fs::create_directories(target);
  fs::create_directory_symlink(target, folder);
  EXPECT_TRUE(write_setting("host", onn->address()).ok());
  ASSERT_EQ(test::slurp(target / "host"), onn->address());

  test::ProgramRun key({LORVEY_PROGRAM, "--key", "Home"}, {}, dir / "key.err");
  EXPECT_EQ(key.wait(20s), std::optional<int>(0)) << key.err();
  EXPECT_EQ(keys_at(*onn), std::vector<std::string>{"Home"});

  open();
  ASSERT_FALSE(HasFatalFailure());
  park_pointer(frames, *window, WIDE);
  click_at(*window, centre_of(layout_of(twin, WIDE, 0), "Settings"));
  twin.app.pages.settings = true;
  const ui::WidgetProbe settings = layout_of(twin, WIDE, 0);
  ASSERT_EQ(settings.count("swatch"), 11);
  park_pointer(frames, *window, WIDE);
  ASSERT_TRUE(screenshot(*window, artefact_dir() / "settings-through-link.png"));
  click_at(*window, settings.find("swatch", 2)->rect.center());
  EXPECT_TRUE(wait_file(target / "theme", THEMES[2].name)) << program->err();
  EXPECT_TRUE(wait_file(target / "animate", "on"));
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_EQ(test::names_in(target), (std::vector<std::string>{"animate", "host", "theme", "updates", "wake", "wide"}));
  close();
}

// One click whose press and release reach the window together opens the
// "Add a step…" menu; the menu is drawn with the pointer left where it is.
TEST_F(RemoteWindowX, AMenuOpenedByOneClickIsDrawnWithoutMovingThePointer) {
  EXPECT_TRUE(write_setting("updates", "off").ok());
  EXPECT_TRUE(write_setting("wide", "on").ok());
  EXPECT_TRUE(write_setting("host", onn->address()).ok());
  EXPECT_TRUE(write_setting("routines", "[Movie night]\nkey PowerOn\n").ok());
  EXPECT_TRUE(write_setting("animate", "off").ok());  // no fades that would draw frames of their own
  WindowProgram program(dir.path());
  test::X11Client xc(x->display());
  const std::optional<Window> window = program_window(program, xc);
  ASSERT_TRUE(window);
  const ImVec2 size(1138, 640);
  ASSERT_TRUE(wait_size(x->display(), *window, size));
  ASSERT_TRUE(onn->wait_for("GET", "/query/media-player", 1, 20s)) << program.err();
  ASSERT_TRUE(settled_at(frames, size));

  connect_twin(size);
  twin.app.layout.wide = true;
  twin.app.routines.list = {Routine{"Movie night", {step::Key{"PowerOn"}}}};
  const ui::WidgetProbe before_edit = layout_of(twin, size, 0);
  click_at(*window, centre_of(before_edit, "Edit"));
  twin.app.routines.editing = true;
  const ui::WidgetProbe editing = layout_of(twin, size, 0);
  const ImVec2 button = centre_of(editing, ADD_STEP_TEXT);
  ASSERT_LT(button.y, size.y - 40) << "the button is out of view";

  // Where the menu's entries go: the twin opens it with the pointer there.
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{size, 1.0, true, false});
  apply_theme(h.context());
  h.set_ui([&] { app_update(twin.app, h.viewport()); });
  h.move_mouse(button);
  h.step(2);
  ASSERT_TRUE(h.click(ADD_STEP_TEXT));
  h.step(2);
  const auto first = h.probe().find("TV on");
  const auto last = h.probe().find("Wait");
  ASSERT_TRUE(first && last);
  const ui::Rect menu{first->rect.min, last->rect.max};

  xdotool({"mousemove", "--window", std::to_string(*window), std::to_string(static_cast<int>(button.x)),
           std::to_string(static_cast<int>(button.y))});
  ASSERT_TRUE(settled_at(frames, size));
  const fs::path shots = artefact_dir();
  auto closed = screenshot(*window, shots / "step-menu-before.png");
  ASSERT_TRUE(closed);
  // Press and release in one go, so they reach the window together; the
  // pointer stays where it is.
  const std::uint64_t before_click = frames.frames();
  ASSERT_TRUE(xdotool({"mousedown", "1", "mouseup", "1"}));
  ASSERT_TRUE(frames.settle(before_click));
  auto open = screenshot(*window, shots / "step-menu-open.png");
  ASSERT_TRUE(open);
  int changed = 0, area = 0;
  for (int y = static_cast<int>(menu.min.y); y < static_cast<int>(menu.max.y); ++y)
    for (int x0 = static_cast<int>(menu.min.x); x0 < static_cast<int>(menu.max.x); ++x0, ++area)
      changed += open->at(x0, y) != closed->at(x0, y);
  EXPECT_GT(changed, area / 4) << "the menu waited for the pointer to move";
  xc.close(*window);
  EXPECT_EQ(program.wait(15s), std::optional<int>(0)) << program.err();
}

struct ThemeRun {
  const char* theme;  // the "theme" setting
  std::uint32_t index;
  bool press_keys;
  friend void PrintTo(const ThemeRun& run, std::ostream* out) { *out << run.theme; }
};

class RemoteWindowThemes : public RemoteWindowX, public ::testing::WithParamInterface<ThemeRun> {};

TEST_P(RemoteWindowThemes, ConnectFromTheListUseTheRemoteAndLookAtEveryPage) {
  const ThemeRun run = GetParam();
  const fs::path shots = artefact_dir();
  auto shot_path = [&](const char* what) { return shots / fmt::format("{}-{}.png", what, run.theme); };

  // The search finds both TVs; the list shows them.
  std::optional<WindowProgram> program;
  test::X11Client xc(x->display());
  const std::optional<Window> window = start_in_theme(program, xc, run.theme);
  ASSERT_TRUE(window);
  const std::string id = std::to_string(*window);
  park_pointer(frames, *window, ImVec2(386, 640));
  auto list_shot = screenshot(*window, shot_path("connect"));
  ASSERT_TRUE(list_shot) << program->err();
  EXPECT_GT(list_shot->colours(), 16u);
  if (run.index < FIRST_ANIMATED_THEME) {
    // The panel's margin shows the theme's background (System: light, no
    // accent, as the private bus has no desktop portal).
    const Palette p = run.index == 0 ? system_palette_for(false, NO_ACCENT) : THEMES[run.index].palette;
    EXPECT_EQ(list_shot->at(4, 300), (std::array<int, 3>{p.background.r, p.background.g, p.background.b}));
  }

  twin.app.connection.tvs = {parse_device_info(onn->address(), test::read_fixture(ONN_FIXTURE)),
                             parse_device_info(stick->address(), test::read_fixture(STICK_FIXTURE))};
  ui::WidgetProbe list = layout_of(twin, ImVec2(386, 640), run.index);
  ASSERT_EQ(list.count("tv"), 2);
  click_at(*window, centre_of(list, "tv"));
  ASSERT_TRUE(onn->wait_for("GET", "/query/apps", 1, 20s)) << program->err();
  ASSERT_TRUE(onn->wait_for("GET", "/query/media-player", 1, 20s));
  EXPECT_EQ(stick->count("GET", "/query/apps"), 0u);
  ASSERT_TRUE(settled_at(frames, ImVec2(386, 640)));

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
      ASSERT_TRUE(wait_keys(*onn, expected.size())) << program->err();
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
    // One at a time: keys that share a frame go out in the shortcut table's
    // order, not as typed, and a loaded machine draws slow frames.
    const std::pair<const char*, const char*> shortcuts[] = {
        {"Up", "Up"},        {"Left", "Left"},  {"Return", "Select"}, {"h", "Home"},
        {"m", "VolumeMute"}, {"space", "Play"}, {"comma", "Rev"},     {"period", "Fwd"}};
    for (const auto& [typed, sent] : shortcuts) {
      ASSERT_TRUE(xdotool({"key", typed}));
      expected.push_back(sent);
      EXPECT_TRUE(wait_keys(*onn, expected.size())) << typed;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(keys_at(*onn), expected);

    std::sort(latency_ms.begin(), latency_ms.end());
    std::printf("click (xdotool started) to keypress at the fake TV: median %.1f ms, max %.1f ms\n",
                latency_ms[latency_ms.size() / 2], latency_ms.back());
  }

  park_pointer(frames, *window, ImVec2(386, 640));
  auto narrow_shot = screenshot(*window, shot_path("remote-narrow"));
  ASSERT_TRUE(narrow_shot) << program->err();
  EXPECT_GT(narrow_shot->colours(), 16u);

  // Nothing moves (a still theme): the window draws nothing, so it costs
  // next to no CPU.
  if (run.index < FIRST_ANIMATED_THEME) {
    xdotool({"mousemove", "--window", id, "2", "630"});
    ASSERT_TRUE(frames.idle(1500ms)) << "no rest";
    const long before = program->cpu_ticks(), before_main = program->main_thread_cpu_ticks();
    const std::uint64_t frames_before = frames.frames();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(frames.frames(), frames_before) << "frames while nothing moves";
    std::printf("window thread: %ld CPU ticks\n", program->main_thread_cpu_ticks() - before_main);
    const long used = program->cpu_ticks() - before;
    std::printf("idle window: %ld CPU ticks (%ld per s) in 3 s\n", used, sysconf(_SC_CLK_TCK));
    EXPECT_LE(used, 15 * test::time_factor()) << "the idle window keeps drawing";
  }

  // Open out to the wide layout: the now-playing bar heads the channels.
  click_at(*window, ImVec2(386 - 9, 320));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(1138, 640))) << program->err();
  EXPECT_EQ(read_setting("wide"), "on");
  park_pointer(frames, *window, ImVec2(1138, 640));
  auto wide_shot = screenshot(*window, shot_path("remote-wide"));
  ASSERT_TRUE(wide_shot) << program->err();
  EXPECT_GT(wide_shot->colours(), 16u);

  // Mini and back.
  twin.app.layout.wide = true;
  ui::WidgetProbe wide = layout_of(twin, ImVec2(1138, 640), run.index);
  click_at(*window, centre_of(wide, "Mini"));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(300, 92))) << program->err();
  xdotool({"mousemove", "--window", id, "150", "2"});
  ASSERT_TRUE(settled_at(frames, ImVec2(300, 92)));
  auto mini_shot = screenshot(*window, shot_path("mini"));
  ASSERT_TRUE(mini_shot) << program->err();
  EXPECT_GT(mini_shot->colours(), 8u);
  twin.app.layout.mini = true;
  ui::WidgetProbe mini = layout_of(twin, ImVec2(300, 92), run.index);
  twin.app.layout.mini = false;
  click_at(*window, centre_of(mini, "Full"));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(1138, 640))) << program->err();

  // The device menu, open, and closed again by its face.
  click_at(*window, centre_of(wide, "device_menu"));
  park_pointer(frames, *window, ImVec2(1138, 640));
  auto menu_shot = screenshot(*window, shot_path("device-menu"));
  ASSERT_TRUE(menu_shot) << program->err();
  click_at(*window, centre_of(wide, "device_menu"));

  // The troubleshooting page, then the settings page (which closes it).
  click_at(*window, centre_of(wide, "?"));
  park_pointer(frames, *window, ImVec2(1138, 640));
  auto help_shot = screenshot(*window, shot_path("help"));
  ASSERT_TRUE(help_shot) << program->err();
  EXPECT_GT(help_shot->colours(), 16u);
  click_at(*window, centre_of(wide, "Settings"));
  park_pointer(frames, *window, ImVec2(1138, 640));
  auto settings_shot = screenshot(*window, shot_path("settings"));
  ASSERT_TRUE(settings_shot) << program->err();
  EXPECT_GT(settings_shot->colours(), 16u);
  if (run.index >= FIRST_ANIMATED_THEME) {
    auto later = screenshot(*window, shots / fmt::format("settings-{}-later.png", run.theme));
    ASSERT_TRUE(later);
    EXPECT_NE(later->rgb, settings_shot->rgb) << "the animated background stood still";
  }

  xc.close(*window);
  EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << program->err();
}

INSTANTIATE_TEST_SUITE_P(Themes, RemoteWindowThemes,
                         ::testing::Values(ThemeRun{"System", 0, true}, ThemeRun{"Ocean", 2, false},
                                           ThemeRun{"Aurora", 7, false}),
                         [](const auto& info) { return std::string(info.param.theme); });

using Rgb = std::array<int, 3>;

int distance(Rgb a, Rgb b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]); }

// The smallest box holding every pixel of `area` that stands out from
// `ground` by more than `threshold` (summed over the channels).
std::optional<ui::Rect> ink_box(const Image& img, ui::Rect area, Rgb ground, int threshold = 60) {
  const int x0 = std::max(0, static_cast<int>(area.min.x)), x1 = std::min(img.width, static_cast<int>(area.max.x));
  const int y0 = std::max(0, static_cast<int>(area.min.y)), y1 = std::min(img.height, static_cast<int>(area.max.y));
  std::optional<ui::Rect> box;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (distance(img.at(x, y), ground) <= threshold) continue;
      const ImVec2 lo(static_cast<float>(x), static_cast<float>(y)), hi(lo.x + 1, lo.y + 1);
      if (!box) box = ui::Rect{lo, hi};
      box->min = ImVec2(std::min(box->min.x, lo.x), std::min(box->min.y, lo.y));
      box->max = ImVec2(std::max(box->max.x, hi.x), std::max(box->max.y, hi.y));
    }
  return box;
}

// The pixels of `r` (whole pixels), row by row.
std::vector<Rgb> crop(const Image& img, ui::Rect r) {
  std::vector<Rgb> out;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) out.push_back(img.at(x, y));
  return out;
}

// The right-edge strip: all 18 px of it inside the window, filled, and its
// chevron in the middle of it.
void expect_strip(const Image& img, const char* where) {
  SCOPED_TRACE(where);
  const int w = img.width, mid = img.height / 2;
  const Rgb fill = img.at(w - 9, 40);
  for (int x = w - 18; x < w; ++x) EXPECT_EQ(img.at(x, 40), fill) << "x " << x;
  EXPECT_NE(img.at(w - 19, 40), fill);
  const auto chevron = ink_box(img, ui::Rect{ImVec2(w - 18, mid - 30), ImVec2(w, mid + 30)}, fill, 90);
  ASSERT_TRUE(chevron);
  EXPECT_NEAR(chevron->center().x, w - 9, 1.0);
  EXPECT_NEAR(chevron->center().y, mid, 1.0);
  EXPECT_GE(chevron->min.x, w - 16);
  EXPECT_LE(chevron->max.x, w - 2);
}

// What the issue list calls the window's look: where things are drawn, in
// the window itself. Each check names what it guards.
struct LookRun {
  const char* theme;
  std::uint32_t index;
  friend void PrintTo(const LookRun& run, std::ostream* out) { *out << run.theme; }
};

class RemoteWindowLook : public RemoteWindowX, public ::testing::WithParamInterface<LookRun> {};

TEST_P(RemoteWindowLook, EdgesFieldsAndLinesWhereTheyBelong) {
  const LookRun run = GetParam();
  const ImVec2 narrow_size(386, 640), wide_size(1138, 640);
  const Palette palette = run.index == 0 ? system_palette_for(false, NO_ACCENT) : THEMES[run.index].palette;
  const fs::path shots = artefact_dir();

  std::optional<WindowProgram> program;
  test::X11Client xc(x->display());
  const std::optional<Window> window = start_in_theme(program, xc, run.theme);
  ASSERT_TRUE(window);
  auto shot = [&](const char* what, ImVec2 size) {
    park_pointer(frames, *window, size);
    return screenshot(*window, shots / fmt::format("look-{}-{}.png", what, run.theme));
  };

  // The address field, opened from the list: its hint is drawn to the end.
  twin.app.connection.tvs = {parse_device_info(onn->address(), test::read_fixture(ONN_FIXTURE)),
                             parse_device_info(stick->address(), test::read_fixture(STICK_FIXTURE))};
  click_at(*window, centre_of(layout_of(twin, narrow_size, run.index), NOT_LISTED_TEXT));
  twin.app.connection.ip_entry_open = true;
  const ui::WidgetProbe ip_row = layout_of(twin, narrow_size, run.index);
  {
    auto img = shot("ip-row", narrow_size);
    ASSERT_TRUE(img) << program->err();
    const auto field = ip_row.find("ip_field");
    const auto hint = ip_row.find(IP_FIELD_HINT);
    ASSERT_TRUE(field && hint);
    const Rgb fill = img->at(static_cast<int>(field->rect.min.x) + 4, static_cast<int>(field->rect.center().y));
    const auto ink = ink_box(
        *img,
        ui::Rect{ImVec2(field->rect.min.x + 3, hint->rect.min.y), ImVec2(field->rect.max.x - 3, hint->rect.max.y)},
        fill);
    ASSERT_TRUE(ink);
    EXPECT_NEAR(ink->min.x, hint->rect.min.x, 2.0);
    EXPECT_NEAR(ink->max.x, hint->rect.max.x, 2.0) << "the hint's last character";
    EXPECT_LE(ink->max.x, field->rect.max.x - 9);
  }

  // Connected: the narrow remote.
  click_at(*window, centre_of(ip_row, "tv"));
  ASSERT_TRUE(onn->wait_for("GET", "/query/apps", 1, 20s)) << program->err();
  ASSERT_TRUE(onn->wait_for("GET", "/query/media-player", 1, 20s));
  connect_twin(narrow_size);
  twin.app.connection.ip_entry_open = false;
  ASSERT_TRUE(settled_at(frames, narrow_size));
  {
    auto img = shot("remote", narrow_size);
    ASSERT_TRUE(img) << program->err();
    expect_strip(*img, "narrow");
  }

  // A long error from the address row under the status bar wraps at a
  // blank, not inside the host name it holds.
  const std::string host = "living-room-tv.upstairs.home.example.net";
  click_at(*window, centre_of(layout_of(twin, narrow_size, run.index), "device_menu"));
  click_at(*window,
           centre_of(layout_of(twin, narrow_size, run.index, std::nullopt, {"device_menu"}), ENTER_IP_ROW_TEXT));
  twin.app.connection.ip_entry_open = true;
  click_at(*window, centre_of(layout_of(twin, narrow_size, run.index), "ip_field"));
  // Held for a frame: ImGui 1.86 sees only keys down at a frame's start.
  std::uint64_t before_key = frames.frames();
  ASSERT_TRUE(xdotool({"keydown", "ctrl+a"}));
  EXPECT_TRUE(frames.wait_frame(before_key + 1));  // the second began with the key down
  ASSERT_TRUE(xdotool({"keyup", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", host}));
  before_key = frames.frames();
  ASSERT_TRUE(xdotool({"keydown", "Return"}));
  EXPECT_TRUE(frames.wait_frame(before_key + 1));  // the second began with the key down
  ASSERT_TRUE(xdotool({"keyup", "Return"}));
  twin.app.status.text = fmt::format("Couldn't find {} on the network. Check the address and that the TV is on.", host);
  twin.app.status.notice_shown = true;
  {
    const ui::WidgetProbe with_notice = layout_of(twin, narrow_size, run.index);
    const auto text = with_notice.find("notice_text");
    ASSERT_TRUE(text);
    const float first_line = small_text_width("Couldn't find");
    ASSERT_GT(small_text_width("Couldn't find " + host), text->rect.width()) << "a host that fits the first line";
    // The look-up fails on a worker: the notice shows once it has, and is
    // read once the window has settled around it.
    ASSERT_TRUE(frames.wait_shown("notice_text", before_key, 20s)) << "no notice drawn; " << program->err();
    ASSERT_TRUE(frames.settle(before_key)) << program->err();
    const std::optional<Image> img = shot("notice", narrow_size);
    ASSERT_TRUE(img) << program->err();
    const Rgb fill = img->at(static_cast<int>(text->rect.min.x) - 4, static_cast<int>(text->rect.min.y) + 2);
    const std::optional<ui::Rect> ink =
        ink_box(*img, ui::Rect{text->rect.min, ImVec2(text->rect.max.x, text->rect.min.y + 12)}, fill);
    ASSERT_TRUE(ink) << "the notice's first line has no ink";
    EXPECT_NEAR(ink->max.x, text->rect.min.x + first_line, 3.0) << "the first line ends before the host name";
  }

  // Wide: the strip again, the live-typing box, the now-playing button.
  click_at(*window, ImVec2(narrow_size.x - 9, 320));
  ASSERT_TRUE(wait_size(x->display(), *window, wide_size)) << program->err();
  twin.app.layout.wide = true;
  const ui::WidgetProbe wide = layout_of(twin, wide_size, run.index);
  auto wide_shot = shot("wide", wide_size);
  ASSERT_TRUE(wide_shot) << program->err();
  expect_strip(*wide_shot, "wide");
  {
    const auto box = wide.find(LIVE_TYPING_LABEL);
    ASSERT_TRUE(box);
    const ui::Rect square = ui::Rect::from_min_size(box->rect.min, ImVec2(box->rect.height(), box->rect.height()));
    const Rgb ground = wide_shot->at(static_cast<int>(box->rect.max.x) + 6, static_cast<int>(box->rect.center().y));
    int edge = 0;
    for (int x = static_cast<int>(square.min.x); x < static_cast<int>(square.min.x) + 3; ++x)
      edge = std::max(edge, distance(wide_shot->at(x, static_cast<int>(square.center().y)), ground));
    EXPECT_GE(edge, 120) << "the box's outline stands out from what is around it";
  }
  const auto button = wide.find("Pause");
  ASSERT_TRUE(button);
  const std::vector<Rgb> with_duration = crop(*wide_shot, button->rect);
  {
    const Rgb card = wide_shot->at(static_cast<int>(button->rect.min.x) - 3, static_cast<int>(button->rect.center().y));
    const auto ink = ink_box(*wide_shot, button->rect, card, 10);
    ASSERT_TRUE(ink);
    EXPECT_GT(ink->width(), button->rect.width() * 0.8f) << "the button is drawn where its twin is";
  }
  // A live stream without a length: the button stays put.
  std::string live = test::read_fixture("rokuecp__media-player-pluto-live.xml");
  live.erase(live.find("  <duration>"), std::string_view("  <duration>95000 ms</duration>\n").size());
  const std::size_t polls = onn->count("GET", "/query/media-player");
  onn->on("GET", "/query/media-player", Reply::ok(live).with_header("Content-Type", "text/xml; charset=\"utf-8\""));
  ASSERT_TRUE(onn->wait_for("GET", "/query/media-player", polls + 2, 10s));
  ASSERT_TRUE(settled_at(frames, wide_size));
  {
    auto img = shot("wide-live", wide_size);
    ASSERT_TRUE(img) << program->err();
    const std::vector<Rgb> live_crop = crop(*img, button->rect);
    ASSERT_EQ(live_crop.size(), with_duration.size());
    std::size_t changed = 0;  // the animated themes' picture shows through a little
    for (std::size_t i = 0; i < live_crop.size(); ++i) changed += distance(live_crop[i], with_duration[i]) > 48;
    EXPECT_LE(changed, live_crop.size() / 100) << "the Play/Pause button moved";
  }

  // The troubleshooting page: its separator keeps the card's margins.
  click_at(*window, centre_of(wide, "?"));
  twin.app.pages.help = true;
  {
    const ui::WidgetProbe help = layout_of(twin, wide_size, run.index);
    auto img = shot("help", wide_size);
    ASSERT_TRUE(img) << program->err();
    const auto line = help.find("separator");
    ASSERT_TRUE(line);
    const int cx = static_cast<int>(line->rect.center().x), y0 = static_cast<int>(line->rect.min.y);
    const Rgb card = img->at(cx, y0 - 4);
    int y = y0;
    for (int dy : {-1, 1})
      if (distance(img->at(cx, y0 + dy), card) > distance(img->at(cx, y), card)) y = y0 + dy;
    EXPECT_GT(distance(img->at(cx, y), card), 20) << "no line drawn";
    const int left = static_cast<int>(line->rect.min.x), right = static_cast<int>(line->rect.max.x);
    EXPECT_GT(distance(img->at(left + 2, y), card), 20);
    EXPECT_GT(distance(img->at(right - 3, y), card), 20);
    EXPECT_LE(distance(img->at(left - 3, y), img->at(left - 3, y - 4)), 6) << "the line runs into the card's margin";
    EXPECT_LE(distance(img->at(right + 3, y), img->at(right + 3, y - 4)), 6) << "the line runs into the card's margin";
  }
  click_at(*window, centre_of(wide, "?"));
  twin.app.pages.help = false;

  // The mini strip: its picture reaches both sides. Its bands run across
  // the width, so each side's column matches the one 5 px in, row by row
  // (above and below, a band's own edge may lie anywhere).
  click_at(*window, centre_of(wide, "Mini"));
  ASSERT_TRUE(wait_size(x->display(), *window, ImVec2(300, 92))) << program->err();
  xdotool({"mousemove", "--window", std::to_string(*window), "150", "2"});
  ASSERT_TRUE(settled_at(frames, ImVec2(300, 92)));
  {
    auto img = screenshot(*window, shots / fmt::format("look-mini-{}.png", run.theme));
    ASSERT_TRUE(img) << program->err();
    const Rgb background{palette.background.r, palette.background.g, palette.background.b};
    for (const auto& [side, x, inwards] : {std::tuple{"left", 2, 5}, std::tuple{"right", 297, -5}}) {
      SCOPED_TRACE(side);
      int bare = 0, jumps = 0;
      for (int y = 0; y < img->height; ++y) {
        bare += img->at(x, y) == background;
        jumps += distance(img->at(x, y), img->at(x + inwards, y)) > 24;
      }
      EXPECT_LE(jumps, img->height / 10) << "the picture stops short of the side";
      if (run.index >= FIRST_ANIMATED_THEME) {
        EXPECT_LT(bare, img->height) << "nothing painted at the side";
      }
    }
  }

  xc.close(*window);
  EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << program->err();
}

INSTANTIATE_TEST_SUITE_P(Themes, RemoteWindowLook, ::testing::Values(LookRun{"System", 0}, LookRun{"Aurora", 7}),
                         [](const auto& info) { return std::string(info.param.theme); });

}  // namespace
}  // namespace lorvey
