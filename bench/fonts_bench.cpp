// The fonts' share of the window's start, with the system's faces, up to
// the first frame built (no GPU): baking every size first, against baking
// the body size and then what the first frame of the window asks for (the
// frame built twice, as the window does). Median of the runs, and the
// atlas each leaves (the window uploads it as RGBA).
//
//   fonts_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "look/theme.h"
#include "main/app_update.h"
#include "main/shell_fixture.h"
#include "platform/ui/fonts.h"
#include "platform/ui/headless.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvey;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  test::TempDir dir;
  test::ScopedHome home(dir);
  (void)write_setting("updates", "off");
  const ui::FontSource& source = ui::system_fonts();
  if (!source.regular) {
    std::printf("skipped: fontconfig found no sans-serif face\n");
    return 0;
  }
  test::Shell shell;  // searching, no TV yet: the first screen of a start
  shell.app.status.busy = true;
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{ImVec2(386, 640), 1.0, false, false});
  apply_theme(h.context());
  h.set_ui([&] { app_update(shell.app, h.viewport()); });
  h.step();
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;

  std::vector<double> every, on_demand, frame;
  int every_w = 0, every_h = 0, demand_w = 0, demand_h = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Steady::now();
    h.fonts().install(source, 1.0f);
    h.step();
    every.push_back(ms_since(start));
    every_w = atlas.TexWidth;
    every_h = atlas.TexHeight;

    start = Steady::now();
    h.fonts().install_on_demand(source, 1.0f);
    h.step();
    const auto before_bake = Steady::now();
    frame.push_back(std::chrono::duration<double, std::milli>(before_bake - start).count());
    if (h.fonts().bake_asked()) h.step();
    on_demand.push_back(ms_since(start));
    demand_w = atlas.TexWidth;
    demand_h = atlas.TexHeight;
  }
  std::printf("every size before the first frame:    median %6.1f ms, atlas %d x %d\n", median(every), every_w,
              every_h);
  std::printf("body size, then what the frame asks:  median %6.1f ms (the first build %.1f ms), atlas %d x %d\n",
              median(on_demand), median(frame), demand_w, demand_h);
  return 0;
}
