#pragma once
// The window side of the video search beyond what the tools panel calls
// (main/youtube_section.h): its texts, the thread starter that tests
// replace, and forms of the operations that take the image cache
// explicitly (the panel's forms use the frame's cache, frame_images()).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "main/youtube_section.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/painter.h"
#include "youtube/youtube_search.h"

namespace lorvey {

// The YouTube channel on the TV.
inline constexpr std::string_view YOUTUBE_CHANNEL_ID = "837";

inline constexpr std::string_view OPENING_VIDEO_TEXT = "Opening the video on YouTube\u2026";
inline constexpr std::string_view YOUTUBE_MISSING_TEXT =
    "YouTube isn't installed on this TV. Add it from the TV's Streaming Store.";
// Shown as the search's error when no thread could be started for it.
inline constexpr std::string_view SEARCH_NOT_STARTED_TEXT = "The search couldn't start. Try again.";

inline constexpr std::string_view YOUTUBE_BOX_HINT = "Search YouTube, or paste a link\u2026";
inline constexpr std::string_view PLAY_ON_TV_TIP = "Play on the TV  (Enter)";
inline constexpr std::string_view SEARCH_YOUTUBE_TIP = "Search YouTube  (Enter)";
inline constexpr std::string_view SEARCHING_YOUTUBE_TEXT = "Searching YouTube\u2026";
inline constexpr std::string_view NO_VIDEOS_TEXT = "No videos found.";
inline constexpr std::string_view TRY_AGAIN_TEXT = "Try again";
inline constexpr std::string_view CLOSE_RESULTS_TEXT = "\u00D7";
inline constexpr std::string_view HELP_TOGGLE_TEXT = "?";
// The probe name of the YouTube box's text field.
inline constexpr std::string_view YOUTUBE_BOX_NAME = "youtube box";
// The probe name of every result row (its texts report themselves too).
inline constexpr std::string_view VIDEO_ROW_NAME = "video row";

// Starts the thread of one search; false when no thread could be started.
using YoutubeSearchStarter = std::function<bool(YoutubeSearchJob)>;
// The process's starter (main thread only): by default a detached thread
// running youtube_search. Tests put their own in its place.
YoutubeSearchStarter& youtube_search_starter();

// "bytes://youtube/{id}.img": where a thumbnail's bytes go to the image cache.
std::string youtube_thumbnail_id(std::string_view video_id);

// The result row's second line: channel and views joined by "  ·  ",
// an empty one left out.
std::string video_byline(const VideoResult& video);

// Warning text: #FCE100 on dark palettes, #9D5D00 on light ones.
ui::Color youtube_warning_colour(bool light);

// `text` laid out at `size` points wrapped to `width`, at most `max_lines`
// lines; when more would follow, the last line ends in "…".
struct LaidOutText {
  std::vector<std::string> lines;
  ImVec2 size{0, 0};  // widest line × lines · line height
};
LaidOutText lay_out_lines(std::string_view text, float size, float width, int max_lines);

// With the image cache to forget the old thumbnails in (null: none).
void clear_youtube_results(VideoSearchState& video, ui::ImageCache* images);
void start_youtube_search(VideoSearchState& video, const CoreHandle& core, std::string_view query,
                          ui::ImageCache* images);

// With the image cache the thumbnails are drawn from (null: placeholders).
void draw_youtube_results(YoutubeRequests& requests, const std::string& query, const std::vector<VideoResult>& results,
                          bool searching, const std::optional<std::string>& error, const ImageBytesMap& thumbnails,
                          ui::Color weak_text, ui::ImageCache* images);

}  // namespace lorvey
