// The look on a real window: Xvfb with Mesa's software GL, screenshots by
// ImageMagick's import. The screenshots stay in the build tree as artefacts.

#include <poll.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "look/look_gallery.h"
#include "support/child_process.h"
#include "support/screenshot_image.h"
#include "support/skip.h"

namespace lorvey {
namespace {

using test::ChildProcess;
namespace fs = std::filesystem;

using test::Image;

fs::path artefact_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "artefacts" / "look";
  fs::create_directories(dir);
  return dir;
}

// Runs a program to its end; returns its standard output.
std::string run(std::vector<std::string> argv, const std::string& display) {
  ChildProcess p(std::move(argv), {"DISPLAY=" + display}, false);
  std::string out;
  while (auto line = p.read_line(std::chrono::seconds(30))) out += *line + "\n";
  p.stop();
  return out;
}

std::optional<Image> screenshot(const std::string& display, const std::string& title, const fs::path& file) {
  const std::string id = run({"/usr/bin/xdotool", "search", "--sync", "--name", "^" + title + "$"}, display);
  if (id.empty()) return std::nullopt;
  const fs::path part = file.string() + "." + std::to_string(::getpid()) + ".part";
  run({"/usr/bin/import", "-display", display, "-window", id.substr(0, id.find('\n')), "png:" + part.string()},
      display);
  return test::take_screenshot_file(part, file);
}

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// The most common colour of the empty strip along the top.
std::array<int, 3> strip_colour(const Image& img) {
  std::map<std::array<int, 3>, int> counts;
  for (int y = 2; y < 14; ++y)
    for (int x = 4; x < img.width - 4; ++x) ++counts[img.at(x, y)];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST(LookWindow, EveryThemeDrawsItsWidgetsOnItsBackground) {
  const std::unique_ptr<test::XvfbServer> x = test::start_gallery_x();
  if (!x) LORVEY_SKIP() << "no Xvfb";
  const fs::path dir = artefact_dir();
  for (uint32_t theme = 0; theme < THEME_COUNT; ++theme) {
    const std::string name = THEMES[theme].name;
    SCOPED_TRACE(name);
    test::GalleryWindow g = test::start_gallery(theme, x->display());
    ASSERT_GT(g.pid, 0);
    if (auto problem = test::wait_ready(g, std::chrono::seconds(30))) {
      test::stop_gallery(g);
      FAIL() << "the window didn't come up: " << *problem;
    }
    const std::string title = test::gallery_title(theme);
    const auto shot = screenshot(x->display(), title, dir / fmt::format("theme-{:02}-{}.png", theme, name));
    ASSERT_TRUE(shot.has_value());
    ASSERT_EQ(shot->width, test::GALLERY_WIDTH);
    ASSERT_EQ(shot->height, test::GALLERY_HEIGHT);

    // The child runs with the desktop's defaults: light, no accent.
    const Palette p = theme == 0 ? system_palette_for(false, NO_ACCENT) : THEMES[theme].palette;
    const std::array<int, 3> bg{p.background.r, p.background.g, p.background.b};
    EXPECT_TRUE(near(strip_colour(*shot), bg, 1));

    // Not blank: plenty of pixels away from the background, in many colours.
    int drawn = 0;
    std::map<std::array<int, 3>, int> colours;
    for (int y = 0; y < shot->height; ++y)
      for (int x0 = 0; x0 < shot->width; ++x0) {
        const auto c = shot->at(x0, y);
        drawn += !near(c, bg, 8);
        ++colours[c];
      }
    EXPECT_GT(drawn, shot->width * shot->height / 50) << drawn;
    EXPECT_GT(colours.size(), 32u);

    if (theme >= FIRST_ANIMATED_THEME) {
      // Frames keep coming by themselves and the picture moves on: looked
      // at again after new frames until it has, however slow they come.
      (void)test::drain_frames(g);
      int changed = 0;
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           changed <= 100 && std::chrono::steady_clock::now() < end;) {
        pollfd p{g.fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1 || test::drain_frames(g) == 0) continue;
        const auto later = screenshot(x->display(), title, dir / fmt::format("theme-{:02}-{}-later.png", theme, name));
        ASSERT_TRUE(later.has_value());
        changed = 0;
        for (size_t i = 0; i < later->rgb.size(); i += 3)
          changed += later->rgb[i] != shot->rgb[i] || later->rgb[i + 1] != shot->rgb[i + 1] ||
                     later->rgb[i + 2] != shot->rgb[i + 2];
      }
      EXPECT_GT(changed, 100) << "the picture stood still";
    }
    test::stop_gallery(g);
  }
}

}  // namespace
}  // namespace lorvey
