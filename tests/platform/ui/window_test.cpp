/*
 * Opens real windows on a virtual X server and checks what they draw, when they draw and how they
 * obey commands. run_native holds the test's thread until the window closes, so a window that must
 * be steered gets a driver thread, started in the creation callback, which works through the
 * WindowLink: it waits for frames to stop, acts, and closes the window. Results come back through
 * locals captured by reference, and the test joins the driver before it reads them. Start-up
 * failures are tried in child processes instead.
 */
#include "platform/ui/window.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ui/fonts.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/painter.h"
#include "support/image_limits.h"
#include "support/scoped_env.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/xvfb.h"

namespace lorvey::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Color kFill = Color::rgb(0x1B4F6B);

// Screenshots are kept for a person to look at, in the build tree as the
// other window tests keep theirs: a folder shared in /tmp may belong to
// another user.
std::filesystem::path artefact(const std::string& name) {
  // Two levels up from the running binary: /b/tests/t gives /b/artefacts/window, whatever the
  // working directory is.
  const auto base =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "artefacts" / "window";
  std::filesystem::create_directories(base);
  return base / name;
}

Bytes read_all(const std::filesystem::path& p) {
  // A file that cannot be opened gives empty bytes, not an error.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

// The first frame came, then frames stopped coming for `quiet` in a row.
std::uint64_t settle(const WindowLink& link, std::chrono::milliseconds quiet = 400ms) {
  // Without a first frame in 10 s this goes on anyway and returns 0 after the quiet time. Each new
  // frame restarts that time: frames at 0 and 300 ms give a return at about 700 ms. The loop has
  // no limit of its own; comes_to_rest has one.
  wait_for([&] { return link.frames() > 0; }, 10s);
  std::uint64_t last = link.frames();
  auto since = Clock::now();
  while (Clock::now() - since < quiet) {
    std::this_thread::sleep_for(20ms);
    if (link.frames() != last) {
      last = link.frames();
      since = Clock::now();
    }
  }
  return last;
}

// The pixel checks in DrawsWhatThePainterPaints depend on these places and colours. The circle
// hangs on the window size: at 320 by 240 its centre is (270, 190).
void draw_test_picture(WindowContext&) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  Painter p(ImGui::GetBackgroundDrawList());
  p.fill_rect(Rect{{0, 0}, size}, 0, kFill);
  p.fill_rect(Rect{{20, 20}, {140, 60}}, 20, Color::rgb(0x60CDFF));
  p.fill_circle({size.x - 50, size.y - 50}, 30, Color::white());
  ImGui::SetNextWindowPos(ImVec2(20, 80));
  ImGui::Begin("Living room", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::TextUnformatted("Roku · “Living room” ★ ✕");
  ImGui::End();
}

// GLFW starts once per process and keeps its display, so the failures run
// in child processes of their own. True: the error named `want`.
bool window_error_names(const char* want) {
  // Stays false only if run_native gave up before it called the creation callback, which is part
  // of what the result demands.
  bool created = false;
  auto r = run_native(NativeOptions{.title = "x"}, [&](WindowContext&) {
    created = true;
    return FrameCallback{};
  });
  std::fprintf(stderr, "%s\n", r.error().c_str());
  return !r && !created && r.error().find(want) != std::string::npos;
}

TEST(RunNativeDeathTest, NoDisplayIsAnErrorWithGlfwsText) {
  // This style runs the test binary afresh for the child, so GLFW has not been started there by an
  // earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment is changed inside the child only. The verdict travels in the exit code, since
  // the empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", ":65001", 1);
        unsetenv("WAYLAND_DISPLAY");
        std::_Exit(window_error_names("X11") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunNativeDeathTest, NoOpenGlIsAnErrorWithGlfwsText) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) LORVEY_SKIP() << "Xvfb is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto x = test::XvfbServer::start(640, 480, {"-extension", "GLX"});
        if (!x) std::_Exit(2);
        bool ok = window_error_names("GLX");
        x.reset();  // the server holds the death test's pipe open
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Tests use x unchecked because SetUp skips when there is no server. The server is shared between
// tests and not freed here.
struct WindowTest : ::testing::Test {
  void SetUp() override {
    x = test::XvfbServer::shared();
    if (!x) LORVEY_SKIP() << "Xvfb is not installed";
  }
  test::XvfbServer* x = nullptr;
};

TEST_F(WindowTest, DrawsWhatThePainterPaints) {
  // The display number without its colon goes into the name: ":99" gives window-99.png, so runs on
  // different displays do not overwrite each other.
  const auto shot = artefact("window-" + x->display().substr(1) + ".png");
  std::thread driver;
  std::atomic<bool> shot_ok{false};
  // -1 stands until a frame reports a position, so the check on ox below fails if none ever does.
  ImVec2 inner_pos{-1, -1}, inner_size{0, 0};
  auto r = run_native(
      NativeOptions{
          .title = "Lorvey window test", .inner_size = {320, 240}, .app_id = "io.github.mervale.LorveyRemote"},
      [&](WindowContext& ctx) {
        ctx.fonts().install(system_fonts(), ctx.content_scale());
        driver = std::thread([link = ctx.link(), &shot_ok, &shot, this] {
          settle(*link);
          shot_ok = x->screenshot(shot.string());
          link->close();
        });
        return FrameCallback([&](WindowContext& ctx) {
          auto s = ctx.viewport().state();
          if (s.inner_position) inner_pos = *s.inner_position;
          inner_size = s.inner_size;
          draw_test_picture(ctx);
        });
      });
  driver.join();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(shot_ok);
  auto image = decode_image(read_all(shot), test::stretched_image_limits({8192, 8192}));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(inner_size.x, 320);
  EXPECT_EQ(inner_size.y, 240);
  // The screenshot is indexed as rows of four-byte pixels; the fourth byte is ignored. It is
  // addressed in screen coordinates, so window positions need the window's origin added.
  auto pixel = [&](int px, int py) {
    const std::uint8_t* p = &image->pixels[(static_cast<std::size_t>(py) * image->width + px) * 4];
    return Color::rgb((p[0] << 16) | (p[1] << 8) | p[2]);
  };
  const int ox = static_cast<int>(inner_pos.x), oy = static_cast<int>(inner_pos.y);
  ASSERT_GE(ox, 0);
  EXPECT_EQ(pixel(ox + 5, oy + 230), kFill);                 // the background fill
  EXPECT_EQ(pixel(ox + 80, oy + 40), Color::rgb(0x60CDFF));  // inside the pill
  EXPECT_EQ(pixel(ox + 270, oy + 190), Color::white());      // the circle's centre
  // The painter's three shapes alone would give three flat colours; more than ten needs blended
  // edges and the ImGui window with its text.
  std::set<std::uint32_t> colours;
  for (int yy = oy; yy < oy + 240; yy += 2)
    for (int xx = ox; xx < ox + 320; xx += 2) {
      Color c = pixel(xx, yy);
      colours.insert((c.r << 16) | (c.g << 8) | c.b);
    }
  EXPECT_GT(colours.size(), 10u);  // text, anti-aliased edges: not blank
}

TEST_F(WindowTest, IdleWindowDrawsNothingUntilAsked) {
  std::thread driver;
  // Each starts at a value that fails its check, so a step the driver never reached cannot pass.
  std::uint64_t idle_frames = 99, after_request = 0, before_delay = 99, after_delay = 0;
  std::atomic<int> creations{0};
  // When the first frame after the delayed request was drawn.
  std::atomic<Clock::rep> delay_asked{0}, first_after_delay{0};
  auto run_once = [&](bool measure) {
    return run_native(NativeOptions{.title = "idle", .inner_size = {200, 150}}, [&](WindowContext& ctx) {
      ++creations;
      if (measure) {
        driver = std::thread([&, link = ctx.link()] {
          std::uint64_t start = settle(*link);
          std::this_thread::sleep_for(1s);
          idle_frames = link->frames() - start;

          start = link->frames();
          link->request_repaint();  // as a worker thread would
          wait_for([&] { return link->frames() > start; }, 10s);
          after_request = link->frames() - start;

          // Lets the frames from the first request run out, or they would be counted for the
          // delayed one.
          start = settle(*link);
          // Noted before the request is made: taken afterwards, the measured wait could come out
          // shorter than the real one and fail a frame that was on time.
          delay_asked = Clock::now().time_since_epoch().count();
          link->request_repaint_after(300ms);
          wait_for([&] { return link->frames() > start; }, 10s);
          after_delay = link->frames() - start;
          // A frame drawn before the delay ran out would be one too early.
          const Clock::duration waited(first_after_delay.load() - delay_asked.load());
          // A frame 250 ms after the request gives 1, one after 305 ms gives 0. No recorded frame
          // also gives 0; after_delay covers that case.
          before_delay = first_after_delay.load() != 0 && waited < 300ms ? 1 : 0;
          link->close();
        });
      } else {
        ctx.link()->close();
      }
      return FrameCallback([&](WindowContext& ctx) {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep none = 0;
        // Succeeds only while the stored time is 0, so later frames leave the first one's time
        // alone. A failed exchange overwrites `none`, hence a fresh one each frame.
        if (delay_asked.load() != 0) first_after_delay.compare_exchange_strong(none, now);
        draw_test_picture(ctx);
      });
    });
  };
  auto r = run_once(true);
  driver.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(idle_frames, 0u);
  EXPECT_GE(after_request, 1u);
  EXPECT_EQ(before_delay, 0u);
  EXPECT_GE(after_delay, 1u);
  // The window can be opened again in the same process.
  auto again = run_once(false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(creations, 2);
}

// After the first frame, frames stop coming within `limit`: true once
// none came for 400 ms.
bool comes_to_rest(const WindowLink& link, std::chrono::milliseconds limit) {
  // One deadline covers both waits. If no first frame comes, the wait below uses all of it, the
  // loop does not run and the result is false.
  const auto end = Clock::now() + limit;
  wait_for([&] { return link.frames() > 0; }, limit);
  std::uint64_t last = link.frames();
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    if (link.frames() != last) {
      last = link.frames();
      since = Clock::now();
    } else if (Clock::now() - since >= 400ms) {
      return true;
    }
  }
  return false;
}

// A popup that sizes itself is hidden in its first frame; the frame that
// opens it must not be the last one drawn.
TEST_F(WindowTest, OneRepaintDrawsOnUntilAPopupItOpenedShowsThenRests) {
  std::thread driver;
  std::atomic<bool> open_it{false}, opened{false}, shown{false};
  bool rested_before = false, in_time = false, rested_after = false;
  auto r = run_native(NativeOptions{.title = "popup", .inner_size = {320, 240}}, [&](WindowContext& ctx) {
    driver = std::thread([&, link = ctx.link()] {
      // Frames left over from opening the window could show the popup by themselves, so it has to
      // be at rest before the request.
      rested_before = comes_to_rest(*link, test::scaled(5s));
      open_it = true;
      link->request_repaint();                                // as a worker's event would
      in_time = wait_for([&] { return shown.load(); }, 10s);  // no input comes: it would never show
      // Guards the other side: a window that simply drew without end would show the popup too.
      rested_after = comes_to_rest(*link, test::scaled(5s));
      link->close();
    });
    return FrameCallback([&](WindowContext&) {
      if (open_it && !opened) {
        ImGui::OpenPopup("menu");
        opened = true;
      }
      if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("Add a step\u2026");
        // BeginPopup is already true in the frame where the popup is only measured, so its result
        // does not prove that anything is visible. The Hidden flag comes from imgui_internal.h.
        if (!ImGui::GetCurrentWindow()->Hidden) shown = true;
        ImGui::EndPopup();
      }
    });
  });
  driver.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(rested_before);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(in_time) << "the popup waited for the next input";
  EXPECT_TRUE(rested_after) << "the window kept drawing";
}

TEST_F(WindowTest, ViewportCommandsApplyAfterTheFrame) {
  std::thread driver;
  std::vector<ViewportState> seen;
  std::mutex seen_mutex;
  auto r = run_native(NativeOptions{.title = "commands", .inner_size = {386, 640}, .min_inner_size = {386, 480}},
                      [&](WindowContext& ctx) {
                        driver = std::thread([link = ctx.link()] {
                          settle(*link);
                          // The minimum goes first because 300 by 92 lies below the starting
                          // minimum of 386 by 480.
                          link->send({ViewportCommand::MinInnerSize{{300, 92}}});
                          link->send({ViewportCommand::InnerSize{{300, 92}}});
                          link->send({ViewportCommand::AlwaysOnTop{true}});
                          link->send({ViewportCommand::OuterPosition{{40, 30}}});
                          link->send({ViewportCommand::Title{"Living room"}});
                          settle(*link);
                          // Commands take effect after a frame, so the frame that carries them out
                          // still records the old state. One more frame puts the new state at the
                          // back of `seen`.
                          link->request_repaint();
                          settle(*link);
                          link->close();
                        });
                        return FrameCallback([&](WindowContext& ctx) {
                          std::lock_guard lock(seen_mutex);
                          seen.push_back(ctx.viewport().state());
                        });
                      });
  driver.join();
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().inner_size.x, 386);
  const ViewportState& last = seen.back();
  EXPECT_EQ(last.inner_size.x, 300);
  EXPECT_EQ(last.inner_size.y, 92);
  EXPECT_TRUE(last.always_on_top);
  ASSERT_TRUE(last.outer_position);
  EXPECT_EQ(last.outer_position->x, 40);
  EXPECT_EQ(last.outer_position->y, 30);
  ASSERT_TRUE(last.work_area);
  EXPECT_EQ(last.work_area->z, 1024);
  EXPECT_EQ(last.content_scale, 1.0f);
}

}  // namespace
}  // namespace lorvey::ui
