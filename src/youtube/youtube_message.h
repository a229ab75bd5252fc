#pragma once
// What a video search thread sends back to the window: the result list (or
// an error sentence) of one search, then the thumbnails one by one, each
// tagged with the generation of the search that sent it.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace lorvey {

struct VideoResult {
  std::string video_id;  // 11 characters: letters, digits, '-' or '_'
  std::string title;
  std::string channel;
  std::string length;  // as the site writes it; may be empty
  std::string views;
  bool operator==(const VideoResult&) const = default;
};

namespace yt {
struct Results {
  Result<std::vector<VideoResult>> outcome;  // the list, or the error sentence
};
struct Thumbnail {
  std::string video_id;
  std::shared_ptr<const Bytes> bytes;  // exactly as fetched, not decoded
};
}  // namespace yt

struct YoutubeMessage {
  std::uint64_t generation = 0;
  std::variant<yt::Results, yt::Thumbnail> body;
};

}  // namespace lorvey
