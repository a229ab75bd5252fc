// Channel icons from a TV into the window's image cache: what a hostile or
// careless TV sends is refused or shown at tile size, within the budget.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "main/channel_grid.h"
#include "main/event_handover.h"
#include "support/fake_tv.h"
#include "support/test_images.h"
#include "tools_fixture.h"
#include "tv/connect.h"

namespace lorvey::test::tools {
namespace {

using namespace std::chrono_literals;
using State = ui::ImageCache::State;

class ChannelIcons : public ToolsUi {
 protected:
  explicit ChannelIcons(ImVec2 display = ImVec2(360, 900), ui::ImageBudget budget = {},
                        ui::ImageLimits limits = stretched_image_limits())
      : ToolsUi(display, budget, limits) {
    app.events = std::move(core.event_rx);
    tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-c147x.xml");
  }

  // The window's connect: the core's connect_tv against the fake TV, then
  // frames that take its result and the icons the fetcher sends.
  void connect(const std::string& apps_xml, std::size_t icons) {
    tv.on("GET", "/query/apps", Reply::ok(apps_xml));
    Event event = connect_tv(core.handle, tv.address());
    ASSERT_TRUE(std::holds_alternative<ev::Connected>(event)) << event.index();
    // Sent as the command thread sends it: the window takes Connected from
    // the channel, then the icons the fetcher starts after it.
    ASSERT_TRUE(send_answer(core.handle, core.events, std::move(event)));
    h.set_ui([this] {
      if (scroll_to) ImGui::SetScrollY(*std::exchange(scroll_to, std::nullopt));
      poll_core_events(app);
      draw_channel_list(app, &h.images());
      max_scroll = ImGui::GetScrollMaxY();
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (app.channels.icons.size() < icons && std::chrono::steady_clock::now() < until) {
      h.step();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(app.channels.icons.size(), icons);
  }
  // Frames until every decode asked for has landed.
  void settle() {
    h.step();
    h.images().wait_idle();
    h.step();
  }
  ui::ImageCache::Image icon(const std::string& id) { return h.images().lookup(channel_icon_id(tv.address(), id)); }

  FakeTv tv;
  std::optional<float> scroll_to;
  float max_scroll = 0;
};

// Under the window's budget, stretched: what is shown must be drawn however
// slow the build or the machine.
TEST_F(ChannelIcons, HostileIconsAreRefusedOrShownAtTileSize) {
  const struct {
    const char* id;
    std::string bytes;
    const char* error;  // none: shown
  } icons[] = {
      {"1", pgm16(2000, 2000), "not a PNG, JPEG, WebP or BMP"},
      {"2", jpeg_huffman_over_256(), "damaged"},
      // Large for an icon, yet about a sixteenth of the budget: 4096 x 4096
      // of this takes about the whole of it.
      {"3", large_icon_png(1024, 1024), nullptr},
      {"4", png_header_only(60000, 60000), "too large"},
      {"5", gif_image(), "not a PNG, JPEG, WebP or BMP"},
  };
  std::string apps = "<apps>";
  for (const auto& i : icons) {
    tv.on("GET", std::string("/query/icon/") + i.id, Reply::ok(i.bytes));
    apps += std::string("<app id=\"") + i.id + "\">Channel " + i.id + "</app>";
  }
  ASSERT_NO_FATAL_FAILURE(connect(apps + "</apps>", std::size(icons)));
  settle();

  const ui::Rect tile = rect_of("Channel 3");
  for (const auto& i : icons) {
    SCOPED_TRACE(i.id);
    const ui::ImageCache::Image image = icon(i.id);
    if (i.error) {
      EXPECT_EQ(image.state, State::Failed);
      EXPECT_NE(image.error.find(i.error), std::string::npos) << image.error;
      continue;
    }
    ASSERT_EQ(image.state, State::Ready) << image.error;
    // Drawn stretched to the tile: decoded to just that.
    EXPECT_EQ(image.size.x, std::ceil(tile.width()));
    EXPECT_EQ(image.size.y, std::ceil(tile.height()));
  }
  // One tile-sized texture, not 4 MiB of pixels.
  EXPECT_EQ(h.textures().live(), 1);
  EXPECT_EQ(h.textures().peak_bytes(), h.images().pixel_bytes());
  EXPECT_LE(h.images().pixel_bytes(), static_cast<std::size_t>(tile.width() * tile.height() * 4));
  // A tile whose icon was refused as damaged shows the channel's name and
  // still works.
  ASSERT_TRUE(click("Channel 1"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"Launch 1 @" + tv.address()}));
}

// A budget of its own, not stretched, far below what the icon costs in any
// build on any machine: a quicker one cannot finish it, a slower one only
// spends longer.
class CostlyChannelIcons : public ChannelIcons {
 protected:
  static constexpr auto CPU_BUDGET = 5ms;  // a 4096 x 4096 16-bit PNG: 0.13 s in Release, 26 times this
  static ui::ImageLimits limits() {
    ui::ImageLimits l;
    l.cpu_budget = CPU_BUDGET;
    return l;
  }
  CostlyChannelIcons() : ChannelIcons(ImVec2(360, 900), {}, limits()) {}
};

TEST_F(CostlyChannelIcons, AreRefusedAndTheirTilesStillWork) {
  tv.on("GET", "/query/icon/6", Reply::ok(png16_shaded(4096, 4096, false)));
  ASSERT_NO_FATAL_FAILURE(connect("<apps><app id=\"6\">Channel 6</app></apps>", 1));
  settle();
  const ui::ImageCache::Image image = icon("6");
  EXPECT_EQ(image.state, State::Failed);
  EXPECT_NE(image.error.find("takes too long"), std::string::npos) << image.error;
  EXPECT_EQ(h.textures().live(), 0);
  EXPECT_EQ(h.images().pixel_bytes(), 0u);
  // Its tile shows the channel's name and still works.
  ASSERT_TRUE(click("Channel 6"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"Launch 6 @" + tv.address()}));
}

class LongChannelGrid : public ChannelIcons {
 protected:
  // Four rows of tiles on screen; a budget of about seven rows.
  static constexpr std::size_t TILE_BYTES = 110 * 83 * 4;
  static constexpr std::size_t BUDGET = 21 * TILE_BYTES;
  LongChannelGrid() : ChannelIcons(ImVec2(360, 400), ui::ImageBudget{BUDGET, 64 << 20}) {}
};

TEST_F(LongChannelGrid, ScrollingKeepsTheTexturesWithinTheBudget) {
  constexpr int CHANNELS = 90;
  tv.on("GET", "/query/icon/*", Reply::ok(large_icon_png(580, 436)));
  std::string apps = "<apps>";
  for (int i = 0; i < CHANNELS; ++i) apps += fmt::format("<app id=\"{}\">Channel {}</app>", i, i);
  ASSERT_NO_FATAL_FAILURE(connect(apps + "</apps>", CHANNELS));
  settle();
  ASSERT_EQ(icon("0").state, State::Ready);
  ASSERT_GT(max_scroll, 0);
  const std::size_t tile = static_cast<std::size_t>(icon("0").size.x * icon("0").size.y * 4);
  ASSERT_LE(tile, TILE_BYTES);

  for (float y = 0; y <= max_scroll + 100; y += 150) {
    scroll_to = y;
    settle();
    EXPECT_LE(h.textures().live_bytes(), BUDGET) << y;
  }
  EXPECT_LE(h.textures().peak_bytes(), BUDGET);
  EXPECT_EQ(icon("0").state, State::Missing);  // dropped long ago
  EXPECT_EQ(icon(std::to_string(CHANNELS - 1)).state, State::Ready);

  const int uploads = h.textures().uploaded();
  scroll_to = 0;
  settle();
  settle();
  EXPECT_EQ(icon("0").state, State::Ready);  // decoded again from its bytes
  EXPECT_GT(h.textures().uploaded(), uploads);
  EXPECT_LE(h.textures().live_bytes(), BUDGET);
}

}  // namespace
}  // namespace lorvey::test::tools
