#pragma once
// The "CHANNELS" section: a title row with a filter box, then the channels
// of the TV shown as tiles, pinned ones first. A click opens the channel on
// the TV, a right click pins or unpins it (saved at once as "favorites").
// draw_channel_list (main/panels.h) is the entry point.

#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "platform/ui/image_cache.h"

namespace lorvey {

inline constexpr std::string_view CHANNEL_FILTER_HINT = "Filter\u2026";
inline constexpr std::string_view NO_CHANNEL_LIST_TEXT =
    "The TV didn't send its channel list. Pick the TV again from the device menu to retry.";
inline constexpr std::string_view LIMITED_CHANNEL_LIST_TEXT =
    "Channel list unavailable. To show it, on the TV set Settings > System > Advanced system "
    "settings > Control by mobile apps to Enabled.";
inline constexpr std::string_view NO_TV_CHANNELS_TEXT = "Connect to your TV to see its channels here.";
inline constexpr std::string_view NO_CHANNEL_MATCH_TEXT = "No channel has that in its name.";

// Columns and tile size for the width available, in whole points.
struct ChannelGridGeometry {
  int columns = 3;
  float tile_width = 0;
  float tile_height = 0;
};
ChannelGridGeometry channel_grid_geometry(float width);

// Lower case by the full Unicode mapping (final sigma included), for
// matching; invalid UTF-8 is read as U+FFFD first.
std::string fold_for_match(std::string_view text);

// The channels whose name holds the filter (trimmed, case folded), in the
// TV's order; a blank filter keeps all.
std::vector<const ChannelInfo*> filter_channels(const std::vector<ChannelInfo>& channels, std::string_view filter);

// Pinned channels first, the TV's order kept inside both groups.
void sort_favorites_first(std::vector<const ChannelInfo*>& list, const std::vector<std::string>& favorite_ids);

// Removes the first equal id, or appends the id when none is there.
void toggle_favorite(std::vector<std::string>& favorite_ids, const std::string& id);

// The "favorites" text: ids joined by line feeds, none after the last.
std::string format_favorites(const std::vector<std::string>& favorite_ids);

// "bytes://channel/{host}/{id}.img", the image cache id of a channel icon.
std::string channel_icon_id(std::string_view host, std::string_view channel_id);

// The tooltip of a tile: the name, then what a right click does.
std::string channel_tile_tooltip(std::string_view name, bool favorite);

// The whole section with icons from `images` (null: names only); then the
// launch and the pin toggle the user asked for in this frame.
void draw_channel_list(AppState& app, ui::ImageCache* images);

}  // namespace lorvey
