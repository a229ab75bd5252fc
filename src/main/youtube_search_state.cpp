// The search state of the window and opening a video on the TV. All of it
// runs on the main thread; search threads only ever send on their clone of
// youtube_tx, and the generation tells their answers apart.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/detached.h"
#include "base/text.h"
#include "main/app_update.h"
#include "main/youtube_search_ui.h"
#include "main/youtube_section.h"
#include "tv/command.h"

namespace lorvey {

YoutubeSearchStarter& youtube_search_starter() {
  static YoutubeSearchStarter starter = [](YoutubeSearchJob job) {
    return spawn_detached([j = std::move(job)]() mutable { youtube_search(std::move(j)); });
  };
  return starter;
}

std::string youtube_thumbnail_id(std::string_view video_id) { return fmt::format("bytes://youtube/{}.img", video_id); }

void clear_youtube_results(VideoSearchState& video, ui::ImageCache* images) {
  // A later search showing the same video then decodes its new bytes.
  if (images != nullptr)
    for (const auto& [video_id, bytes] : video.thumbnails) images->forget(youtube_thumbnail_id(video_id));
  video.thumbnails.clear();
  video.results.clear();
  video.query.reset();
  video.error.reset();
  video.searching = false;
  ++video.generation;
}

void clear_youtube_results(VideoSearchState& video) { clear_youtube_results(video, frame_images()); }

void start_youtube_search(VideoSearchState& video, const CoreHandle& core, std::string_view query,
                          ui::ImageCache* images) {
  clear_youtube_results(video, images);
  video.query = std::string(query);
  video.searching = true;
  YoutubeSearchJob job{video.tx, [shared = core.shared] { request_repaint(*shared); }, std::string(query),
                       video.generation};
  const YoutubeSearchStarter& starter = youtube_search_starter();
  if (!starter || !starter(std::move(job))) {
    // Nothing will ever answer this generation: say so, and offer a retry.
    video.searching = false;
    video.error = std::string(SEARCH_NOT_STARTED_TEXT);
  }
}

void start_youtube_search(VideoSearchState& video, const CoreHandle& core, std::string_view query) {
  start_youtube_search(video, core, query, frame_images());
}

bool open_youtube_video(AppState& app, std::string video_id) {
  if (!app.connection.current_tv) return false;
  const bool listed = std::any_of(app.channels.list.begin(), app.channels.list.end(),
                                  [](const ChannelInfo& c) { return c.id == YOUTUBE_CHANNEL_ID; });
  if (!app.channels.list.empty() && !listed) {
    app.status.notice_shown = true;
    app.status.text = std::string(YOUTUBE_MISSING_TEXT);
    return false;
  }
  // With the core gone the command is dropped; the launch still counts as handed over.
  (void)app.core.command_tx.send(cmd::LaunchContent{app.connection.current_tv->host, std::move(video_id)});
  app.status.notice_shown = false;
  app.status.text = std::string(OPENING_VIDEO_TEXT);
  return true;
}

}  // namespace lorvey
