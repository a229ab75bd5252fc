#pragma once
// The YouTube section of the tools panel: the title row with its "?"
// toggle, the help text, the search box and the results block, and the
// search state they change. The tools panel draws them in that order, each
// card around them, and carries out at most one results request per frame
// after the results block (opening a video before trying again, trying
// again before closing).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "platform/ui/painter.h"

namespace lorvey {

// What the results block asks for in one frame.
struct YoutubeRequests {
  std::optional<std::string> open_video;  // a video id
  bool retry = false;
  bool close = false;
};

// The "YOUTUBE" row, laid out as a row of its own; may flip `help_open`.
void draw_youtube_header(bool& help_open);
// The help text, inside the card the panel draws around it.
void draw_youtube_help();
// The search box row; may open a video or start a search at once.
void draw_youtube_box(AppState& app);
// The results block, inside the card the panel draws around it.
void draw_youtube_results(YoutubeRequests& requests, const std::string& query, const std::vector<VideoResult>& results,
                          bool searching, const std::optional<std::string>& error, const ImageBytesMap& thumbnails,
                          ui::Color weak_text);

// True when the launch was handed to the core.
bool open_youtube_video(AppState& app, std::string video_id);
// Replaces the search shown by a new one for `query` (trimmed, not empty).
void start_youtube_search(VideoSearchState& video, const CoreHandle& core, std::string_view query);
// Ends the search shown and hides the results block.
void clear_youtube_results(VideoSearchState& video);

}  // namespace lorvey
