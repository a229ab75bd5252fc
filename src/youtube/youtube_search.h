#pragma once
// One video search on a thread of its own: the site's results page over
// HTTPS, its embedded JSON, at most 25 videos, then their thumbnails one by
// one. Every message carries the search's generation, and the window is
// asked to redraw after each. Nothing cancels a search; the window drops
// the messages of searches it no longer shows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "youtube/json_reader.h"
#include "youtube/video_link.h"
#include "youtube/youtube_message.h"

namespace lorvey {

// The host of the site's image server.
inline constexpr std::string_view THUMBNAIL_HOST = "i.ytimg.com";

inline constexpr int RESULTS_PAGE_ATTEMPTS = 3;
inline constexpr std::size_t MAX_RESULTS_PAGE = 8 * 1024 * 1024;
inline constexpr std::size_t MAX_THUMBNAIL = 1024 * 1024;
inline constexpr std::size_t MAX_VIDEO_RESULTS = 25;

// The sentence of a page without usable results JSON.
inline constexpr std::string_view PAGE_CHANGED_TEXT = "YouTube's page has changed; search didn't work.";

struct YoutubeSearchJob {
  Sender<YoutubeMessage> results_tx;  // a clone of the window's sender
  std::function<void()> repaint;      // asks the open window, if any, for a frame
  std::string query;                  // already trimmed
  std::uint64_t generation = 0;       // copied into every message
};

// Where the requests go and how long each may take. Only tests change it.
struct YoutubeEndpoints {
  std::string site = std::string("https://www.").append(SITE_HOST);
  std::string thumbnails = std::string("https://").append(THUMBNAIL_HOST);
  std::string extra_ca_file;  // trusted beside the system's store
  std::chrono::milliseconds timeout{10000};
};

// The thread body. Returns once every message is sent, or as soon as the
// window's receiver is gone.
void youtube_search(YoutubeSearchJob job);
void youtube_search(YoutubeSearchJob job, const YoutubeEndpoints& endpoints);

// Appends the videos found in a depth-first walk of the value, in text
// order: every "videoRenderer" object with a valid, new id, up to 25 in the
// list; renderers inside a renderer are not visited.
void collect_video_results(const JsonValue& value, std::vector<VideoResult>& results);

}  // namespace lorvey
