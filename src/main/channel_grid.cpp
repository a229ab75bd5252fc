/*
 * Draws the channels of the TV as tiles and acts on what was clicked. draw_channel_list draws the
 * filter box, asks channel_order for the tiles to show and has draw_tile_rows draw the rows in
 * view. The order is worked out anew only when the channels, the filter or the pinned ids have
 * changed. A tile merely notes a click in Requests; the launch and the pin toggle are carried out
 * after the last tile, so the data being walked stays as it is during drawing.
 */
#include "main/channel_grid.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "base/text.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_update.h"
#include "main/panels.h"
#include "main/tools_card.h"
#include "main/window_widgets.h"
#include "platform/ui/anim.h"
#include "platform/ui/fonts.h"
#include "platform/ui/probe.h"
#include "settings/setting_keys.h"

namespace lorvey {
namespace {

using ui::Color;
using ui::Rect;

// Counted in the tile width, in the row height given to the clipper and in the item spacing; the
// three must agree or rows drift from their places.
constexpr float GAP = 8.0f;
constexpr float RADIUS = 10.0f;
constexpr float LIFT = 3.0f;
constexpr float NAME_SIZE = 13.0f;
constexpr float STAR_SIZE = 12.0f;
constexpr std::uint32_t HOVER_SALT = 1;
constexpr std::string_view STAR = "\u2605";

// What the tiles of one frame asked for, as channel ids: draw_tile fills it, draw_channel_list
// carries it out.
struct Requests {
  // A limited TV refuses launches; pinning is the program's own and stays.
  bool launches = true;
  std::optional<std::string> launch;
  std::optional<std::string> pin;
};

void draw_channels_header(AppState& app) {
  ui::CenteredRow row;
  draw_section_title(row, "CHANNELS");
  if (app.channels.list.empty()) return;
  row.next(row.height());
  ui::RightToLeft right(row.height());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 4));
  // Font size plus the 4 points of padding above and below, the height ImGui gives the input: 22
  // with a 14 point font.
  right.place(ImVec2(110, ImGui::GetFontSize() + 8));
  ImGui::SetNextItemWidth(110);
  // ImGui needs text ending in a null here; data() will do because the hint views a whole literal.
  ImGui::InputTextWithHint("##channel filter", CHANNEL_FILTER_HINT.data(), &app.channels.filter);
  ui::probe_last_item(CHANNEL_FILTER_HINT);
  (void)field_entered();
  ImGui::PopStyleVar();
}

// AddText wants the top left corner, so the text is measured first with the same wrap width and
// half its extent taken off: 40 wide around x = 100 starts at 80. A wrap of 0 means no wrapping.
void paint_centred_text(ImVec2 centre, std::string_view text, float size, float wrap, Color colour) {
  if (text.empty()) return;
  ImFont* font = text_style(size).font;
  const char* end = text.data() + text.size();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), end);
  ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2),
                                      ui::to_imgui(colour), text.data(), end, wrap);
}

void draw_tile(const ChannelInfo& channel, bool favorite, int index, const ChannelGridGeometry& g, AppState& app,
               ui::ImageCache* images, Requests& requests) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id comes from the place in the shown order, not from the channel, so after a new filter a
  // running hover fade stays with the place.
  ImGui::PushID(index);
  const ImGuiID id = window->GetID("tile");
  ImGui::PopID();
  const Rect rect = Rect::from_min_size(window->DC.CursorPos, ImVec2(g.tile_width, g.tile_height));
  const ImRect bb(rect.min, rect.max);
  // Comes before the clipping test, so that a tile out of view still moves the cursor and keeps
  // its room.
  ImGui::ItemSize(rect.size());
  if (!ImGui::ItemAdd(bb, id)) return;
  ui::probe(channel.name, rect, id);

  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held,
                                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  if (ImGui::IsItemHovered()) show_hover_text(true, channel_tile_tooltip(channel.name, favorite));
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ui::Animations& anims = ui::animations();
  anims.set_enabled(BUTTON_ANIMATIONS.load(std::memory_order_relaxed));
  const float hover = anims.animate_bool_linear(ui::anim_key(id, HOVER_SALT), hovered, HOVER_FADE_SECONDS);
  // Only the painting rises. The click area stays at rect; if it rose too, a pointer on the lower
  // edge would lose the tile and make it flicker.
  const Rect lifted = rect.translated(0, -LIFT * hover);

  const Palette p = current_palette();
  ui::Painter painter = ui::Painter::window();
  // The shadow goes first and does not rise, so the gap below the tile grows as it lifts.
  painter.fill_rect(rect.translated(0, 3), RADIUS, Color::premul(0, 0, 0, 90));
  painter.fill_rect(lifted, RADIUS, p.button);

  bool show_name = true;
  const auto icon = app.channels.icons.find(channel.id);
  if (icon != app.channels.icons.end() && icon->second && images != nullptr) {
    const std::string host = app.connection.host();
    const ui::ImageCache::Image image = images->request(channel_icon_id(host, channel.id), icon->second, rect.size());
    // While it decodes the tile stays plain; bytes that cannot be read show the name.
    show_name = image.state == ui::ImageCache::State::Failed;
    if (image.state == ui::ImageCache::State::Ready)
      ImGui::GetWindowDrawList()->AddImageRounded(image.texture, lifted.min, lifted.max, ImVec2(0, 0), ImVec2(1, 1),
                                                  ImGui::GetColorU32(IM_COL32_WHITE), RADIUS);
  }
  // Wraps with 6 points free on either side.
  if (show_name) paint_centred_text(lifted.center(), channel.name, NAME_SIZE, lifted.width() - 12, p.text);

  if (held)
    painter.stroke_rect(lifted, RADIUS, 3, p.accent, ui::StrokeAlign::Outside);
  else if (hover > 0)
    painter.stroke_rect(lifted, RADIUS, 2, ui::scaled(p.accent_dim, hover), ui::StrokeAlign::Outside);

  if (favorite) {
    // An opaque badge: the star reads on it whatever the icon beneath.
    const ImVec2 centre(lifted.max.x - 12, lifted.min.y + 12);
    painter.fill_circle(centre, 9, Color::black());
    paint_centred_text(centre, STAR, STAR_SIZE, 0, p.light ? Color::rgb(0x9D5D00) : Color::rgb(0xFCE100));
  }

  if (pressed) {
    // A press made with the secondary button ends with its release.
    const ImGuiIO& io = ImGui::GetIO();
    // ButtonBehavior does not tell which button it was. If both are released in the same frame, it
    // counts as a left click.
    if (io.MouseReleased[ImGuiMouseButton_Right] && !io.MouseReleased[ImGuiMouseButton_Left])
      requests.pin = channel.id;
    else if (requests.launches)
      requests.launch = channel.id;
  }
}

// Compares the inputs with the copies kept from the last run, since folding every name in each
// frame would cost more. The reference stays good until the next call that finds a change.
const ChannelOrder& channel_order(AppState& app) {
  ChannelOrder& o = app.channels.order;
  if (o.made && o.channels == app.channels.list && o.filter == app.channels.filter &&
      o.favorite_ids == app.channels.favorite_ids)
    return o;
  o.channels = app.channels.list;
  o.filter = app.channels.filter;
  o.favorite_ids = app.channels.favorite_ids;
  // The pointers must point into o.channels, the copy, because the subtraction below is defined
  // only within one array.
  std::vector<const ChannelInfo*> list = filter_channels(o.channels, o.filter);
  sort_favorites_first(list, o.favorite_ids);
  const std::unordered_set<std::string_view> pinned(o.favorite_ids.begin(), o.favorite_ids.end());
  o.shown.clear();
  o.pinned.clear();
  for (const ChannelInfo* c : list) {
    // Kept as an index: with channels A, B, C and C pinned, shown becomes 2, 0, 1 and pinned true,
    // false, false.
    o.shown.push_back(static_cast<std::size_t>(c - o.channels.data()));
    o.pinned.push_back(pinned.contains(c->id));
  }
  o.made = true;
  return o;
}

// Only the rows in view are drawn; the others keep their room.
void draw_tile_rows(AppState& app, const ChannelOrder& order, ui::ImageCache* images, Requests& requests) {
  const ChannelGridGeometry g = channel_grid_geometry(ImGui::GetContentRegionAvail().x);
  const std::size_t columns = static_cast<std::size_t>(g.columns);
  const std::size_t count = order.shown.size();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(GAP, GAP));
  ImGuiListClipper clipper;
  // Rows rounded up: 13 channels in 5 columns give (13 + 4) / 5 = 3. The row height includes the
  // gap because the item spacing adds it after each row.
  clipper.Begin(static_cast<int>((count + columns - 1) / columns), g.tile_height + GAP);
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const std::size_t first = static_cast<std::size_t>(row) * columns;
      // The bound on count ends a short last row: with 13 channels in 5 columns, row 2 runs from
      // 10 to 12.
      for (std::size_t i = first; i < std::min(count, first + columns); ++i) {
        if (i != first) ImGui::SameLine(0, GAP);
        draw_tile(order.channels[order.shown[i]], order.pinned[i], static_cast<int>(i), g, app, images, requests);
      }
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace

ChannelGridGeometry channel_grid_geometry(float width) {
  // A column takes at least 88 points plus a gap; the gap added to the width stands for the one
  // the last column lacks. A width of 386 gives 394 / 96 = 4.1, so 4 columns, each floor((386 -
  // 24) / 4) = 90 wide and 68 high.
  const float quotient = (width + GAP) / 96.0f;
  int n = quotient > 0 ? static_cast<int>(std::floor(quotient)) : 0;
  // Beyond these limits the tiles shrink or grow instead: 1000 points would hold 10 columns but
  // get 6 wider ones.
  n = std::clamp(n, 3, 6);
  ChannelGridGeometry g;
  g.columns = n;
  // Rounded down so that tiles and gaps never add up to more than the width.
  g.tile_width = std::floor((width - static_cast<float>(n - 1) * GAP) / static_cast<float>(n));
  g.tile_height = std::round(g.tile_width * 218.0f / 290.0f);
  return g;
}

std::string fold_for_match(std::string_view text) { return unicode_lower(text); }

// The result points into `channels` and is valid only while that vector is neither changed nor
// destroyed.
std::vector<const ChannelInfo*> filter_channels(const std::vector<ChannelInfo>& channels, std::string_view filter) {
  const std::string needle = fold_for_match(trim(filter));
  std::vector<const ChannelInfo*> out;
  out.reserve(channels.size());
  for (const ChannelInfo& c : channels)
    if (needle.empty() || fold_for_match(c.name).find(needle) != std::string::npos) out.push_back(&c);
  return out;
}

void sort_favorites_first(std::vector<const ChannelInfo*>& list, const std::vector<std::string>& favorite_ids) {
  if (list.size() < 2) return;
  const std::unordered_set<std::string_view> pinned(favorite_ids.begin(), favorite_ids.end());
  // A plain partition could shuffle both groups. Pinned channels thus follow the TV's order, not
  // the order in which they were pinned.
  std::stable_partition(list.begin(), list.end(), [&](const ChannelInfo* c) { return pinned.contains(c->id); });
}

void toggle_favorite(std::vector<std::string>& favorite_ids, const std::string& id) {
  const auto found = std::find(favorite_ids.begin(), favorite_ids.end(), id);
  if (found != favorite_ids.end())
    favorite_ids.erase(found);
  else
    favorite_ids.push_back(id);
}

std::string format_favorites(const std::vector<std::string>& favorite_ids) {
  std::string out;
  for (std::size_t i = 0; i < favorite_ids.size(); ++i) {
    if (i > 0) out += '\n';
    out += favorite_ids[i];
  }
  return out;
}

// The host is part of the id so that the same channel on two TVs does not share one cached icon.
std::string channel_icon_id(std::string_view host, std::string_view channel_id) {
  return fmt::format("bytes://channel/{}/{}.img", host, channel_id);
}

std::string channel_tile_tooltip(std::string_view name, bool favorite) {
  return fmt::format("{}\nRight-click to {}", name, favorite ? "unpin" : "pin to the top");
}

void draw_channel_list(AppState& app, ui::ImageCache* images) {
  draw_channels_header(app);
  if (app.channels.list.empty()) {
    // Only a chosen TV can be blamed for a list it did not send.
    const std::string_view why = !app.connection.current_tv      ? NO_TV_CHANNELS_TEXT
                                 : app.connection.view().limited ? LIMITED_CHANNEL_LIST_TEXT
                                                                 : NO_CHANNEL_LIST_TEXT;
    weak_wrapped_text(why, body_text_style());
    return;
  }
  // Refers to the cache inside app. The toggle below changes only favorite_ids, so a new pin moves
  // its tile in the next frame.
  const ChannelOrder& order = channel_order(app);
  if (order.shown.empty()) {
    weak_wrapped_text(NO_CHANNEL_MATCH_TEXT, body_text_style());
    return;
  }
  Requests requests;
  requests.launches = !app.connection.view().limited;
  // The icons dimmed as a disabled item is, while a click does not launch.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, requests.launches ? 1.0f : ImGui::GetStyle().DisabledAlpha);
  draw_tile_rows(app, order, images, requests);
  ImGui::PopStyleVar();

  // Without a chosen TV there is no host to send to, and the click is dropped.
  if (requests.launch && app.connection.current_tv)
    (void)app.core.command_tx.send(cmd::Launch{app.connection.current_tv->host, std::move(*requests.launch)});
  if (requests.pin) {
    // The list in memory changes first and is then written whole; if the write fails, the pin
    // still holds in the running program.
    toggle_favorite(app.channels.favorite_ids, *requests.pin);
    app.status.show_unsaved(write(setting::FAVORITES, format_favorites(app.channels.favorite_ids)));
  }
}

void draw_channel_list(AppState& app) { draw_channel_list(app, frame_images()); }

}  // namespace lorvey
