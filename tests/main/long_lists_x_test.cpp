// The full window in a real GL context (Xvfb, Mesa's software GL) with
// 2,000 routines in edit mode and 5,000 channels, 500 of them pinned, and
// a list of 100,000 vertices, past what 16-bit indices reach: the renderer
// has ImGui split it and draws it whole, on the context Mesa offers and on
// one told to offer OpenGL 2.1 alone. Each runs in a process of its own:
// Mesa reads its override when GLFW opens the display, once per process.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "look/theme.h"
#include "main/app_creator.h"
#include "main/program.h"
#include "main/shell_fixture.h"
#include "platform/bus/single_instance.h"
#include "platform/ui/window.h"
#include "settings/settings.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

#include "main/x11_window.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int MANY_RECTS = 25000;  // 100,000 vertices in one draw list
const ImVec2 LAST_RECT_AT(1000, 600);

void fill(AppState& app) {
  app.connection.current_tv = test::tv("10.0.0.7", "Living Room");
  for (int i = 0; i < 5000; ++i)
    app.channels.list.push_back(ChannelInfo{fmt::format("c{}", i), fmt::format("Channel {:04}", i)});
  for (int i = 0; i < 5000; i += 10) app.channels.favorite_ids.push_back(fmt::format("c{}", i));
  const RoutineStep kinds[] = {step::Key{"PowerOn"}, step::Volume{20}, step::Launch{"12", "Weather"},
                               step::SleepTimer{60}, step::Wait{5}};
  for (int i = 0; i < 2000; ++i) {
    Routine r{fmt::format("Routine {}", i), {}};
    for (int j = 0; j < i % 7; ++j) r.steps.push_back(kinds[(i + j) % 5]);
    app.routines.list.push_back(std::move(r));
  }
  app.routines.editing = true;
  app.layout.wide = true;
}

// More than 65,536 vertices in one list; the last rectangle in magenta.
void draw_many_rects() {
  ImDrawList* list = ImGui::GetForegroundDrawList();
  for (int i = 0; i < MANY_RECTS - 1; ++i) {
    const ImVec2 at(static_cast<float>(i % 100), static_cast<float>(i / 100 % 4));
    list->AddRectFilled(at, ImVec2(at.x + 1, at.y + 1), IM_COL32(0, 0, 0, 1));
  }
  list->AddRectFilled(LAST_RECT_AT, ImVec2(LAST_RECT_AT.x + 20, LAST_RECT_AT.y + 20), IM_COL32(255, 0, 255, 255));
}

// The child's whole run on `x`; 0 when everything drew. Prints what it saw.
int draw_long_lists(const test::XvfbServer* x) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  EXPECT_TRUE(write_setting("updates", "off").ok());
  test::Shell shell;
  fill(shell.app);
  std::shared_ptr<AppState> app(&shell.app, [](AppState*) {});

  std::mutex mutex;
  std::vector<double> update_ms;
  std::string renderer, gl;
  bool splits = false;
  std::optional<unsigned long> last_rect;
  std::thread driver;
  const ui::AppCreator creator = make_app_creator(app->core.shared, app);
  auto ran = ui::run_native(window_options(1138), [&](ui::WindowContext& ctx) {
    ui::FrameCallback frame = creator(ctx);
    driver = std::thread([&, link = ctx.link()] {
      // The first frames settle: drawn, then none for 300 ms.
      for (int k = 0; k < 6000 && link->frames() == 0; ++k) std::this_thread::sleep_for(5ms);
      std::uint64_t last = link->frames();
      for (auto quiet_since = SteadyClock::now(); SteadyClock::now() - quiet_since < 300ms;) {
        std::this_thread::sleep_for(10ms);
        if (link->frames() != last) {
          last = link->frames();
          quiet_since = SteadyClock::now();
        }
      }
      for (int i = 0; i < 5; ++i) {
        const std::uint64_t before = link->frames();
        link->request_repaint();
        for (int k = 0; k < 2000 && link->frames() == before; ++k) std::this_thread::sleep_for(5ms);
      }
      {
        test::X11Client client(x->display());
        if (auto w = client.find(std::string(APP_ID)))
          last_rect = client.pixel(*w, static_cast<int>(LAST_RECT_AT.x) + 10, static_cast<int>(LAST_RECT_AT.y) + 10);
      }
      link->close();
    });
    return ui::FrameCallback([&, frame = std::move(frame)](ui::WindowContext& w) {
      const auto start = SteadyClock::now();
      frame(w);
      const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
      std::lock_guard lock(mutex);
      update_ms.push_back(ms);
      const ImGuiIO& io = ImGui::GetIO();
      renderer = io.BackendRendererName ? io.BackendRendererName : "";
      splits = (io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
      const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      gl = version ? version : "";
      draw_many_rects();
    });
  });
  driver.join();
  if (!ran) {
    std::fprintf(stderr, "window failed: %s\n", ran.error().c_str());
    return 3;
  }
  std::sort(update_ms.begin(), update_ms.end());
  std::fprintf(stderr, "OpenGL %s, renderer %s, splits large lists: %s, %zu frames, per-frame update median %.1f ms\n",
               gl.c_str(), renderer.c_str(), splits ? "yes" : "no", update_ms.size(), update_ms[update_ms.size() / 2]);
  std::fprintf(stderr, "last of %d rectangles: %06lx\n", MANY_RECTS, last_rect.value_or(0));
  if (last_rect != 0xFF00FFul) return 4;
  return update_ms.size() >= 5 ? 0 : 5;
}

struct RendererRun {
  const char* name;
  const char* gl_override;  // MESA_GL_VERSION_OVERRIDE, or none
  const char* want;         // in what the child prints
};

class LongListsWindow : public ::testing::TestWithParam<RendererRun> {};

TEST_P(LongListsWindow, TwoThousandRoutinesAndFiveThousandChannelsDraw) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) LORVEY_SKIP() << "Xvfb is not installed";
  const RendererRun run = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (run.gl_override) setenv("MESA_GL_VERSION_OVERRIDE", run.gl_override, 1);
        auto x = test::XvfbServer::start(1280, 800);
        if (!x) std::_Exit(2);
        const int code = draw_long_lists(x.get());
        x.reset();  // the server would hold the death test's pipe open
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), run.want);
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, LongListsWindow,
    ::testing::Values(RendererRun{"AsOffered", nullptr, "renderer imgui_impl_opengl2, splits large lists: yes"},
                      RendererRun{"OpenGl21", "2.1", "OpenGL 2\\.1 .*renderer imgui_impl_opengl2, splits large lists: yes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvey
